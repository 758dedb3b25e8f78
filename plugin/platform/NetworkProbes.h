#pragma once

#include <juce_core/juce_core.h>

/** The first private IPv4 address (192.168.x.x, 10.x.x.x, 172.16.x.x to 172.31.x.x) of
    an adapter that is up, in adapter order; "127.0.0.1" when there is none. */
juce::String findLocalIPv4Address();

/** "<adapter name>: <address>" for every IPv4 address of every adapter that is up, but
    "127.0.0.1"; empty when the adapters cannot be listed. */
juce::StringArray listNetworkInterfaces();
