/*
 * Checks how relayEndpointUrl picks its URL: the built-in default when TONWICK_RELAY_URL is unset
 * or empty, and the variable's value otherwise. ScopedRelayVariable sets or removes the variable
 * for one block. On destruction it restores the earlier value, or removes the variable, so each
 * case starts from a known environment.
 */
#include "RelayEndpoint.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

/** Sets TONWICK_RELAY_URL (or removes it) while it lives. */
class ScopedRelayVariable
{
public:
    explicit ScopedRelayVariable (const char* value)
    {
        // The old value is copied now, because a later setenv may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv ("TONWICK_RELAY_URL"))
            previous = old;
        if (value != nullptr)
            setenv ("TONWICK_RELAY_URL", value, 1);
        else
            unsetenv ("TONWICK_RELAY_URL");
    }

    ~ScopedRelayVariable()
    {
        if (previous)
            setenv ("TONWICK_RELAY_URL", previous->c_str(), 1);
        else
            unsetenv ("TONWICK_RELAY_URL");
    }

private:
    std::optional<std::string> previous;
};

TEST (RelayEndpoint, TheEnvironmentReplacesTheBuiltInRelayOnlyWithAValue)
{
    EXPECT_STREQ (defaultRelayUrl, "wss://relay.harrowbend.example/ws");
    {
        const ScopedRelayVariable unset (nullptr);
        EXPECT_EQ (relayEndpointUrl(), defaultRelayUrl);
    }
    {
        const ScopedRelayVariable empty ("");
        EXPECT_EQ (relayEndpointUrl(), defaultRelayUrl);
    }
    {
        const ScopedRelayVariable local ("wss://127.0.0.1:8443/ws");
        EXPECT_EQ (relayEndpointUrl(), "wss://127.0.0.1:8443/ws");
    }
}

} // namespace
