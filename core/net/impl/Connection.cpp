#include "net/impl/Connection.h"

#include "net/impl/StreamConnectionFactories.h"

#include <stdexcept>

namespace tonwick::net::impl
{

void Connection::send (OutgoingMessage message)
{
    if (state() != ConnectionState::open)
        throw std::runtime_error ("WebSocket is not open");

    buffered += message.bytes.size();
    enqueue (std::move (message));
}

void Connection::close()
{
    auto current = state();
    while (current == ConnectionState::connecting || current == ConnectionState::open)
    {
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
