/*
 * Makes a TLS client connection in the connecting state and starts it towards the URL; a context
 * OpenSSL cannot make throws before any connection exists.
 */
#include "net/impl/StreamConnection.h"
#include "net/impl/StreamConnectionFactories.h"

namespace tonwick::net::impl
{

std::shared_ptr<Connection> makeTlsClientConnection (Strand strand, std::shared_ptr<Channel> channel,
                                                     const WebSocketConfiguration& configuration,
                                                     const WebSocketUrl& url)
{
    auto tls = makeClientTlsContext (configuration.verifyTls);
    // The reference is taken before tls is moved, because the moved-from pointer is empty;
    // ownership of the context passes to the connection.
    auto& context = *tls;
    auto connection = std::make_shared<StreamConnection<TlsStream>> (
        ConnectionState::connecting, std::move (channel), configuration, std::move (tls), std::move (strand), context);
    connection->connectTo (url);
    return connection;
}

} // namespace tonwick::net::impl
