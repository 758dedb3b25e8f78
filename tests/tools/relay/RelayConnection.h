#pragma once

#include "BeastPeerConnection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace tonwick::test
{

/** One wss:// connection of the test relay, written directly on Beast: the TLS handshake,
    the WebSocket handshake, then one message read at a time. Everything here runs on the
    relay's thread; the relay calls it from there only. */
class RelayConnection : public std::enable_shared_from_this<RelayConnection>
{
public:
    /** What the connection reports, on the relay's thread. */
    struct Handlers
    {
        std::function<void (const std::shared_ptr<RelayConnection>&)> established;
        std::function<void (RelayConnection&)> handshakeFailed;
        std::function<void (RelayConnection&, PeerMessage)> received;
        std::function<void (RelayConnection&)> ended;
    };

    RelayConnection (std::shared_ptr<boost::asio::io_context> context, std::shared_ptr<boost::asio::ssl::context> tls,
                     boost::asio::ip::tcp::socket socket, std::size_t number, Handlers handlers);

    /** Shakes hands; once established, reads while reading is allowed. */
    void start (bool reading);

    /** 1 for the first connection that the relay accepted, and so on. */
    std::size_t number() const { return connectionNumber; }

    /** Messages received so far. */
    std::size_t receivedCount() const { return received; }

    bool hasEnded() const { return finished; }

    void send (PeerMessage message);

    /** Off: no new read is started (one already under way still delivers its message), so
        the peer's data piles up in the network buffers. On: reads again. */
    void setReading (bool reading);

    /** The closing handshake with this code, after what is queued has been written. */
    void close (std::uint16_t code);

    /** Closes the TCP connection at once, without a closing handshake. */
    void drop();

    /** Resets the TCP connection (no closing handshake) once what is queued has been written. */
    void resetWhenWritten();

private:
    void handshakeDone (boost::beast::error_code ec);
    void readNext();
    void writeNext();
    void closeWhenWritten();
    void end();

    std::shared_ptr<boost::asio::io_context> context;   // outlives the stream
    std::shared_ptr<boost::asio::ssl::context> tls;
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws;
    const std::size_t connectionNumber;
    Handlers handlers;

    boost::beast::flat_buffer buffer;
    std::deque<PeerMessage> outbox;
    std::size_t received = 0;
    std::uint16_t closeCode = 1000;
    bool open = false, readingAllowed = true, readPending = false;
    bool closeRequested = false, resetRequested = false, closing = false, finished = false;
};

} // namespace tonwick::test
