#include "BroadcastTransport.h"

BroadcastTransport::BroadcastTransport (tonwick::EmbeddedServer& lanServer,
                                        std::shared_ptr<tonwick::net::WebSocket> relay)
    : server (&lanServer), relaySocket (std::move (relay))
{
}

bool BroadcastTransport::send (const std::uint8_t* data, std::size_t size)
{
    server->broadcastBinary (data, size);

    std::shared_ptr<tonwick::net::WebSocket> relay;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        relay = relaySocket;
    }

    // The socket may close between the test and the send; the packet is then lost for the relay.
    try
    {
        if (relay != nullptr && relay->isOpen())
            relay->send (data, size);
    }
    catch (...)
    {
    }
    return true;
}
