#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

namespace tonwick
{

/** A listener with more than this many bytes waiting to be written misses messages
    instead of growing its queue, so a slow listener delays nobody else. */
inline constexpr std::size_t maxListenerBufferedBytes = 262144;

/** Sends one binary message, the same `payload` to each, to every open socket that has
    room for it; failures are dropped and never stop the loop. */
template <typename Socket, typename Payload>
void sendToListeners (const std::vector<std::shared_ptr<Socket>>& sockets, const Payload& payload)
{
    for (const auto& socket : sockets)
    {
        try
        {
            if (socket->isOpen() && socket->bufferedAmount() <= maxListenerBufferedBytes)
                socket->send (payload);
        }
        catch (const std::exception&)
        {
        }
    }
}

} // namespace tonwick
