/*
 * Reads TONWICK_RELAY_URL on each call, falling back to defaultRelayUrl when empty.
 */
#include "RelayEndpoint.h"

juce::String relayEndpointUrl()
{
    const auto overridden = juce::SystemStats::getEnvironmentVariable ("TONWICK_RELAY_URL", {});
    return overridden.isNotEmpty() ? overridden : juce::String (defaultRelayUrl);
}
