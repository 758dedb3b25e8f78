#pragma once

#include "lan/EmbeddedServer.h"
#include "net/WebSocket.h"
#include "stream/IDataChannelTransport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

/** Sends each audio packet to every joined LAN listener, then to the relay when a relay
    socket is set and open. Sends never fail: what a socket does not take is lost for it. */
class BroadcastTransport : public tonwick::IDataChannelTransport
{
public:
    /** Bytes that the relay socket may hold unsent before packets are dropped for the relay.
        It lets a relay behind a long, fast path keep a few hundred milliseconds of the
        heaviest stream in flight, and below the socket layer's own hard limit. */
    static constexpr std::size_t relayBufferLimit = 1024 * 1024;

    /** The server must outlive the transport; relaySocket is null for a LAN-only stream. */
    BroadcastTransport (tonwick::EmbeddedServer& server, std::shared_ptr<tonwick::net::WebSocket> relaySocket);

    bool send (const std::uint8_t* data, std::size_t size) override;

    /** Puts a new relay socket in place of the old one (after a reconnection). */
    void setRelaySocket (std::shared_ptr<tonwick::net::WebSocket> socket);

    /** Packets that the relay did not get because its socket held more than relayBufferLimit. */
    std::uint64_t relayPacketsDropped() const;

private:
    tonwick::EmbeddedServer* server;
    std::mutex mutex;   // guards relaySocket only, never held during a network call
    std::shared_ptr<tonwick::net::WebSocket> relaySocket;
    std::atomic<std::uint64_t> relayDrops { 0 };
};
