#pragma once

#include "ScopedBackend.h"

#include <juce_core/juce_core.h>

#include <functional>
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

/** Lists the computer's adapters, or what a ScopedAdapterWalk installed. */
AdapterList walkNetworkAdapters();

/** Replaces the system's adapter list with `walk` while it lives, so that code which looks
    for the LAN address can be driven through every case without touching a real network. */
class ScopedAdapterWalk : public ScopedBackend<NetworkAdapterSource>
{
public:
    explicit ScopedAdapterWalk (std::function<AdapterList()> walk);
};

/** The operating system's own list; one backend per platform. */
AdapterList walkSystemNetworkAdapters();

} // namespace platform
