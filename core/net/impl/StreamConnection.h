#pragma once

#include "net/impl/Channel.h"
#include "net/impl/Connection.h"
#include "net/impl/TlsClient.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <optional>
#include <string>
#include <type_traits>

namespace tonwick::net::impl
{

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

/** A Connection over a Beast WebSocket stream, plain or TLS. Every member below the public
    calls is touched on the strand only. */
template <typename NextLayer>
class StreamConnection final : public Connection,
                               public std::enable_shared_from_this<StreamConnection<NextLayer>>
{
public:
    static constexpr bool secure = std::is_same_v<NextLayer, TlsStream>;

    template <typename... StreamArguments>
    StreamConnection (ConnectionState initial,
                      std::shared_ptr<Channel> channelToReport,
                      const WebSocketConfiguration& configurationToUse,
                      std::shared_ptr<boost::asio::ssl::context> tls,
                      StreamArguments&&... streamArguments)
        : Connection (initial, configurationToUse.maxBufferedAmount),
          tlsContext (std::move (tls)),
          ws (std::forward<StreamArguments> (streamArguments)...),
          channel (std::move (channelToReport)),
          configuration (configurationToUse),
          resolver (ws.get_executor()),
          deadline (ws.get_executor())
    {
    }

    void connectTo (WebSocketUrl target) { url = std::move (target); }
    void answerHandshakeWith (HandshakeHandler handler) { onHandshake = std::move (handler); }

    void start() override
    {
        onStrand ([] (StreamConnection& self) {
            if (self.onHandshake)
                self.acceptHandshake();
            else
                self.resolve();
        });
    }

    void openAccepted() override
    {
        onStrand ([] (StreamConnection& self) {
            if (self.finished)
                return;
            if (self.state() == ConnectionState::open)
                self.channel->deliverOpen();
            self.readNext();
        });
    }

private:
    template <typename Function>
    void onStrand (Function function)
    {
        boost::asio::post (ws.get_executor(), [self = this->shared_from_this(), function] { function (*self); });
    }

    template <typename Member>
    auto handler (Member member)
    {
        return boost::beast::bind_front_handler (member, this->shared_from_this());
    }

    void enqueue (OutgoingMessage message) override
    {
        boost::asio::post (ws.get_executor(),
                           [self = this->shared_from_this(), message = std::move (message)]() mutable {
                               self->queueMessage (std::move (message));
                           });
    }

    void requestClose() override
    {
        onStrand ([] (StreamConnection& self) {
            self.closeRequested = true;
            self.beginClose();
        });
    }

    void requestOverflowClose() override
    {
        onStrand ([] (StreamConnection& self) {
            if (self.finished || self.closeStarted)
                return;
            self.failConnection (boost::beast::websocket::close_code::policy_error);
            self.channel->deliverError (bufferOverflowError);
        });
    }

    // Client handshake: resolve, connect, TLS, WebSocket; all within connectionTimeout.

    void resolve()
    {
        if (finished)
            return;

        armDeadline();

        // An address needs no resolver, whose lookups run on a thread of Asio's own.
        boost::system::error_code notAnAddress;
        const auto address = boost::asio::ip::make_address (url.host, notAnAddress);
        if (! notAnAddress)
        {
            const boost::asio::ip::tcp::endpoint endpoint (address, url.port);
            boost::beast::get_lowest_layer (ws).async_connect (endpoint, handler (&StreamConnection::onConnected));
            return;
        }

        resolver.async_resolve (url.host, std::to_string (url.port), handler (&StreamConnection::onResolved));
    }

    void onResolved (boost::beast::error_code ec, boost::asio::ip::tcp::resolver::results_type results)
    {
        if (finished)
            return;
        if (ec)
            return finish ("Cannot resolve " + url.host + ": " + ec.message());

        boost::beast::get_lowest_layer (ws).async_connect (
            results, [self = this->shared_from_this()] (boost::beast::error_code e, const boost::asio::ip::tcp::endpoint&) {
                self->onConnected (e);
            });
    }

    void onConnected (boost::beast::error_code ec)
    {
        if (finished)
            return;
        if (ec)
            return finish ("TCP connection failed: " + ec.message());

        disableNagle();

        if constexpr (secure)
        {
            if (! prepareClientTls (ws.next_layer().native_handle(), url, configuration.verifyTls))
                return finish ("TLS set-up failed for " + url.host);

            ws.next_layer().async_handshake (boost::asio::ssl::stream_base::client,
                                             handler (&StreamConnection::onTlsHandshake));
        }
        else
        {
            shakeHands();
        }
    }

    void onTlsHandshake (boost::beast::error_code ec)
    {
        if (finished)
            return;
        if constexpr (secure)
            if (ec)
                return finish (describeTlsFailure (ec, ws.next_layer().native_handle()));

        shakeHands();
    }

    void shakeHands()
    {
        configureStream();

        // A client masks what it sends through this buffer: one write per message up to its size.
        ws.write_buffer_bytes (clientWriteBufferBytes);
        ws.async_handshake (url.hostHeader(), url.target, handler (&StreamConnection::onClientHandshake));
    }

    void onClientHandshake (boost::beast::error_code ec)
    {
        if (finished)
            return;
        if (ec)
            return finish ("WebSocket handshake failed: " + ec.message());

        deadline.cancel();
        if (establish())
        {
            channel->deliverOpen();
            readNext();
        }
    }

    // Server handshake; Beast's handshake timeout bounds it.

    void acceptHandshake()
    {
        disableNagle();
        configureStream();
        ws.async_accept (handler (&StreamConnection::onServerHandshake));
    }

    void onServerHandshake (boost::beast::error_code ec)
    {
        auto report = std::move (onHandshake);
        if (! finished && ec)
            finish (std::nullopt);

        report (this->shared_from_this(), ! finished && establish());
    }

    /** True when open; false when a close came first, which then begins. */
    bool establish()
    {
        established = true;
        auto expected = ConnectionState::connecting;
        if (currentState.compare_exchange_strong (expected, ConnectionState::open))
            return true;

        beginClose();
        return false;
    }

    void configureStream()
    {
        namespace websocket = boost::beast::websocket;
        websocket::stream_base::timeout timeouts {};
        timeouts.handshake_timeout = configuration.connectionTimeout;
        if (configuration.pingInterval.count() > 0)
        {
            // Beast pings after half the idle time without incoming data, and gives up
            // after the whole of it.
            timeouts.idle_timeout = 2 * configuration.pingInterval;
            timeouts.keep_alive_pings = true;
        }
        else
        {
            timeouts.idle_timeout = websocket::stream_base::none();
            timeouts.keep_alive_pings = false;
        }
        ws.set_option (timeouts);
        ws.read_message_max (0);   // enforced in onRead, which closes with 1009 itself
        ws.auto_fragment (false);

        // The only sign of a peer's close before Beast has finished answering it, which can
        // stall on a peer that reads nothing more.
        ws.control_callback ([this] (websocket::frame_type kind, boost::beast::string_view) {
            if (kind == websocket::frame_type::close)
                onPeerClosing();
        });
    }

    void disableNagle()
    {
        boost::beast::error_code ignored;
        boost::beast::get_lowest_layer (ws).socket().set_option (boost::asio::ip::tcp::no_delay (true), ignored);
    }

    void armDeadline()
    {
        deadline.expires_after (configuration.connectionTimeout);
        deadline.async_wait ([self = this->shared_from_this()] (boost::beast::error_code ec) {
            if (ec || self->finished)
                return;
            if (self->established)
                self->finish (std::nullopt);
            else
                self->finish ("WebSocket connection timed out");
        });
    }

    // Reading.

    /** Not once a closing handshake is under way: Beast's close then reads on its own, and
        a read started after it can deadlock against it (with a control callback installed,
        Beast 1.74's read re-posts itself on a buffered close frame while holding its read
        lock, and the close then waits for that lock while the read waits for the close). */
    void readNext()
    {
        if (closeStarted)
            return;
        ws.async_read_some (readBuffer, readChunkBytes, handler (&StreamConnection::onRead));
    }

    void onRead (boost::beast::error_code ec, std::size_t)
    {
        if (finished)
            return;
        if (ec)
            return finish (describeEnd (ec));

        if (inputRefused)
        {
            discardReadBuffer();
            return readNext();
        }

        if (configuration.maxMessageSize > 0 && readBuffer.size() > configuration.maxMessageSize)
            return refuseOversizedMessage();

        if (! ws.is_message_done())
            return readNext();

        const auto data = readBuffer.data();
        Message message;
        if (ws.got_text())
        {
            message = boost::beast::buffers_to_string (data);
        }
        else
        {
            const auto* bytes = static_cast<const std::byte*> (data.data());
            message = Binary (bytes, bytes + data.size());
        }
        discardReadBuffer();

        channel->deliverMessage (std::move (message));
        readNext();
    }

    /** Closes with 1009 by a closing handshake of our own: Beast's own failure path may
        reset a connection whose peer is still sending, and the peer would never see the
        status. */
    void refuseOversizedMessage()
    {
        discardReadBuffer();
        failConnection (boost::beast::websocket::close_code::too_big);
        readNext();
    }

    void discardReadBuffer()
    {
        readBuffer.consume (readBuffer.size());
        if (readBuffer.capacity() > largestKeptReadBuffer)
            readBuffer.shrink_to_fit();
    }

    // Writing: one message at a time, in the order queued.

    void queueMessage (OutgoingMessage message)
    {
        if (finished || closeStarted || queueDropped)
        {
            buffered -= message.bytes.size();
            return;
        }

        queue.push_back (std::move (message));
        if (! writing)
            writeNext();
    }

    void writeNext()
    {
        writing = true;
        ws.binary (queue.front().binary);
        ws.async_write (queue.front().bytes, handler (&StreamConnection::onWritten));
    }

    void onWritten (boost::beast::error_code ec, std::size_t)
    {
        writing = false;
        buffered -= queue.front().bytes.size();
        queue.pop_front();

        if (finished)
            return;
        if (ec)
            return finish (describeEnd (ec));

        // Not the atomic state: close() sets it at once, while a message sent just before
        // may still wait on the strand; this flag is set on the strand, after that message.
        if (! queue.empty())
            writeNext();
        else if (closeRequested)
            beginClose();
    }

    // Closing, bounded by connectionTimeout whichever side starts it. Ours starts its
    // handshake once no message is being written: Beast allows one write, close or ping
    // at a time.

    void beginClose()
    {
        if (finished || closeStarted)
            return;
        if (! established)
            return finish (std::nullopt);

        armCloseDeadline();
        if (writing || ! queue.empty())
            return;

        closeStarted = true;
        ws.async_close (closeCode, [self = this->shared_from_this()] (boost::beast::error_code) { self->finish (std::nullopt); });
    }

    /** A close of ours for a fault of the peer's: what waits behind the message being
        written is dropped, and so is what arrives. Until the handshake starts, arriving
        data is still read, so that a peer that finishes its sending before it reads is not
        stuck against us; from then on Beast's close reads and drops the rest. */
    void failConnection (boost::beast::websocket::close_code code)
    {
        inputRefused = true;
        if (finished || closeStarted)
            return;

        currentState = ConnectionState::closing;
        closeCode = code;
        closeRequested = true;
        queueDropped = true;
        dropQueuedMessages();
        beginClose();
    }

    /** On the strand, inside Beast's read, which answers the close once the message being
        written is out. */
    void onPeerClosing()
    {
        if (finished || closeStarted)
            return;

        closeStarted = true;
        currentState = ConnectionState::closing;
        dropQueuedMessages();
        armCloseDeadline();
    }

    void armCloseDeadline()
    {
        if (! closeDeadlineArmed)
        {
            closeDeadlineArmed = true;
            armDeadline();
        }
    }

    /** Drops what waits behind the message being written, which its completion releases. */
    void dropQueuedMessages()
    {
        const auto firstDropped = writing ? std::next (queue.begin()) : queue.begin();
        for (auto it = firstDropped; it != queue.end(); ++it)
            buffered -= it->bytes.size();
        queue.erase (firstDropped, queue.end());
    }

    /** An error text for an end that the user should hear of, or none for a normal end. */
    std::optional<std::string> describeEnd (const boost::beast::error_code& ec) const
    {
        namespace net = boost::asio;
        namespace websocket = boost::beast::websocket;

        if (state() == ConnectionState::closing
            || ec == websocket::error::closed
            || ec == net::error::eof || ec == net::error::connection_reset
            || ec == net::error::connection_aborted || ec == net::error::broken_pipe
            || ec == net::error::operation_aborted || ec == net::ssl::error::stream_truncated)
            return std::nullopt;

        if (ec == boost::beast::error::timeout)
            return "WebSocket connection timed out";

        return "WebSocket connection failed: " + ec.message();
    }

    void finish (std::optional<std::string> error)
    {
        if (finished)
            return;

        finished = true;
        currentState = ConnectionState::closed;
        deadline.cancel();
        resolver.cancel();

        boost::beast::error_code ignored;
        boost::beast::get_lowest_layer (ws).socket().close (ignored);

        dropQueuedMessages();

        if (error)
            channel->deliverError (std::move (*error));
        channel->deliverClosed();
    }

    static constexpr std::size_t readChunkBytes = 65536;
    static constexpr std::size_t largestKeptReadBuffer = 65536;
    static constexpr std::size_t clientWriteBufferBytes = 65536;

    std::shared_ptr<boost::asio::ssl::context> tlsContext;   // outlives ws, which uses it
    boost::beast::websocket::stream<NextLayer> ws;
    const std::shared_ptr<Channel> channel;
    const WebSocketConfiguration configuration;
    boost::asio::ip::tcp::resolver resolver;
    boost::asio::steady_timer deadline;
    WebSocketUrl url;
    HandshakeHandler onHandshake;
    boost::beast::flat_buffer readBuffer;
    std::deque<OutgoingMessage> queue;
    boost::beast::websocket::close_code closeCode = boost::beast::websocket::close_code::normal;
    bool established = false;
    bool writing = false;
    bool closeDeadlineArmed = false;
    bool closeRequested = false;   // on the strand: everything sent before close() is queued
    bool queueDropped = false;     // nothing more is written but the message being written
    bool inputRefused = false;     // what arrives is dropped until the connection ends
    bool closeStarted = false;     // a closing handshake is under way, ours or the peer's
    bool finished = false;
};

} // namespace tonwick::net::impl
