/*
 * Builds the adapter list on Linux from getifaddrs. Its per-address entries are merged into one
 * adapter per interface name, in order of first appearance, and only IPv4 addresses are kept, as
 * dotted text.
 */
#include "NetworkAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <memory>

namespace platform
{

AdapterList walkSystemNetworkAdapters()
{
    ifaddrs* first = nullptr;
    if (getifaddrs (&first) != 0)
        return std::nullopt;
    // freeifaddrs runs on every return path, after the names and addresses have been copied into
    // juce strings.
    const std::unique_ptr<ifaddrs, decltype (&freeifaddrs)> owner (first, &freeifaddrs);

    // getifaddrs gives one entry per address (and per link layer); an adapter is listed
    // where its first entry stands.
    std::vector<NetworkAdapter> adapters;
    for (const auto* entry = first; entry != nullptr; entry = entry->ifa_next)
    {
        const juce::String name (entry->ifa_name);
        // Each entry searches the adapters found so far by name, so later entries for the same
        // interface add to the first one.
        auto adapter = std::find_if (adapters.begin(), adapters.end(),
                                     [&name] (const NetworkAdapter& a) { return a.friendlyName == name; });
        if (adapter == adapters.end())
        {
            const auto flags = entry->ifa_flags;
            // Counting as up needs both IFF_UP and IFF_RUNNING, read from the interface's first
            // entry only; an interface that is up but not running counts as down.
            adapters.push_back ({ name, (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0, {} });
            adapter = std::prev (adapters.end());
        }

        // The adapter is registered above before this filter, so interfaces with no IPv4 address
        // still appear, with an empty address list.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;

        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*> (entry->ifa_addr);
        if (inet_ntop (AF_INET, &address->sin_addr, text, sizeof (text)) != nullptr)
            adapter->ipv4Addresses.add (text);
    }
    return adapters;
}

} // namespace platform
