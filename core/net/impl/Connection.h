#pragma once

#include "net/WebSocket.h"
#include "net/impl/Strand.h"
#include "net/impl/WebSocketUrl.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace tonwick::net::impl
{

class Channel;

enum class ConnectionState
{
    connecting,
    open,
    closing,
    closed
};

/** One message waiting to be written; `owner` keeps `bytes` alive, and may be shared by
    the same message on many connections. */
struct OutgoingMessage
{
    std::shared_ptr<const void> owner;
    boost::asio::const_buffer bytes;
    bool binary = false;
};

/** The network side of one socket: a WebSocket stream whose operations all run on the
    socket's strand, reporting to its Channel. The public calls here are thread-safe. */
class Connection
{
public:
    virtual ~Connection() = default;

    ConnectionState state() const noexcept { return currentState.load(); }

    /** Bytes accepted by send and not yet written to the network. */
    std::size_t bufferedAmount() const noexcept { return buffered.load(); }

    /** Queues one message; throws std::runtime_error when the connection is not open, and
        when the message would leave more than the configured bound waiting, which closes it. */
    void send (OutgoingMessage message);

    /** Starts the closing handshake after what is queued; idempotent. */
    void close();

    /** Client: resolves, connects and shakes hands. Server: answers the handshake. */
    virtual void start() = 0;

    /** Server side, once the socket has been handed to the user: onOpen, then reading. */
    virtual void openAccepted() = 0;

protected:
    Connection (ConnectionState initial, std::size_t maxBufferedBytes)
        : currentState (initial), maxBuffered (maxBufferedBytes)
    {
    }

    virtual void enqueue (OutgoingMessage message) = 0;

    /** Called once the state is closing: the user's close, after what is queued. */
    virtual void requestClose() = 0;

    /** Called once the state is closing: a send went over the bound. */
    virtual void requestOverflowClose() = 0;

    std::atomic<ConnectionState> currentState;
    std::atomic<std::size_t> buffered { 0 };

private:
    /** From open to closing; false when the connection was not open. */
    bool beginClosingIfOpen() noexcept;

    const std::size_t maxBuffered;   // 0: no bound
};

/** Called on the connection's strand when a server-side handshake has ended. */
using HandshakeHandler = std::function<void (std::shared_ptr<Connection>, bool established)>;

/** A ws:// or wss:// client connection; start() begins connecting. */
std::shared_ptr<Connection> makeClientConnection (Strand strand, std::shared_ptr<Channel> channel,
                                                  const WebSocketConfiguration& configuration,
                                                  const WebSocketUrl& url);

/** A connection accepted by a server; start() answers its handshake. */
std::shared_ptr<Connection> makeAcceptedConnection (boost::asio::ip::tcp::socket socket,
                                                    std::shared_ptr<Channel> channel,
                                                    const WebSocketConfiguration& configuration,
                                                    HandshakeHandler onHandshake);

} // namespace tonwick::net::impl
