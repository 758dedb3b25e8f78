// Peers that break the rules of a well-behaved one: one that never reads what it is sent,
// one whose close stalls halfway, one that sends an oversized message while it is still
// being written to. Each runs against both sides of the layer where both can meet it.
#include "SocketEventLog.h"

#include "BeastTestClient.h"
#include "BeastTestServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <stdexcept>

namespace tonwick::net::test
{
namespace
{

using tonwick::test::BeastPeerConnection;
using tonwick::test::BeastTestClient;
using tonwick::test::BeastTestServer;
using tonwick::test::PeerOptions;
using namespace std::chrono_literals;

enum class Side
{
    server,   // the layer accepted the connection from a Beast client
    client    // the layer connected to a Beast server
};

const char* nameOf (Side side)
{
    return side == Side::server ? "accepted socket" : "client socket";
}

/** One connection between the layer and a Beast peer, the layer's end on either side. */
class Connection
{
public:
    Connection (Side side, const WebSocketConfiguration& configuration, PeerOptions peerOptions)
    {
        if (side == Side::server)
            acceptFrom (configuration, peerOptions);
        else
            connectTo (configuration, peerOptions);

        if (socket == nullptr || peer == nullptr || ! log->waitForOpen())
            throw std::runtime_error ("no connection");
    }

    // The peers go last: destroying the socket first lets it close against a live peer.
    std::unique_ptr<BeastTestClient> clients;
    std::unique_ptr<BeastTestServer> peerServer;
    std::unique_ptr<WebSocketServer> server;
    std::shared_ptr<BeastPeerConnection> peer;
    std::shared_ptr<WebSocket> socket;
    std::shared_ptr<SocketEventLog> log;

private:
    void acceptFrom (const WebSocketConfiguration& configuration, PeerOptions peerOptions)
    {
        WebSocketServerConfiguration serverConfiguration;
        serverConfiguration.connectionTimeout = configuration.connectionTimeout;
        serverConfiguration.maxMessageSize = configuration.maxMessageSize;
        serverConfiguration.maxBufferedAmount = configuration.maxBufferedAmount;
        server = std::make_unique<WebSocketServer> (serverConfiguration);

        std::mutex mutex;
        std::condition_variable accepted;
        server->onClient ([&, testThread = std::this_thread::get_id()] (std::shared_ptr<WebSocket> s) {
            auto attached = SocketEventLog::attach (*s, true, testThread);
            std::lock_guard<std::mutex> lock (mutex);
            socket = std::move (s);
            log = std::move (attached);
            accepted.notify_all();
        });

        clients = std::make_unique<BeastTestClient>();
        peer = clients->connect (server->port(), "/", peerOptions);

        std::unique_lock<std::mutex> lock (mutex);
        accepted.wait_for (lock, eventTimeout, [&] { return socket != nullptr; });
        lock.unlock();
        server->stop();
    }

    void connectTo (const WebSocketConfiguration& configuration, PeerOptions peerOptions)
    {
        BeastTestServer::Options options;
        options.peer = peerOptions;
        peerServer = std::make_unique<BeastTestServer> (options);
        socket = std::make_shared<WebSocket> (configuration);
        log = SocketEventLog::attach (*socket);
        socket->open (peerServer->url ("/ws"));
        peer = peerServer->waitForConnection();
    }
};

/** Keeps a socket's strand busy inside its message callback until released (at the latest
    when it goes), so that what is sent meanwhile waits there, in order, unwritten. */
class StrandHold
{
public:
    explicit StrandHold (Connection& connection) : released (release.get_future().share())
    {
        connection.socket->onMessage ([this, released = released] (Message) {
            entered.set_value();
            released.wait();
        });
        connection.peer->sendText ("hold");
    }

    ~StrandHold() { letGo(); }

    bool waitUntilHeld() { return enteredFuture.wait_for (eventTimeout) == std::future_status::ready; }

    void letGo()
    {
        if (! letGone)
            release.set_value();
        letGone = true;
    }

private:
    std::promise<void> entered;
    std::future<void> enteredFuture = entered.get_future();
    std::promise<void> release;
    std::shared_future<void> released;
    bool letGone = false;
};

/** Message `index` of `size` bytes, its number first so that the reader can check the order. */
std::string numbered (int index, std::size_t size)
{
    std::string text (size, 'm');
    char number[16];
    std::snprintf (number, sizeof (number), "%08d", index);
    text.replace (0, 8, number);
    return text;
}

TEST (WebSocketUnrulyPeer, APeerThatNeverReadsIsClosedWithPolicyViolationOnceItsBoundIsPassed)
{
    struct Case
    {
        Side side;
        std::size_t bound;
    };
    for (const auto& c : { Case { Side::server, defaultMaxBufferedAmount }, Case { Side::client, 300000 } })
    {
        SCOPED_TRACE (nameOf (c.side));
        WebSocketConfiguration configuration;
        configuration.maxBufferedAmount = c.bound;
        Connection connection (c.side, configuration, PeerOptions { false });
        auto& socket = *connection.socket;

        // Texts and binaries alike count. Nothing is written while the strand is held, so
        // the bound alone decides how many are taken, and all but the first of them still
        // wait when the bound is passed, however fast the kernel would have taken them.
        constexpr std::size_t messageSize = 65536;
        StrandHold hold (connection);
        ASSERT_TRUE (hold.waitUntilHeld());
        int accepted = 0;
        std::string refusal;
        for (; accepted < 1000; ++accepted)
        {
            const auto message = numbered (accepted, messageSize);
            try
            {
                if (accepted % 2 == 0)
                    socket.send (message);
                else
                    socket.send (reinterpret_cast<const std::uint8_t*> (message.data()), message.size());
            }
            catch (const std::runtime_error& e)
            {
                refusal = e.what();
                break;
            }
            ASSERT_LE (socket.bufferedAmount(), c.bound) << "after message " << accepted;
        }

        EXPECT_EQ (refusal, bufferOverflowError);
        EXPECT_EQ (accepted, static_cast<int> (c.bound / messageSize));
        EXPECT_FALSE (socket.isOpen());
        EXPECT_THROW (socket.send ("after the bound"), std::runtime_error);
        hold.letGo();
        connection.log->attachMessages (socket);
        ASSERT_TRUE (connection.log->waitForError());

        // The connection is being failed: what the peer sends now is not delivered.
        connection.peer->sendText ("too late");
        ASSERT_TRUE (connection.peer->waitUntilSent());

        // Read at last, the connection gives the message that was being written, whole,
        // then its close status.
        connection.peer->startReading();
        ASSERT_TRUE (connection.peer->waitUntilClosed());
        EXPECT_EQ (connection.peer->closeCodeReceived(), 1008);
        int received = 0;
        while (auto message = connection.peer->nextMessage (0ms))
        {
            ASSERT_EQ (message->data, numbered (received, messageSize));
            EXPECT_EQ (message->binary, received % 2 == 1);
            ++received;
        }
        EXPECT_EQ (received, 1) << "what waited behind the message being written went out";
        ASSERT_TRUE (connection.log->waitForClosed());
        EXPECT_EQ (connection.log->errors(), std::vector<std::string> { bufferOverflowError });
        EXPECT_TRUE (connection.log->messages().empty());
        EXPECT_EQ (socket.bufferedAmount(), 0u);
    }
}

TEST (WebSocketUnrulyPeer, AMessageThatFillsTheBoundGoesOutAndOneByteMoreCloses)
{
    WebSocketConfiguration configuration;
    configuration.maxBufferedAmount = 300000;
    Connection connection (Side::client, configuration, {});

    const std::string largest (300000, 'L');
    connection.socket->send (largest);
    const auto message = connection.peer->nextMessage();
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (message->data.size(), largest.size());
    EXPECT_TRUE (eventually ([&] { return connection.socket->bufferedAmount() == 0; }));

    EXPECT_THROW (connection.socket->send (std::string (300001, 'X')), std::runtime_error);
    EXPECT_FALSE (connection.socket->isOpen());
    ASSERT_TRUE (connection.peer->waitUntilClosed());
    EXPECT_EQ (connection.peer->closeCodeReceived(), 1008);
}

TEST (WebSocketUnrulyPeer, APeerWhoseCloseStallsIsGoneWithinTheCloseDeadline)
{
    // The peer sends its close frame, then neither reads the answer nor ends the TCP
    // connection. Without pings on the client side, nothing but the deadline ends it.
    constexpr auto deadline = 500ms;
    for (const auto side : { Side::server, Side::client })
    {
        SCOPED_TRACE (nameOf (side));
        WebSocketConfiguration configuration;
        configuration.connectionTimeout = deadline;
        configuration.pingInterval = 0ms;
        Connection connection (side, configuration, PeerOptions { false });

        connection.peer->sendCloseFrameOnly (1001);
        EXPECT_TRUE (eventually ([&] { return ! connection.socket->isOpen(); }, 5s)) << "still open during the close";
        EXPECT_THROW (connection.socket->send ("during the close"), std::runtime_error);

        EXPECT_TRUE (eventually ([&] { return connection.log->closes() == 1; }, deadline + 4500ms))
            << "the close outlived its deadline";
        EXPECT_TRUE (connection.socket->isClosed());
        EXPECT_TRUE (connection.log->errors().empty());
    }
}

TEST (WebSocketUnrulyPeer, OversizedMessageDuringALargeWriteClosesWith1009AfterTheWrite)
{
    // The peer sends an oversized message before it reads anything, while the layer is
    // writing a message larger than the network buffers hold. The layer reads and drops
    // the oversized one to its end, so the peer can finish sending and turn to reading; it
    // then gets the large message whole and 1009 after it.
    WebSocketConfiguration configuration;
    configuration.maxBufferedAmount = 0;
    Connection connection (Side::server, configuration, PeerOptions { false, 65536 });

    std::string large (16 * 1024 * 1024, 'w');
    large.replace (0, 5, "first");
    large.replace (large.size() - 4, 4, "last");
    connection.socket->send (large);
    connection.peer->sendBinary (std::string (16 * 1024 * 1024, 'o'));

    EXPECT_TRUE (connection.peer->waitUntilSent()) << "the oversized message was not read to its end";
    EXPECT_FALSE (connection.socket->isOpen());

    connection.peer->startReading();
    const auto received = connection.peer->nextMessage();
    ASSERT_TRUE (received.has_value());
    EXPECT_EQ (received->data.size(), large.size());
    EXPECT_TRUE (received->data == large);
    ASSERT_TRUE (connection.peer->waitUntilClosed());
    EXPECT_EQ (connection.peer->closeCodeReceived(), 1009);
    ASSERT_TRUE (connection.log->waitForClosed());
    EXPECT_TRUE (connection.log->messages().empty());
    EXPECT_TRUE (connection.log->errors().empty());
}

} // namespace
} // namespace tonwick::net::test
