/*
 * Tests the WebSocket client end to end against a Beast test server. It covers text and binary in
 * both directions, state queries and misuse errors, and URL checks. It also covers back-pressure
 * through bufferedAmount, close ordering, the message size limit, messages that arrive before
 * onMessage, exceptions thrown by callbacks, pings and failed connects. ConnectedClient builds the
 * usual server, socket and event log and waits until both ends see the connection. LoopbackSocket
 * supplies a local port that either refuses or listens without answering, for the failure cases.
 */
#include "MalformedUrls.h"
#include "SocketEventLog.h"

#include "BeastTestServer.h"
#include "LoopbackSocket.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tonwick::net::test
{
namespace
{

using tonwick::test::BeastPeerConnection;
using tonwick::test::BeastTestServer;
using tonwick::test::LoopbackSocket;

/** A layer client connected to a Beast server. */
struct ConnectedClient
{
    // Members are built in declaration order, so the server exists before the socket and outlives
    // it. The log is attached before open() so the open event is not missed. Throwing makes a
    // setup that could not connect fail at once rather than hang later.
    explicit ConnectedClient (BeastTestServer::Options options = {}, WebSocketConfiguration configuration = {})
        : server (std::move (options)),
          socket (std::make_shared<WebSocket> (configuration)),
          log (SocketEventLog::attach (*socket))
    {
        socket->open (server.url ("/ws"));
        peer = server.waitForConnection();
        if (peer == nullptr || ! log->waitForOpen())
            throw std::runtime_error ("the client did not connect");
    }

    BeastTestServer server;
    std::shared_ptr<WebSocket> socket;
    std::shared_ptr<SocketEventLog> log;
    std::shared_ptr<BeastPeerConnection> peer;
};

TEST (WebSocketClient, TextAndBinaryTravelBothWays)
{
    ConnectedClient client;
    EXPECT_TRUE (client.socket->isOpen());
    EXPECT_FALSE (client.socket->isClosed());

    // Five sends cover each overload: a C string, a pointer with a length, a Binary, a shared
    // Binary and an empty string. The peer must get them in that order with the right text or
    // binary flag.
    const std::uint8_t raw[] = { 0, 1, 254, 255 };
    client.socket->send ("hello");
    client.socket->send (raw, sizeof (raw));
    client.socket->send (bytes ({ 7, 0, 7 }));
    client.socket->send (std::make_shared<const Binary> (bytes ({ 9 })));
    client.socket->send (std::string());

    // The empty string still goes out, as a text message with no data.
    const std::vector<std::pair<bool, std::string>> expected {
        { false, "hello" }, { true, std::string ("\x00\x01\xfe\xff", 4) }, { true, std::string ("\x07\x00\x07", 3) },
        { true, "\x09" }, { false, "" }
    };
    for (const auto& [binary, data] : expected)
    {
        const auto received = client.peer->nextMessage();
        ASSERT_TRUE (received.has_value());
        EXPECT_EQ (received->binary, binary);
        EXPECT_EQ (received->data, data);
    }

    client.peer->sendText ("from the peer");
    client.peer->sendBinary (std::string ("\x00\xff", 2));

    auto text = client.log->nextMessage();
    ASSERT_TRUE (text.has_value());
    EXPECT_EQ (std::get<std::string> (*text), "from the peer");

    auto binary = client.log->nextMessage();
    ASSERT_TRUE (binary.has_value());
    // A binary frame arrives as Binary with bytes 0 and 255 intact.
    EXPECT_EQ (std::get<Binary> (*binary), bytes ({ 0, 255 }));

    EXPECT_TRUE (client.log->errors().empty());
    EXPECT_FALSE (client.log->sawOverlap());
    EXPECT_FALSE (client.log->sawCallerThread());
}

TEST (WebSocketClient, SendThrowsUnlessOpenAndOpenWorksOnce)
{
    BeastTestServer server;
    WebSocket socket;
    EXPECT_TRUE (socket.isClosed());
    EXPECT_FALSE (socket.isOpen());
    EXPECT_EQ (socket.bufferedAmount(), 0u);
    // Before open, send throws runtime_error, and a fresh socket reports closed with 0 bytes
    // buffered.
    EXPECT_THROW (socket.send ("early"), std::runtime_error);
    EXPECT_THROW (socket.send (bytes ({ 1 })), std::runtime_error);
    socket.close();   // nothing to close: no effect

    auto log = SocketEventLog::attach (socket);
    socket.open (server.url());
    // A second open while the first is under way throws logic_error.
    EXPECT_THROW (socket.open (server.url()), std::logic_error);
    ASSERT_TRUE (log->waitForOpen());

    socket.close();
    // isOpen is false as soon as close() returns, before onClosed has run; send throws from then
    // on.
    EXPECT_FALSE (socket.isOpen());
    EXPECT_THROW (socket.send ("late"), std::runtime_error);
    ASSERT_TRUE (log->waitForClosed());
    EXPECT_THROW (socket.send ("later"), std::runtime_error);
}

TEST (WebSocketClient, MalformedUrlsThrowAndLeaveTheSocketUsable)
{
    BeastTestServer server;
    WebSocket socket;
    for (const auto& c : malformedUrls)
    {
        SCOPED_TRACE (c.fault);
        EXPECT_THROW (socket.open (c.url), std::invalid_argument);
        // Each rejection leaves the socket closed, and the same socket then opens to the real
        // server.
        EXPECT_TRUE (socket.isClosed());
    }

    auto log = SocketEventLog::attach (socket);
    socket.open (server.url());
    EXPECT_TRUE (log->waitForOpen());
}

TEST (WebSocketClient, BufferedAmountGrowsAgainstPeerThatDoesNotRead)
{
    BeastTestServer::Options options;
    options.peer.readIncoming = false;
    ConnectedClient client (options);

    constexpr std::size_t messageSize = 64 * 1024;
    constexpr std::size_t enough = defaultMaxBufferedAmount / 2;
    std::size_t sent = 0;
    // Sends 64 KiB messages until more than half of defaultMaxBufferedAmount is waiting. The cap
    // of 2048 sends (128 MiB) stops the loop if the count never grows.
    while (client.socket->bufferedAmount() <= enough && sent < 2048)
    {
        client.socket->send (Binary (messageSize, std::byte { 0x5a }));
        ++sent;
    }
    EXPECT_GT (client.socket->bufferedAmount(), enough);
    // What is waiting can never exceed what was sent.
    EXPECT_LE (client.socket->bufferedAmount(), sent * messageSize);

    // Once the peer reads, every message must arrive whole and the waiting count must fall back to
    // 0.
    client.peer->startReading();
    for (std::size_t i = 0; i < sent; ++i)
    {
        const auto message = client.peer->nextMessage();
        ASSERT_TRUE (message.has_value()) << "message " << i;
        ASSERT_EQ (message->data.size(), messageSize);
    }
    EXPECT_TRUE (eventually ([&] { return client.socket->bufferedAmount() == 0; }));
}

TEST (WebSocketClient, CloseFromTheClientIsAsynchronousAndIdempotent)
{
    ConnectedClient client;
    client.socket->send ("last words");
    client.socket->close();
    // The second close has no further effect.
    client.socket->close();

    EXPECT_FALSE (client.socket->isOpen());
    ASSERT_TRUE (client.log->waitForClosed());
    EXPECT_TRUE (client.socket->isClosed());

    const auto lastWords = client.peer->nextMessage();
    ASSERT_TRUE (lastWords.has_value());
    EXPECT_EQ (lastWords->data, "last words");
    ASSERT_TRUE (client.peer->waitUntilClosed());
    EXPECT_EQ (client.peer->closeCodeReceived(), 1000);

    // A third close after onClosed must not fire onClosed again, so the count stays at 1.
    client.socket->close();
    EXPECT_TRUE (eventually ([&] { return client.log->closes() == 1; }));
    EXPECT_EQ (client.log->closes(), 1);
    EXPECT_TRUE (client.log->errors().empty());
    EXPECT_FALSE (client.log->sawCallerThread());
}

TEST (WebSocketClient, EverythingSentBeforeCloseGoesOutFirst)
{
    // A send just before close() may still wait to be queued while an earlier write
    // completes; the close must not overtake it. Racy by nature, so many rounds.
    BeastTestServer server;
    for (int round = 0; round < 500; ++round)
    {
        auto socket = std::make_shared<WebSocket>();
        auto log = SocketEventLog::attach (*socket);
        socket->open (server.url ("/ws"));
        auto peer = server.waitForConnection();
        ASSERT_TRUE (peer != nullptr && log->waitForOpen());

        for (int i = 0; i < 8; ++i)
            socket->send (std::to_string (i));
        // close() comes straight after the eighth send, and all eight must still reach the peer in
        // order before the close.
        socket->close();

        for (int i = 0; i < 8; ++i)
        {
            const auto received = peer->nextMessage();
            ASSERT_TRUE (received.has_value()) << "round " << round << ": message " << i << " was lost";
            ASSERT_EQ (received->data, std::to_string (i));
        }
        ASSERT_TRUE (peer->waitUntilClosed());
    }
}

TEST (WebSocketClient, PeerEndingTheConnectionClosesTheSocket)
{
    for (const bool handshake : { true, false })
    {
        SCOPED_TRACE (handshake ? "closing handshake" : "dropped TCP connection");
        ConnectedClient client;
        // Both a close handshake with status 4000 and a dropped TCP connection must end in
        // onClosed with no error reported. Send throws afterwards.
        if (handshake)
            client.peer->close (4000);
        else
            client.peer->drop();

        ASSERT_TRUE (client.log->waitForClosed());
        EXPECT_TRUE (client.socket->isClosed());
        EXPECT_TRUE (client.log->errors().empty());
        EXPECT_THROW (client.socket->send ("gone"), std::runtime_error);
    }
}

TEST (WebSocketClient, OversizedMessageClosesWithStatus1009)
{
    ConnectedClient client;
    // 262144 bytes is still delivered. One byte more makes the client close with status 1009 and
    // never deliver it, so only one message is logged.
    client.peer->sendBinary (std::string (262144, 'a'));
    const auto largest = client.log->nextMessage();
    ASSERT_TRUE (largest.has_value());
    EXPECT_EQ (std::get<Binary> (*largest).size(), 262144u);

    client.peer->sendBinary (std::string (262145, 'b'));
    ASSERT_TRUE (client.peer->waitUntilClosed());
    EXPECT_EQ (client.peer->closeCodeReceived(), 1009);
    ASSERT_TRUE (client.log->waitForClosed());
    EXPECT_EQ (client.log->messages().size(), 1u);
}

TEST (WebSocketClient, MessagesBeforeOnMessageAreDeliveredInOrder)
{
    BeastTestServer server;
    WebSocket socket;
    // `false` leaves onMessage unset, so the first 200 messages arrive with no handler installed.
    auto log = SocketEventLog::attach (socket, false);
    socket.open (server.url());
    auto peer = server.waitForConnection();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (log->waitForOpen());

    constexpr int count = 400;
    for (int i = 0; i < count / 2; ++i)
        peer->sendText (std::to_string (i));
    ASSERT_TRUE (peer->waitUntilSent());
    std::this_thread::sleep_for (std::chrono::milliseconds (100));   // lets the layer read them first

    // The second half arrives while onMessage is being installed.
    std::thread sender ([&] {
        for (int i = count / 2; i < count; ++i)
            peer->sendText (std::to_string (i));
    });
    // The handler is installed while the second half streams in. All 400 must still come once each
    // and in send order, with no overlapping callbacks.
    log->attachMessages (socket);
    sender.join();

    ASSERT_TRUE (log->waitForMessages (count));
    const auto messages = log->messages();
    ASSERT_EQ (messages.size(), static_cast<std::size_t> (count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ (textOf (messages[static_cast<std::size_t> (i)]), std::to_string (i));
    EXPECT_FALSE (log->sawOverlap());
    EXPECT_FALSE (log->sawCallerThread());
}

TEST (WebSocketClient, ExceptionsEscapingCallbacksAreDropped)
{
    BeastTestServer server;
    WebSocket socket;
    std::atomic<int> opens { 0 }, messages { 0 }, closes { 0 };
    // Each callback throws, each time a different kind of value. Delivery must go on for all three
    // messages, send must still work, and onClosed must still run.
    socket.onOpen ([&] { ++opens; throw std::runtime_error ("open"); });
    socket.onMessage ([&] (Message) { ++messages; throw 42; });
    socket.onClosed ([&] { ++closes; throw std::logic_error ("closed"); });
    socket.open (server.url());

    auto peer = server.waitForConnection();
    ASSERT_NE (peer, nullptr);
    for (int i = 0; i < 3; ++i)
        peer->sendText ("boom");
    ASSERT_TRUE (eventually ([&] { return messages == 3; }));
    EXPECT_EQ (opens, 1);

    // The socket still works both ways after the throws.
    socket.send ("still here");
    const auto reply = peer->nextMessage();
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->data, "still here");

    socket.close();
    EXPECT_TRUE (eventually ([&] { return closes == 1; }));
}

TEST (WebSocketClient, PingsAnIdlePeerAndGivesUpOnOneThatNeverAnswers)
{
    // Each answer must come within one interval: on a busy machine that takes a while, and
    // a late one would end the connection to a peer that does answer.
    WebSocketConfiguration patient;
    patient.pingInterval = std::chrono::milliseconds (500);
    ConnectedClient answering ({}, patient);
    // At least three pings reaching the peer with the socket still open shows that answered pings
    // keep the connection.
    EXPECT_TRUE (eventually ([&] { return answering.peer->pingsReceived() >= 3; }));
    EXPECT_TRUE (answering.socket->isOpen());
    EXPECT_EQ (answering.log->closes(), 0);

    WebSocketConfiguration configuration;
    configuration.pingInterval = std::chrono::milliseconds (50);
    BeastTestServer::Options silent;
    // This peer reads nothing, so it never answers pings. With a 50 ms interval the client reports
    // a single error containing "timed out" and closes.
    silent.peer.readIncoming = false;
    ConnectedClient unanswered (silent, configuration);
    ASSERT_TRUE (unanswered.log->waitForClosed());
    ASSERT_EQ (unanswered.log->errors().size(), 1u);
    EXPECT_NE (unanswered.log->errors().front().find ("timed out"), std::string::npos);
}

TEST (WebSocketClient, FailedConnectionsReportAnErrorAndClose)
{
    struct Case
    {
        const char* name;
        bool listens;
    };
    // With "refused", nothing listens on the port. With "never answered", a listener accepts but
    // the handshake never completes, so the 300 ms connectionTimeout ends it. Either way there
    // must be one non-empty error, no open, then onClosed.
    for (const auto& c : { Case { "refused", false }, Case { "never answered", true } })
    {
        SCOPED_TRACE (c.name);
        LoopbackSocket target (c.listens);

        WebSocketConfiguration configuration;
        configuration.connectionTimeout = std::chrono::milliseconds (300);
        WebSocket socket (configuration);
        auto log = SocketEventLog::attach (socket);
        socket.open ("ws://127.0.0.1:" + std::to_string (target.port()) + "/");

        ASSERT_TRUE (log->waitForClosed());
        EXPECT_EQ (log->opens(), 0);
        ASSERT_EQ (log->errors().size(), 1u);
        EXPECT_FALSE (log->errors().front().empty());
        EXPECT_TRUE (socket.isClosed());
    }
}

TEST (WebSocketClient, CloseWhileConnectingEndsWithoutOpenOrError)
{
    LoopbackSocket silent (true);
    WebSocket socket;
    auto log = SocketEventLog::attach (socket);
    socket.open ("ws://127.0.0.1:" + std::to_string (silent.port()) + "/");
    // close() while the connect is still pending against a silent listener. onClosed must come
    // with neither onOpen nor an error.
    socket.close();

    ASSERT_TRUE (log->waitForClosed());
    EXPECT_EQ (log->opens(), 0);
    EXPECT_TRUE (log->errors().empty());
    EXPECT_TRUE (socket.isClosed());
}

} // namespace
} // namespace tonwick::net::test
