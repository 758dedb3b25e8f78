#pragma once

#include "lan/EmbeddedServer.h"
#include "stream/IDataChannelTransport.h"
#include "net/WebSocket.h"

#include <memory>
#include <mutex>

/** Sends each audio packet to every joined LAN listener, then to the relay when a relay
    socket is set and open. Sends never fail: what a socket does not take is lost for it. */
class BroadcastTransport : public tonwick::IDataChannelTransport
{
public:
    /** The server must outlive the transport; relaySocket is null for a LAN-only stream. */
    BroadcastTransport (tonwick::EmbeddedServer& server, std::shared_ptr<tonwick::net::WebSocket> relaySocket);

    bool send (const std::uint8_t* data, std::size_t size) override;

private:
    tonwick::EmbeddedServer* server;
    std::mutex mutex;   // guards relaySocket only, never held during a network call
    std::shared_ptr<tonwick::net::WebSocket> relaySocket;
};
