#pragma once

#include <chrono>

/** How long the relay client waits for the relay and between reconnection attempts. The
    defaults are the product's; tests hand a controller shorter ones. */
struct RelayTimings
{
    /** For the relay's answer to create_session or resume_session, per socket. */
    std::chrono::milliseconds sessionReply { 5000 };

    /** For code_registered on a pairing socket. */
    std::chrono::milliseconds pairingReply { 3000 };

    /** Before the first reconnection attempt; it doubles after each failed attempt up to
        the longest pause. */
    std::chrono::milliseconds firstReconnectPause { 1000 };
    std::chrono::milliseconds longestReconnectPause { 30000 };

    /** How often a pause looks for a stop request. */
    std::chrono::milliseconds pausePollStep { 100 };
};
