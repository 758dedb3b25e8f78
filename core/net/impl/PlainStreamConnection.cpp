/*
 * Builds unencrypted WebSocket connections in the connecting state, with no TLS context: a client
 * one on a given strand, aimed at a URL, and a server one around an accepted socket. Neither is
 * started here; the caller's start() later picks the client or server path.
 */
#include "net/impl/StreamConnection.h"
#include "net/impl/StreamConnectionFactories.h"

namespace tonwick::net::impl
{

std::shared_ptr<Connection> makePlainClientConnection (Strand strand, std::shared_ptr<Channel> channel,
                                                       const WebSocketConfiguration& configuration,
                                                       const WebSocketUrl& url)
{
    auto connection = std::make_shared<StreamConnection<PlainStream>> (
        ConnectionState::connecting, std::move (channel), configuration, nullptr, std::move (strand));
    connection->connectTo (url);
    return connection;
}

std::shared_ptr<Connection> makeAcceptedConnection (boost::asio::ip::tcp::socket socket,
                                                    std::shared_ptr<Channel> channel,
                                                    const WebSocketConfiguration& configuration,
                                                    HandshakeHandler onHandshake)
{
    auto connection = std::make_shared<StreamConnection<PlainStream>> (
        ConnectionState::connecting, std::move (channel), configuration, nullptr, std::move (socket));
    // The handler makes start() answer the peer's handshake instead of resolving a URL, so it must
    // be set before start() runs.
    connection->answerHandshakeWith (std::move (onHandshake));
    return connection;
}

} // namespace tonwick::net::impl
