#include "RelayConnection.h"

namespace tonwick::test
{

RelayConnection::RelayConnection (std::shared_ptr<boost::asio::io_context> contextToKeep,
                                  std::shared_ptr<boost::asio::ssl::context> tlsToUse,
                                  boost::asio::ip::tcp::socket socket, std::size_t number, Handlers handlersToUse)
    : context (std::move (contextToKeep)),
      tls (std::move (tlsToUse)),
      ws (std::move (socket), *tls),
      connectionNumber (number),
      handlers (std::move (handlersToUse))
{
    // Each message is written as a single frame, and the 64 MiB read limit lets large test
    // messages arrive whole.
    ws.auto_fragment (false);
    ws.read_message_max (64 * 1024 * 1024);
}

void RelayConnection::start (bool reading)
{
    // Stored before the handshake starts, so that the readNext called from handshakeDone honours
    // it.
    readingAllowed = reading;
    ws.next_layer().async_handshake (boost::asio::ssl::stream_base::server,
                                     [self = shared_from_this()] (boost::beast::error_code ec) {
                                         if (ec)
                                             return self->handshakeDone (ec);
                                         // The WebSocket accept runs only after TLS has succeeded;
                                         // either outcome ends in handshakeDone.
                                         self->ws.async_accept ([self] (boost::beast::error_code e) { self->handshakeDone (e); });
                                     });
}

void RelayConnection::handshakeDone (boost::beast::error_code ec)
{
    if (ec)
    {
        // Setting finished first turns a later end into a no-op, so a failed handshake is reported
        // through handshakeFailed and never through ended.
        finished = true;
        boost::beast::error_code ignored;
        boost::beast::get_lowest_layer (ws).socket().close (ignored);
        handlers.handshakeFailed (*this);
        return;
    }

    open = true;
    // The handler may already have dropped or closed this connection, so finished is checked again
    // before the first read starts.
    handlers.established (shared_from_this());
    if (! finished)
        readNext();
}

void RelayConnection::readNext()
{
    if (! readingAllowed || readPending || ! open || finished)
        return;

    readPending = true;
    ws.async_read (buffer, [self = shared_from_this()] (boost::beast::error_code ec, std::size_t) {
        // Cleared before anything else so that the readNext at the end of this handler can start
        // the next read.
        self->readPending = false;
        if (ec)
            return self->end();

        ++self->received;
        // got_text describes the message just read, so binary is its negation; the buffer is
        // emptied before the handler runs so that the next read starts clean.
        PeerMessage message { ! self->ws.got_text(), boost::beast::buffers_to_string (self->buffer.data()) };
        self->buffer.consume (self->buffer.size());
        self->handlers.received (*self, std::move (message));
        self->readNext();
    });
}

void RelayConnection::setReading (bool reading)
{
    readingAllowed = reading;
    readNext();
}

void RelayConnection::send (PeerMessage message)
{
    if (! open || finished || closeRequested)
        return;

    outbox.push_back (std::move (message));
    // A write starts only when the queue was empty; otherwise the completion of the running write
    // picks up this message.
    if (outbox.size() == 1)
        writeNext();
}

void RelayConnection::writeNext()
{
    ws.binary (outbox.front().binary);
    ws.async_write (boost::asio::buffer (outbox.front().data),
                    [self = shared_from_this()] (boost::beast::error_code ec, std::size_t) {
                        // The front is popped only after its write completes, because the buffer
                        // given to async_write points into it.
                        self->outbox.pop_front();
                        if (ec)
                            return self->end();
                        if (! self->outbox.empty())
                            return self->writeNext();
                        if (self->closeRequested)
                            self->closeWhenWritten();
                    });
}

void RelayConnection::close (std::uint16_t code)
{
    if (! open || finished || closeRequested)
        return;

    closeRequested = true;
    closeCode = code;
    // With writes still queued, writeNext calls closeWhenWritten after the last of them completes.
    if (outbox.empty())
        closeWhenWritten();
}

void RelayConnection::resetWhenWritten()
{
    if (! open || finished || closeRequested)
        return;

    closeRequested = true;
    resetRequested = true;
    if (outbox.empty())
        closeWhenWritten();
}

void RelayConnection::closeWhenWritten()
{
    if (closing || finished)
        return;

    if (resetRequested)
    {
        // Without lingering, closing the socket sends a reset instead of a FIN.
        boost::beast::error_code ignored;
        boost::beast::get_lowest_layer (ws).socket().set_option (boost::asio::socket_base::linger (true, 0), ignored);
        // end then closes the socket, and with zero linger that close sends the reset.
        return end();
    }

    // Prevents a second async_close; the close completion ends the connection whatever its error.
    closing = true;
    ws.async_close (closeCode, [self = shared_from_this()] (boost::beast::error_code) { self->end(); });
}

void RelayConnection::drop()
{
    if (! open)
    {
        // Still shaking hands: closing the socket makes the handshake fail.
        boost::beast::error_code ignored;
        boost::beast::get_lowest_layer (ws).socket().close (ignored);
        return;
    }
    end();
}

void RelayConnection::end()
{
    if (finished)
        return;
    // Set first, so that the pending reads and writes that also fail into end report ended only
    // once.
    finished = true;

    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer (ws).socket().close (ignored);
    handlers.ended (*this);
}

} // namespace tonwick::test
