/*
 * The public WebSocket forwards every call to a shared Impl that holds a strand, a Channel for the
 * user's callbacks and a Connection for the network side. open builds the Connection once under
 * openMutex and publishes it through activeConnection. send, close and the state queries read that
 * published pointer and forward to it. The callback setters go straight to the Channel.
 * Server-accepted sockets are built by makeAccepted around a channel and connection that already
 * exist, so they never call open.
 */
#include "net/WebSocket.h"

#include "net/impl/WebSocketImpl.h"
#include "net/impl/WebSocketUrl.h"

#include <stdexcept>

namespace tonwick::net
{

// The client Impl makes its own strand on the leased context and gives it to the Channel, so
// events for this socket are delivered on that strand.
WebSocket::Impl::Impl (WebSocketConfiguration configurationToUse)
    : configuration (std::move (configurationToUse)),
      strand (boost::asio::make_strand (lease.context())),
      channel (std::make_shared<impl::Channel> (strand))
{
}

// An accepted socket reuses the channel's strand. activeConnection is set at once, so the socket
// is usable without open().
WebSocket::Impl::Impl (boost::asio::io_context& runningContext, WebSocketConfiguration configurationToUse,
                       std::shared_ptr<impl::Channel> acceptedChannel,
                       std::shared_ptr<impl::Connection> acceptedConnection)
    : lease (runningContext),
      configuration (std::move (configurationToUse)),
      strand (acceptedChannel->strand()),
      channel (std::move (acceptedChannel)),
      connection (std::move (acceptedConnection)),
      activeConnection (connection.get())
{
}

std::shared_ptr<WebSocket> WebSocket::Impl::makeAccepted (boost::asio::io_context& runningContext,
                                                          const WebSocketConfiguration& configuration,
                                                          std::shared_ptr<impl::Channel> channel,
                                                          std::shared_ptr<impl::Connection> connection)
{
    auto impl = std::make_shared<Impl> (runningContext, configuration, std::move (channel), std::move (connection));
    // The WebSocket constructor taking an Impl is private, so make_shared cannot reach it and
    // plain new is used.
    return std::shared_ptr<WebSocket> (new WebSocket (std::move (impl)));
}

namespace
{
    impl::Connection& requireOpen (const WebSocket::Impl& impl)
    {
        // Null before open(). Sending then, or once a close is under way, throws here instead of
        // queuing.
        auto* connection = impl.currentConnection();
        if (connection == nullptr || connection->state() != impl::ConnectionState::open)
            throw std::runtime_error ("WebSocket is not open");
        return *connection;
    }

    template <typename Bytes>
    bool queue (impl::Connection& connection, std::shared_ptr<const Bytes> bytes, bool binary)
    {
        // The buffer view is taken before the shared_ptr moves into the message; the message's
        // owner keeps those bytes alive until they are written. Refusal surfaces as an exception
        // from connection.send, so this only ever returns true.
        const auto buffer = boost::asio::buffer (bytes->data(), bytes->size());
        connection.send ({ std::move (bytes), buffer, binary });
        return true;
    }
}

WebSocket::WebSocket (WebSocketConfiguration configuration)
    : impl (std::make_shared<Impl> (std::move (configuration)))
{
}

WebSocket::WebSocket (std::shared_ptr<Impl> acceptedConnection) : impl (std::move (acceptedConnection)) {}

WebSocket::~WebSocket()
{
    // Disarming first means the onClosed that this close leads to never reaches user code.
    impl->channel->resetCallbacks();
    close();
}

void WebSocket::open (const std::string& url)
{
    // Parsed before the lock, so a malformed URL throws without touching the socket's state.
    const auto target = impl::parseWebSocketUrl (url);

    std::lock_guard<std::mutex> lock (impl->openMutex);
    // A socket is never reopened, even after its first connection has closed.
    if (impl->connection != nullptr)
        throw std::logic_error ("WebSocket::open: this socket has been opened before");

    auto connection = impl::makeClientConnection (impl->strand, impl->channel, impl->configuration, target);
    impl->connection = connection;
    // Published with release ordering after the connection is fully built, so threads reading it
    // see a complete object. start() comes after this, so the connecting state is already visible.
    impl->activeConnection.store (connection.get(), std::memory_order_release);
    connection->start();
}

bool WebSocket::send (const std::string& text)
{
    auto& connection = requireOpen (*impl);
    // The text is copied into a shared string that the queue owns.
    return queue (connection, std::make_shared<const std::string> (text), false);
}

bool WebSocket::send (const std::uint8_t* data, std::size_t size)
{
    auto& connection = requireOpen (*impl);
    const auto* bytes = reinterpret_cast<const std::byte*> (data);
    return queue (connection, std::make_shared<const Binary> (bytes, bytes + size), true);
}

bool WebSocket::send (Binary data)
{
    auto& connection = requireOpen (*impl);
    return queue (connection, std::make_shared<const Binary> (std::move (data)), true);
}

bool WebSocket::send (std::shared_ptr<const Binary> data)
{
    // Checked before requireOpen, so a null pointer throws invalid_argument even on a socket that
    // is not open.
    if (data == nullptr)
        throw std::invalid_argument ("WebSocket::send: no data");

    auto& connection = requireOpen (*impl);
    return queue (connection, std::move (data), true);
}

void WebSocket::close()
{
    // Before open() there is nothing to close. Repeated calls are absorbed by Connection::close.
    if (auto* connection = impl->currentConnection())
        connection->close();
}

bool WebSocket::isOpen() const
{
    auto* connection = impl->currentConnection();
    // During connecting or closing, isOpen and isClosed are both false.
    return connection != nullptr && connection->state() == impl::ConnectionState::open;
}

bool WebSocket::isClosed() const
{
    auto* connection = impl->currentConnection();
    return connection == nullptr || connection->state() == impl::ConnectionState::closed;
}

std::size_t WebSocket::bufferedAmount() const
{
    auto* connection = impl->currentConnection();
    return connection != nullptr ? connection->bufferedAmount() : 0;
}

void WebSocket::onOpen (std::function<void()> callback)
{
    impl->channel->setOpenCallback (std::move (callback));
}

void WebSocket::onMessage (std::function<void (Message)> callback)
{
    impl->channel->setMessageCallback (std::move (callback));
}

void WebSocket::onError (std::function<void (std::string)> callback)
{
    impl->channel->setErrorCallback (std::move (callback));
}

void WebSocket::onClosed (std::function<void()> callback)
{
    impl->channel->setClosedCallback (std::move (callback));
}

void WebSocket::resetCallbacks()
{
    impl->channel->resetCallbacks();
}

} // namespace tonwick::net
