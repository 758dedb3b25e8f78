/*
 * Holds the thread-safe front shared by every connection. send checks the state and the byte bound
 * with atomics before handing the message to the subclass's enqueue. close uses a compare-exchange
 * so requestClose runs once.
 */
#include "net/impl/Connection.h"

#include "net/impl/StreamConnectionFactories.h"

#include <stdexcept>

namespace tonwick::net::impl
{

void Connection::send (OutgoingMessage message)
{
    if (state() != ConnectionState::open)
        throw std::runtime_error ("WebSocket is not open");

    const auto size = message.bytes.size();
    // fetch_add returns the previous total, so this is the total including the message. With a
    // 4194304 bound and 4190000 waiting, a 10000-byte message makes 4200000 and is refused.
    const auto waiting = buffered.fetch_add (size) + size;
    if (maxBuffered > 0 && waiting > maxBuffered)
    {
        // The reservation is undone, so bufferedAmount never counts a refused message.
        buffered -= size;
        // Concurrent overflowing senders all throw, but only the one that moves the state from
        // open requests the close.
        if (beginClosingIfOpen())
            requestOverflowClose();
        throw std::runtime_error (bufferOverflowError);
    }

    enqueue (std::move (message));
}

bool Connection::beginClosingIfOpen() noexcept
{
    auto expected = ConnectionState::open;
    return currentState.compare_exchange_strong (expected, ConnectionState::closing);
}

void Connection::close()
{
    auto current = state();
    while (current == ConnectionState::connecting || current == ConnectionState::open)
    {
        // On failure, current is reloaded; the loop ends once another caller has moved the state
        // to closing or closed.
        if (currentState.compare_exchange_weak (current, ConnectionState::closing))
        {
            requestClose();
            return;
        }
    }
}

std::shared_ptr<Connection> makeClientConnection (Strand strand, std::shared_ptr<Channel> channel,
                                                  const WebSocketConfiguration& configuration,
                                                  const WebSocketUrl& url)
{
    return url.secure ? makeTlsClientConnection (std::move (strand), std::move (channel), configuration, url)
                      : makePlainClientConnection (std::move (strand), std::move (channel), configuration, url);
}

} // namespace tonwick::net::impl
