#pragma once

#include "ScopedBackend.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace platform
{

/** One network adapter as the operating system lists it. */
struct NetworkAdapter
{
    juce::String friendlyName;
    bool up = false;                   // administratively up and running
    juce::StringArray ipv4Addresses;   // dotted text, in the system's order
};

/** The adapters in the system's order, or nothing when the system cannot list them. */
using AdapterList = std::optional<std::vector<NetworkAdapter>>;

/** Where the adapter list comes from. */
class NetworkAdapterSource
{
public:
    virtual ~NetworkAdapterSource() = default;
    virtual AdapterList walk() = 0;
};

/** Replaces the system's adapter list while it lives, so that code which looks for the
    LAN address can be driven through every case without touching a real network. */
using ScopedAdapterWalk = ScopedBackend<NetworkAdapterSource>;

/** Lists the computer's adapters, or what a ScopedAdapterWalk installed. */
AdapterList walkNetworkAdapters();

/** The operating system's own list; one backend per platform. */
NetworkAdapterSource& systemNetworkAdapters();

} // namespace platform
