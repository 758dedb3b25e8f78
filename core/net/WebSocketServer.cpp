#include "net/WebSocket.h"

#include "net/impl/Runtime.h"
#include "net/impl/ServerCore.h"

namespace tonwick::net
{

/** The lease outlives the core's share in it: the core itself may live on in a pending
    handler, which the runtime destroys with its context. */
struct WebSocketServer::Impl
{
    explicit Impl (const WebSocketServerConfiguration& configuration)
        : core (std::make_shared<impl::ServerCore> (lease.context(), configuration))
    {
        core->start();
    }

    impl::RuntimeLease lease;
    std::shared_ptr<impl::ServerCore> core;
};

WebSocketServer::WebSocketServer (WebSocketServerConfiguration configuration)
    : impl (std::make_shared<Impl> (configuration))
{
}

WebSocketServer::~WebSocketServer()
{
    stop();
}

std::uint16_t WebSocketServer::port() const
{
    return impl->core->port();
}

void WebSocketServer::onClient (std::function<void (std::shared_ptr<WebSocket>)> callback)
{
    impl->core->setClientCallback (std::move (callback));
}

void WebSocketServer::stop()
{
    impl->core->stop();
}

} // namespace tonwick::net
