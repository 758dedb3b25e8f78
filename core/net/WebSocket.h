#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tonwick::net
{

using Binary = std::vector<std::byte>;

/** One WebSocket message: binary or text. */
using Message = std::variant<Binary, std::string>;

/** The default bound on the bytes waiting to be written to one connection. The largest
    message that a well-behaved peer is ever sent is about maxMessageSize (262144 bytes): a
    server on this layer passes on no more than a peer may send it. The bound is sixteen
    times that, and well above the softer limits beyond which senders drop their own audio
    (the LAN fan-out above 262144 bytes waiting, the relay sender above 1048576), so that
    those keep working below it; it is about what the kernel holds for one socket. */
inline constexpr std::size_t defaultMaxBufferedAmount = 4194304;

/** The onError text of a connection that the layer closes, with status 1008 (policy
    violation), because a send would have left more than maxBufferedAmount bytes waiting:
    its peer does not read what it is sent. */
inline constexpr char bufferOverflowError[] = "WebSocket closed: the peer does not read what it is sent";

struct WebSocketConfiguration
{
    std::chrono::milliseconds connectionTimeout { 30000 };   // TCP + TLS + WebSocket handshake; also
                                                              // bounds a close, ours or the peer's
    std::chrono::milliseconds pingInterval { 10000 };        // ping after this long without traffic;
                                                              // give up after twice as long (0: never)
    std::size_t maxMessageSize = 262144;                      // larger incoming messages close with 1009
                                                              // (0: no limit)
    std::size_t maxBufferedAmount = defaultMaxBufferedAmount; // bytes waiting to be written; a send
                                                              // beyond closes with 1008 (0: no limit)
    bool verifyTls = true;                                    // certificate chain and host name
};

/** A WebSocket client connection, or a connection accepted by a WebSocketServer.

    Callbacks run on the layer's own worker threads, never inside a call made on the
    socket, and never two of one socket at the same time. Messages that arrive before
    onMessage is installed are kept and delivered in order once it is. An exception that
    escapes a callback is caught and dropped.

    onError reports a connection that could not be made (refused, timed out, TLS or
    handshake failure) or that failed other than by a close, and is followed by onClosed.
    After onClosed the socket releases its callbacks, so a callback may hold its own socket. A
    socket accepted by a server is open when the server hands it over; onOpen follows once
    the client callback has returned. Destroying the socket disarms it and closes it. */
class WebSocket
{
public:
    explicit WebSocket (WebSocketConfiguration configuration = {});
    ~WebSocket();

    WebSocket (const WebSocket&) = delete;
    WebSocket& operator= (const WebSocket&) = delete;

    /** Connects asynchronously to a ws:// or wss:// URL; throws std::invalid_argument
        for a malformed URL, std::logic_error when called a second time and
        std::runtime_error when TLS cannot be set up. */
    void open (const std::string& url);

    /** Queues one message; throws std::runtime_error when the socket is not open.
        Returns true: the message is queued.

        A message that would leave more than maxBufferedAmount bytes waiting is not queued:
        the socket stops being open at once, drops what waits behind the message being
        written and every message that arrives from then on, closes with status 1008 after
        that message, reports bufferOverflowError through onError, and this send throws
        std::runtime_error with that text. */
    bool send (const std::string& text);
    bool send (const std::uint8_t* data, std::size_t size);
    bool send (Binary data);

    /** Queues one binary message whose bytes are shared, not copied: a fan-out hands the
        same buffer to every socket. The bytes must not change while any socket holds them. */
    bool send (std::shared_ptr<const Binary> data);

    /** Asynchronous and idempotent: what is queued goes out first, then the closing
        handshake (bounded by the connection timeout); onClosed follows on a worker thread. */
    void close();

    /** False from the moment a close is under way, whichever side started it. A close that
        the peer starts drops what is queued and is bounded by the connection timeout too. */
    bool isOpen() const;

    /** True before open() and once the connection has ended. */
    bool isClosed() const;

    /** Bytes queued and not yet written to the network. */
    std::size_t bufferedAmount() const;

    void onOpen (std::function<void()> callback);
    void onMessage (std::function<void (Message)> callback);
    void onError (std::function<void (std::string)> callback);
    void onClosed (std::function<void()> callback);

    /** Disarms the socket: once this returns, none of its callbacks runs or will run.
        Safe to call from inside one of the socket's own callbacks (which then finishes).
        Callbacks installed afterwards work as usual; messages that arrive meanwhile wait
        for the next onMessage. */
    void resetCallbacks();

    struct Impl;

private:
    friend class WebSocketServer;
    explicit WebSocket (std::shared_ptr<Impl> acceptedConnection);

    std::shared_ptr<Impl> impl;
};

/** Settings of the server and of every connection that it accepts; those connections ping
    at WebSocketConfiguration's default interval. */
struct WebSocketServerConfiguration
{
    std::uint16_t port = 0;   // 0: the system chooses
    std::size_t maxMessageSize = 262144;
    std::chrono::milliseconds connectionTimeout { 30000 };
    std::size_t maxBufferedAmount = defaultMaxBufferedAmount;
};

/** A plain-ws server on every local interface. Binds and listens in its constructor and
    throws std::runtime_error when it cannot. Destroying it stops it; the sockets it has
    handed over live on. */
class WebSocketServer
{
public:
    explicit WebSocketServer (WebSocketServerConfiguration configuration = {});
    ~WebSocketServer();

    WebSocketServer (const WebSocketServer&) = delete;
    WebSocketServer& operator= (const WebSocketServer&) = delete;

    std::uint16_t port() const;

    /** Each accepted connection, open, on a worker thread, one at a time; reading starts
        when the callback returns. A connection accepted while none is installed is dropped. */
    void onClient (std::function<void (std::shared_ptr<WebSocket>)> callback);

    /** Stops accepting and waits for a client callback that is running. Idempotent. */
    void stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};

} // namespace tonwick::net
