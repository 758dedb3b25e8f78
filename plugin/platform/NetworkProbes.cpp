/*
 * Answers the network diagnostics' questions. It picks the LAN address and lists interface
 * addresses from the adapter walk, names the host, and reads the firewall profile, state and
 * per-program rules through the firewall policy. Each answer falls back to a fixed value when its
 * source fails.
 */
#include "NetworkProbes.h"

#include "Firewall.h"
#include "HostName.h"
#include "NetworkAdapters.h"

namespace
{
bool isPrivateIPv4 (const juce::String& address)
{
    if (address.startsWith ("192.168.") || address.startsWith ("10."))
        return true;

    if (! address.startsWith ("172."))
        return false;

    // Takes the text between the first and second dots; a second field of 20 passes, while 15 or
    // 32 does not, and a non-numeric field gives 0 and fails.
    const auto secondField = address.fromFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf (".", false, false);
    const auto value = secondField.getIntValue();
    return value >= 16 && value <= 31;
}

/** Visits every IPv4 address of every adapter that is up, in order, until visit says stop. */
template <typename Visit>
void forEachAddressOfAdaptersThatAreUp (Visit&& visit)
{
    // A failed walk visits nothing, so callers keep their defaults.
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
        // Returning true ends the walk at the first private address; addresses outside the private
        // ranges are passed over rather than ending the search.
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
        // The callback always returns false, so every address of every up adapter is visited; only
        // the loopback text is left out.
        return false;
    });
    return lines;
}

juce::String detectHostName()
{
    return shortHostName (juce::PluginHostType());
}

long getFirewallProfileTypes()
{
    const auto policy = platform::openFirewallPolicy();
    return policy != nullptr ? policy->currentProfileTypes() : 0;
}

juce::String getFirewallProfileName()
{
    const auto types = getFirewallProfileTypes();
    // Bits are tested in domain, private, public order, so a mask of 6 (private and public) gives
    // "Private".
    if ((types & 1) != 0)
        return "Domain";
    if ((types & 2) != 0)
        return "Private";
    if ((types & 4) != 0)
        return "Public";
    return "Unknown";
}

bool isFirewallEnabled()
{
    const auto policy = platform::openFirewallPolicy();
    // The whole current mask is passed in one call; a 0 from a failed profile query is passed on
    // as it is.
    return policy != nullptr && policy->isEnabledFor (policy->currentProfileTypes());
}

int getFirewallRuleState (const juce::String& executablePath)
{
    if (executablePath.isEmpty())
        return 0;

    const auto policy = platform::openFirewallPolicy();
    if (policy == nullptr)
        return 0;

    using platform::FirewallRuleAction;
    int state = 0;
    for (const auto& rule : policy->rules())
    {
        const auto namesThisProgram = rule.applicationName.has_value() && rule.applicationName->equalsIgnoreCase (executablePath);
        // Only enabled inbound rules whose program equals the path, ignoring case, are counted.
        if (rule.direction != platform::FirewallRuleDirection::inbound || ! namesThisProgram || ! rule.enabled)
            continue;

        // Block outranks allow whatever the rule order: once the state is -1, a later allow no
        // longer changes it, so allow-then-block and block-then-allow both give -1.
        if (rule.action == FirewallRuleAction::block)
            state = -1;
        else if (rule.action == FirewallRuleAction::allow && state == 0)
            state = 1;
    }
    return state;
}
