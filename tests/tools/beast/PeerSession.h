/*
 * Implements a test WebSocket connection as a Beast websocket stream over a plain or TLS TCP
 * stream, for the server side (accept) and the plain client side (connect). Each public call posts
 * its work to the shared io_context with a shared_ptr to the session. As a result, the stream and
 * its flags are touched only on the loop thread, while BeastPeerConnection holds what the test
 * reads. Sends go through a queue and are written one at a time, and reads loop until an error.
 * end() closes the socket once, releases pending send counts and records the close code received.
 */
#pragma once

#include "BeastPeerConnection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <type_traits>

namespace tonwick::test
{

using PeerPlainStream = boost::beast::tcp_stream;
using PeerTlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

/** A test peer's connection over a Beast stream, plain or TLS; everything below the public
    calls runs on the peer's thread. */
template <typename NextLayer>
class PeerSession final : public BeastPeerConnection, public std::enable_shared_from_this<PeerSession<NextLayer>>
{
public:
    /** Called once, on the peer's thread, when the handshake has succeeded or failed. */
    using ReadyHandler = std::function<void (std::shared_ptr<PeerSession>, boost::beast::error_code)>;

    template <typename... StreamArguments>
    PeerSession (std::shared_ptr<boost::asio::io_context> contextToKeep, PeerOptions optionsToUse,
                 StreamArguments&&... streamArguments)
        : context (std::move (contextToKeep)),
          ws (std::forward<StreamArguments> (streamArguments)...),
          options (optionsToUse)
    {
        // Each message is sent as a single frame, and incoming messages of up to 64 MiB
        // (64*1024*1024 bytes) are accepted.
        ws.auto_fragment (false);
        ws.read_message_max (64 * 1024 * 1024);
        // Counts each ping as it arrives. Beast answers pings itself while a read is in progress.
        ws.control_callback ([this] (boost::beast::websocket::frame_type kind, boost::beast::string_view) {
            if (kind == boost::beast::websocket::frame_type::ping)
                pingReceived();
        });
    }

    /** Server side: the TLS handshake if any, then the WebSocket handshake. */
    void accept (ReadyHandler handler)
    {
        // ready is set before posting, so the handshake callbacks on the loop thread find it.
        ready = std::move (handler);
        onThread ([] (PeerSession& self) {
            // if constexpr compiles the TLS handshake only for the TLS stream type; a plain stream
            // goes straight to the WebSocket accept.
            if constexpr (std::is_same_v<NextLayer, PeerTlsStream>)
                self.ws.next_layer().async_handshake (boost::asio::ssl::stream_base::server,
                                                      [s = self.shared_from_this()] (boost::beast::error_code ec) {
                                                          if (ec)
                                                              return s->fail (ec);
                                                          // The SNI host name is read from the OpenSSL handle
                                                          // after the TLS handshake. It is null when the
                                                          // client sent none, and serverName then stays empty.
                                                          if (const char* name = SSL_get_servername (
                                                                  s->ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name))
                                                              s->serverNameRequested (name);
                                                          s->ws.async_accept ([s] (boost::beast::error_code e) { s->handshakeDone (e); });
                                                      });
            else
                self.ws.async_accept ([s = self.shared_from_this()] (boost::beast::error_code ec) { s->handshakeDone (ec); });
        });
    }

    /** Client side (plain): connects to the endpoint and shakes hands. */
    void connect (boost::asio::ip::tcp::endpoint endpoint, std::string target, ReadyHandler handler)
    {
        ready = std::move (handler);
        client = true;
        onThread ([endpoint, target] (PeerSession& self) {
            // A receive buffer size must be set before connecting, so the socket is opened here
            // first. Asio's async_connect uses an already open socket as it is.
            if (self.options.receiveBufferBytes > 0)
            {
                auto& socket = boost::beast::get_lowest_layer (self.ws).socket();
                boost::beast::error_code ec;
                socket.open (endpoint.protocol(), ec);
                if (! ec)
                    socket.set_option (boost::asio::socket_base::receive_buffer_size (self.options.receiveBufferBytes), ec);
                if (ec)
                    return self.fail (ec);
            }
            boost::beast::get_lowest_layer (self.ws).async_connect (
                endpoint, [s = self.shared_from_this(), endpoint, target] (boost::beast::error_code ec) {
                    if (ec)
                        return s->fail (ec);
                    const auto host = endpoint.address().to_string() + ":" + std::to_string (endpoint.port());
                    s->ws.async_handshake (host, target, [s] (boost::beast::error_code e) { s->handshakeDone (e); });
                });
        });
    }

    /** After the ready handler: reads unless told not to. */
    void begin()
    {
        if (options.readIncoming)
            readNext();
    }

    void sendText (std::string text) override { queueSend (false, std::move (text)); }
    void sendBinary (std::string bytes) override { queueSend (true, std::move (bytes)); }

    void startReading() override
    {
        onThread ([] (PeerSession& self) {
            // Prevents a second concurrent read, and any read after the session has ended.
            if (! self.reading && ! self.finished)
                self.readNext();
        });
    }

    void close (std::uint16_t code) override
    {
        onThread ([code] (PeerSession& self) {
            // close and sendCloseFrameOnly both set closing, so only the first of them acts.
            if (self.finished || self.closing)
                return;
            self.closing = true;
            // With a control callback installed, Beast 1.74's read re-posts itself on a
            // buffered close frame while holding its read lock; a close started in that gap
            // waits for the lock while the read waits for the close, and neither finishes.
            self.ws.control_callback();
            // Whatever the outcome, end() runs and records the close code Beast received from the
            // other side.
            self.ws.async_close (code, [s = self.shared_from_this()] (boost::beast::error_code) { s->end(); });
        });
    }

    void sendCloseFrameOnly (std::uint16_t code) override
    {
        onThread ([code] (PeerSession& self) {
            if (self.finished || self.closing)
                return;
            self.closing = true;

            // Written beside Beast, which never learns of it: FIN + close, the length, the
            // mask a client must use, then the status code, masked.
            const std::uint8_t mask[4] = { 0x37, 0xfa, 0x21, 0x3d };
            // The status code in network byte order; 1000 gives 0x03 then 0xe8.
            const std::uint8_t status[2] = { static_cast<std::uint8_t> (code >> 8), static_cast<std::uint8_t> (code & 0xff) };
            auto frame = std::make_shared<std::string>();
            frame->push_back ('\x88');
            // The mask bit is set only for a client; the payload length is 2, the status code
            // alone.
            frame->push_back (static_cast<char> ((self.client ? 0x80 : 0x00) | 2));
            if (self.client)
                frame->append (reinterpret_cast<const char*> (mask), 4);
            for (int i = 0; i < 2; ++i)
                frame->push_back (static_cast<char> (self.client ? status[i] ^ mask[i] : status[i]));

            // The completion captures frame, so the buffer lives until the write ends. Writing to
            // next_layer bypasses the websocket stream's own state.
            boost::asio::async_write (self.ws.next_layer(), boost::asio::buffer (*frame),
                                      [frame] (boost::beast::error_code, std::size_t) {});
        });
    }

    void drop() override
    {
        onThread ([] (PeerSession& self) { self.end(); });
    }

    void setMessageHandler (std::function<void (const PeerMessage&)> handler) override
    {
        onThread ([handler] (PeerSession& self) {
            // Installed on the loop thread, so earlier messages reach the handler before any later
            // read's message does. A null handler discards what was queued, and later messages
            // queue again.
            for (const auto& message : self.installHandler (handler))
                if (handler)
                    handler (message);
        });
    }

private:
    template <typename Function>
    void onThread (Function function)
    {
        // The captured shared_ptr keeps the session alive until the posted function has run.
        boost::asio::post (*context, [self = this->shared_from_this(), function] { function (*self); });
    }

    void handshakeDone (boost::beast::error_code ec)
    {
        if (ec)
            return fail (ec);
        // ready is moved out so it runs at most once. A later fail finds it empty and does not
        // report again.
        auto handler = std::move (ready);
        handler (this->shared_from_this(), ec);
    }

    void fail (boost::beast::error_code ec)
    {
        // The session ends before the failure is reported, so the handler sees it closed.
        end();
        if (auto handler = std::move (ready))
            handler (this->shared_from_this(), ec);
    }

    void queueSend (bool binary, std::string data)
    {
        // Counted on the caller's thread before posting, so a waitUntilSent made right after the
        // send already waits for it.
        sendQueued();
        boost::asio::post (*context, [self = this->shared_from_this(), binary, data = std::move (data)]() mutable {
            // A send that arrives after the end, or after a failed write, is released at once
            // instead of being written.
            if (self->finished || self->finishedWriting)
                return self->sendWritten();
            self->outbox.push_back ({ binary, std::move (data) });
            // Only a send into an empty queue starts a write. The rest are chained from each
            // completion, because a websocket stream allows one write at a time.
            if (self->outbox.size() == 1)
                self->writeNext();
        });
    }

    void writeNext()
    {
        // The message type is set on the stream before each write.
        ws.binary (outbox.front().binary);
        ws.async_write (boost::asio::buffer (outbox.front().data),
                        [self = this->shared_from_this()] (boost::beast::error_code ec, std::size_t) {
                            // The finished message is popped and released whether or not its write
                            // failed.
                            self->outbox.pop_front();
                            self->sendWritten();
                            if (ec)
                                return self->writeFailed();
                            if (! self->outbox.empty())
                                self->writeNext();
                        });
    }

    /** A reading session lets its read end it: what the other side sent before it went,
        a close frame among it, is still to be read. */
    void writeFailed()
    {
        // With no read pending, nothing else would end the session, so it ends here.
        if (! reading)
            return end();

        // Releases each message still queued so waitUntilSent can return. finishedWriting then
        // refuses later sends.
        for (std::size_t i = 0; i < outbox.size(); ++i)
            sendWritten();
        outbox.clear();
        finishedWriting = true;
    }

    void readNext()
    {
        reading = true;
        ws.async_read (buffer, [self = this->shared_from_this()] (boost::beast::error_code ec, std::size_t) {
            if (ec)
                return self->end();
            // A message counts as binary unless Beast reports that it was text.
            self->queueMessage ({ ! self->ws.got_text(), boost::beast::buffers_to_string (self->buffer.data()) });
            // The whole buffer is consumed, so each message starts in an empty buffer.
            self->buffer.consume (self->buffer.size());
            self->readNext();
        });
    }

    void end()
    {
        // end can be reached more than once, from drop, a failed read or write, and a close
        // completion; only the first call acts.
        if (finished)
            return;
        finished = true;

        boost::beast::error_code ignored;
        // Closing the socket cancels pending reads and writes. Their handlers then run with an
        // error and reach end() again, which returns early.
        boost::beast::get_lowest_layer (ws).socket().close (ignored);

        // The message being written is released by its completion.
        for (std::size_t i = outbox.empty() ? 0 : 1; i < outbox.size(); ++i)
            sendWritten();
        // Only the front message is kept, because its write completion still pops and releases it.
        if (! outbox.empty())
            outbox.erase (std::next (outbox.begin()), outbox.end());

        // reason() holds the close frame the other side sent. close_code::none means none arrived,
        // so the close code stays empty.
        const auto code = ws.reason().code;
        ended (code == boost::beast::websocket::close_code::none ? std::nullopt
                                                                 : std::optional<std::uint16_t> (code));
    }

    struct Outgoing
    {
        bool binary;
        std::string data;
    };

    // Keeps the io_context alive as long as the stream, even after the event loop object is gone.
    std::shared_ptr<boost::asio::io_context> context;   // outlives the stream
    boost::beast::websocket::stream<NextLayer> ws;
    const PeerOptions options;
    ReadyHandler ready;
    boost::beast::flat_buffer buffer;
    std::deque<Outgoing> outbox;
    // client makes sendCloseFrameOnly mask its frame. reading becomes true at the first read and
    // is never reset. finishedWriting refuses sends after a failed write on a reading session.
    // finished marks that end has run.
    bool client = false;
    bool reading = false;
    bool closing = false;
    bool finishedWriting = false;
    bool finished = false;
};

} // namespace tonwick::test
