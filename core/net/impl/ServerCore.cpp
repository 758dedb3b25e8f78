/*
 * Runs the listening side of a WebSocket server. The constructor binds and listens; start() then
 * keeps exactly one accept pending on the server strand. Each accepted socket gets its own strand,
 * and its handshake runs there. handOver is posted back to the server strand, which passes the
 * open socket to the client callback before reading begins. acceptorMutex guards the accept state
 * and the in-progress handshakes. runner.mutex guards the callback, so stop() can clear it, wait
 * for it, and then close whatever remains.
 */
#include "net/impl/ServerCore.h"

#include "net/impl/Channel.h"
#include "net/impl/Connection.h"
#include "net/impl/WebSocketImpl.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <stdexcept>
#include <string>

namespace tonwick::net::impl
{

namespace
{
    // After a failed accept (out of file descriptors, say) instead of spinning.
    constexpr auto acceptRetryDelay = std::chrono::milliseconds (100);

    // Only these three limits come from the server; every other field keeps its
    // WebSocketConfiguration default.
    WebSocketConfiguration socketConfigurationFor (const WebSocketServerConfiguration& configuration)
    {
        WebSocketConfiguration socket;
        socket.maxMessageSize = configuration.maxMessageSize;
        socket.connectionTimeout = configuration.connectionTimeout;
        socket.maxBufferedAmount = configuration.maxBufferedAmount;
        return socket;
    }
}

ServerCore::ServerCore (boost::asio::io_context& contextToUse, const WebSocketServerConfiguration& configuration)
    : context (contextToUse),
      socketConfiguration (socketConfigurationFor (configuration)),
      strand (boost::asio::make_strand (contextToUse)),
      acceptor (strand),
      retryTimer (strand)
{
    listen (configuration);
}

void ServerCore::listen (const WebSocketServerConfiguration& configuration)
{
    namespace ip = boost::asio::ip;

    // Each step runs only if the previous one succeeded. On failure the acceptor is closed, so the
    // IPv4 attempt can open it again.
    auto bindAll = [this, &configuration] (bool dualStack, boost::system::error_code& ec) {
        const auto address = dualStack ? ip::address (ip::address_v6::any()) : ip::address (ip::address_v4::any());
        acceptor.open (dualStack ? ip::tcp::v6() : ip::tcp::v4(), ec);
        if (! ec && dualStack)
            acceptor.set_option (ip::v6_only (false), ec);
        if (! ec)
            acceptor.set_option (ip::tcp::acceptor::reuse_address (true), ec);
        if (! ec)
            acceptor.bind ({ address, configuration.port }, ec);
        if (! ec)
            acceptor.listen (boost::asio::socket_base::max_listen_connections, ec);
        if (ec)
        {
            boost::system::error_code ignored;
            acceptor.close (ignored);
        }
    };

    boost::system::error_code ec;
    // Dual-stack IPv6 is tried first. If both attempts fail, the IPv4 error is the one reported.
    bindAll (true, ec);
    if (ec)
        bindAll (false, ec);
    if (ec)
        throw std::runtime_error ("WebSocketServer: cannot listen on port " + std::to_string (configuration.port)
                                  + ": " + ec.message());

    // Read back from the socket: with port 0 the system picks a free port, and port() reports that
    // one.
    boundPort = acceptor.local_endpoint().port();
}

// Kept out of the constructor because acceptNext uses shared_from_this, which needs the object
// already owned by a shared_ptr.
void ServerCore::start()
{
    std::lock_guard<std::mutex> lock (acceptorMutex);
    acceptNext();
}

void ServerCore::acceptNext()
{
    // Each connection gets a fresh strand on the same context. The captured pointer keeps the core
    // alive while the accept is pending.
    acceptor.async_accept (boost::asio::make_strand (context),
                           [self = shared_from_this()] (boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
                               self->onAccepted (ec, std::move (socket));
                           });
}

void ServerCore::onAccepted (boost::system::error_code ec, boost::asio::ip::tcp::socket socket)
{
    std::lock_guard<std::mutex> lock (acceptorMutex);
    // Once stop() closes the acceptor, the pending accept completes here and no further accept is
    // queued.
    if (stopped)
        return;

    // Waits acceptRetryDelay instead of accepting again at once.
    if (ec)
        return retryAcceptLater();

    // A connection that nobody would receive is dropped here, before its handshake.
    if (hasClientCallback())
        answerHandshake (std::move (socket));

    acceptNext();
}

void ServerCore::retryAcceptLater()
{
    retryTimer.expires_after (acceptRetryDelay);
    // stop() cancels the timer. The stopped check also covers a wait that completed before that
    // cancel.
    retryTimer.async_wait ([self = shared_from_this()] (boost::system::error_code ec) {
        std::lock_guard<std::mutex> lock (self->acceptorMutex);
        if (! ec && ! self->stopped)
            self->acceptNext();
    });
}

void ServerCore::answerHandshake (boost::asio::ip::tcp::socket socket)
{
    // The executor is the strand made in acceptNext, so target<Strand> finds it; the channel
    // reports on that same strand.
    const auto* socketStrand = socket.get_executor().target<Strand>();
    auto channel = std::make_shared<Channel> (*socketStrand);

    auto connection = makeAcceptedConnection (
        std::move (socket), channel, socketConfiguration,
        [self = shared_from_this(), channel] (std::shared_ptr<Connection> done, bool established) {
            // The handler runs on the connection's strand; posting moves handOver onto the server
            // strand.
            boost::asio::post (self->strand, [self, channel, done = std::move (done), established] {
                self->handOver (channel, done, established);
            });
        });

    // Held weakly, so the map never keeps a connection alive. It is added before start(), so
    // handOver always finds an entry to erase.
    handshaking.emplace (connection.get(), connection);
    connection->start();
}

void ServerCore::handOver (const std::shared_ptr<Channel>& channel, const std::shared_ptr<Connection>& connection,
                           bool established)
{
    {
        std::lock_guard<std::mutex> lock (acceptorMutex);
        handshaking.erase (connection.get());
    }

    // A failed handshake has already finished the connection, and one closed during its handshake
    // has begun closing.
    if (! established)
        return;

    std::shared_ptr<WebSocket> socket;
    {
        // The check and the call share runner's mutex, so stop() cannot clear the callback between
        // them.
        std::unique_lock<std::mutex> lock (runner.mutex);
        if (clientCallback != nullptr)
        {
            socket = WebSocket::Impl::makeAccepted (context, socketConfiguration, channel, connection);
            runner.run (lock, clientCallback, socket);
        }
    }

    // Reading starts only now, so that no event is lost while the callback installs its own.
    if (socket != nullptr)
        connection->openAccepted();
    else
        connection->close();
}

bool ServerCore::hasClientCallback()
{
    std::lock_guard<std::mutex> lock (runner.mutex);
    return clientCallback != nullptr;
}

// The callback is wrapped outside the lock. The replaced one, left in `other`, is destroyed after
// the lock is released.
void ServerCore::setClientCallback (ClientCallback callback)
{
    std::shared_ptr<const ClientCallback> other;
    if (callback)
        other = std::make_shared<const ClientCallback> (std::move (callback));

    std::lock_guard<std::mutex> lock (runner.mutex);
    clientCallback.swap (other);
}

void ServerCore::stop()
{
    // Held outside the scope, so the dropped callback is destroyed only after runner.mutex is
    // released.
    std::shared_ptr<const ClientCallback> dropped;
    {
        std::unique_lock<std::mutex> lock (runner.mutex);
        dropped.swap (clientCallback);
        // Stops new sockets being handed out first. It then waits for a callback already running.
        runner.waitUntilIdle (lock);
    }

    std::map<const Connection*, std::weak_ptr<Connection>> pending;
    {
        std::lock_guard<std::mutex> lock (acceptorMutex);
        stopped = true;
        boost::system::error_code ignored;
        acceptor.close (ignored);
        retryTimer.cancel();
        pending.swap (handshaking);
    }

    // Handshakes that already ended are skipped. One completing later finds no callback in
    // handOver and is closed there.
    for (auto& entry : pending)
        if (auto connection = entry.second.lock())
            connection->close();
}

} // namespace tonwick::net::impl
