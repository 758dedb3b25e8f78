#pragma once

#include "net/WebSocket.h"

#include <chrono>
#include <memory>
#include <string>

namespace tonwick::relay
{

/** Registers a pairing code with the relay on a connection of its own, naming the LAN
    server (wsUrl) that listeners should reach, and waits for the relay's code_registered.

    Returns the open socket once the relay has confirmed; the caller keeps it open for as
    long as the code should stay registered. Returns null when no confirmation came in
    time (the socket is then closing). Throws std::invalid_argument for a malformed relay
    URL and std::runtime_error ("Relay: " and the reason) when the connection fails. The
    socket's callbacks refer to nothing but their own reply state. */
std::shared_ptr<net::WebSocket> registerOnPairingSocket (const std::string& relayUrl, const std::string& code,
                                                         const std::string& wsUrl,
                                                         std::chrono::milliseconds timeout);

} // namespace tonwick::relay
