#pragma once

#include <juce_core/juce_core.h>

/** The relay server that remote streams go through. */
inline constexpr char defaultRelayUrl[] = "wss://relay.harrowbend.example/ws";

/** The relay endpoint to use: the environment variable TONWICK_RELAY_URL when it is set
    and not empty, else defaultRelayUrl. */
juce::String relayEndpointUrl();
