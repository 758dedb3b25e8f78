#include "NetworkProbes.h"

#include "NetworkAdapters.h"

namespace
{
bool isPrivateIPv4 (const juce::String& address)
{
    if (address.startsWith ("192.168.") || address.startsWith ("10."))
        return true;

    if (! address.startsWith ("172."))
        return false;

    const auto secondField = address.fromFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf (".", false, false);
    const auto value = secondField.getIntValue();
    return value >= 16 && value <= 31;
}

/** Visits every IPv4 address of every adapter that is up, in order, until visit says stop. */
template <typename Visit>
void forEachAddressOfAdaptersThatAreUp (Visit&& visit)
{
    const auto adapters = platform::walkNetworkAdapters();
    if (! adapters)
        return;

    for (const auto& adapter : *adapters)
        if (adapter.up)
            for (const auto& address : adapter.ipv4Addresses)
                if (visit (adapter, address))
                    return;
}
} // namespace

juce::String findLocalIPv4Address()
{
    juce::String found { "127.0.0.1" };
    forEachAddressOfAdaptersThatAreUp ([&found] (const platform::NetworkAdapter&, const juce::String& address) {
        if (! isPrivateIPv4 (address))
            return false;
        found = address;
        return true;
    });
    return found;
}

juce::StringArray listNetworkInterfaces()
{
    juce::StringArray lines;
    forEachAddressOfAdaptersThatAreUp ([&lines] (const platform::NetworkAdapter& adapter, const juce::String& address) {
        if (address != "127.0.0.1")
            lines.add (adapter.friendlyName + ": " + address);
        return false;
    });
    return lines;
}
