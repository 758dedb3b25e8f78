#pragma once

#include "net/WebSocket.h"
#include "net/impl/Channel.h"
#include "net/impl/Connection.h"
#include "net/impl/Runtime.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace tonwick::net
{

/** What a WebSocket owns. Only the facade holds it, and `lease` is destroyed last, so the
    runtime outlives the strand and everything else here. */
struct WebSocket::Impl
{
    /** A client socket, not yet opened. */
    explicit Impl (WebSocketConfiguration configurationToUse);

    /** A socket accepted by a server that runs on `runningContext`. */
    Impl (boost::asio::io_context& runningContext, WebSocketConfiguration configurationToUse,
          std::shared_ptr<impl::Channel> acceptedChannel, std::shared_ptr<impl::Connection> acceptedConnection);

    /** The facade that a server hands to its client callback. */
    static std::shared_ptr<WebSocket> makeAccepted (boost::asio::io_context& runningContext,
                                                    const WebSocketConfiguration& configuration,
                                                    std::shared_ptr<impl::Channel> channel,
                                                    std::shared_ptr<impl::Connection> connection);

    /** The connection once there is one; it lives as long as this. */
    impl::Connection* currentConnection() const noexcept { return activeConnection.load (std::memory_order_acquire); }

    impl::RuntimeLease lease;
    const WebSocketConfiguration configuration;
    const impl::Strand strand;
    const std::shared_ptr<impl::Channel> channel;

    std::mutex openMutex;
    std::shared_ptr<impl::Connection> connection;
    std::atomic<impl::Connection*> activeConnection { nullptr };
};

} // namespace tonwick::net
