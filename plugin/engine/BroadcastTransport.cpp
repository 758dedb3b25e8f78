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
        {
            // A relay that does not keep up loses packets instead of making them pile up here.
            if (relay->bufferedAmount() > relayBufferLimit)
                relayDrops.fetch_add (1);
            else
                relay->send (data, size);
        }
    }
    catch (...)
    {
    }
    return true;
}

void BroadcastTransport::setRelaySocket (std::shared_ptr<tonwick::net::WebSocket> socket)
{
    // The old socket leaves with the argument, after the mutex is released.
    const std::lock_guard<std::mutex> lock (mutex);
    relaySocket.swap (socket);
}

std::uint64_t BroadcastTransport::relayPacketsDropped() const
{
    return relayDrops.load();
}
