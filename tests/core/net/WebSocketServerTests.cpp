/*
 * Exercises WebSocketServer end to end against Beast clients: accepting, messages both ways,
 * closing from either side, refusing connections without a client callback, a port already in use,
 * stop, the message size limit, messages read before onMessage is set, and one buffer sent to many
 * clients. AcceptedSockets installs the client callback and attaches a SocketEventLog to each
 * socket inside it, so no event after the hand-over can be missed. wait(index) blocks until the
 * n-th socket has arrived or eventTimeout passes, and throws on timeout.
 */
#include "SocketEventLog.h"

#include "BeastTestClient.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace tonwick::net::test
{
namespace
{

using tonwick::test::BeastPeerConnection;
using tonwick::test::BeastTestClient;

/** Keeps what a server hands over, with a log attached before the callback returns. */
class AcceptedSockets
{
public:
    // Passed to SocketEventLog::attach; the test that sets it false attaches the message handler
    // later with attachMessages.
    explicit AcceptedSockets (bool withMessages = true) : messages (withMessages) {}

    void install (WebSocketServer& server)
    {
        server.onClient ([this] (std::shared_ptr<WebSocket> socket) {
            // Given the test thread's id so the log can report a callback that ran on that thread,
            // as sawCallerThread checks.
            auto log = SocketEventLog::attach (*socket, messages, testThread);
            const bool open = socket->isOpen();
            std::lock_guard<std::mutex> lock (mutex);
            // Starts true and stays true only while every socket reports isOpen inside its
            // hand-over; one false sticks for good.
            openWhenHandedOver = openWhenHandedOver && open;
            entries.push_back ({ std::move (socket), std::move (log) });
            changed.notify_all();
        });
    }

    struct Entry
    {
        std::shared_ptr<WebSocket> socket;
        std::shared_ptr<SocketEventLog> log;
    };

    /** The n-th accepted socket (from 0), waiting for it. */
    Entry wait (std::size_t index)
    {
        std::unique_lock<std::mutex> lock (mutex);
        // Throwing instead of returning keeps a missing connection from indexing past the end of
        // entries.
        if (! changed.wait_for (lock, eventTimeout, [&] { return entries.size() > index; }))
            throw std::runtime_error ("no socket accepted");
        // Returns a copy holding shared pointers, usable after the lock is released and even after
        // clear.
        return entries[index];
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return entries.size();
    }

    bool allOpenWhenHandedOver()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return openWhenHandedOver;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock (mutex);
        entries.clear();
    }

private:
    const bool messages;
    // Recorded at construction, so an AcceptedSockets must be built on the test thread.
    const std::thread::id testThread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
    bool openWhenHandedOver = true;
};

TEST (WebSocketServer, AcceptsClientsAndExchangesMessages)
{
    AcceptedSockets accepted;
    WebSocketServer server;
    // The server must report a nonzero port for the clients below to connect to.
    ASSERT_NE (server.port(), 0);
    accepted.install (server);

    BeastTestClient clients;
    auto peer = clients.connect (server.port(), "/");
    auto entry = accepted.wait (0);
    EXPECT_TRUE (accepted.allOpenWhenHandedOver());
    EXPECT_TRUE (entry.log->waitForOpen());   // onOpen follows the hand-over

    peer->sendText ("join");
    peer->sendBinary (std::string ("\x01\x02", 2));
    auto text = entry.log->nextMessage();
    auto binary = entry.log->nextMessage();
    ASSERT_TRUE (text && binary);
    EXPECT_EQ (std::get<std::string> (*text), "join");
    EXPECT_EQ (std::get<Binary> (*binary), bytes ({ 1, 2 }));

    entry.socket->send ("welcome");
    entry.socket->send (bytes ({ 3, 4, 5 }));
    const auto welcome = peer->nextMessage();
    const auto audio = peer->nextMessage();
    ASSERT_TRUE (welcome && audio);
    EXPECT_FALSE (welcome->binary);
    EXPECT_EQ (welcome->data, "welcome");
    EXPECT_TRUE (audio->binary);
    EXPECT_EQ (audio->data, "\x03\x04\x05");

    EXPECT_FALSE (entry.log->sawOverlap());
    EXPECT_FALSE (entry.log->sawCallerThread());
}

TEST (WebSocketServer, ClosingFromEitherSide)
{
    AcceptedSockets accepted;
    WebSocketServer server;
    accepted.install (server);
    BeastTestClient clients;

    auto closedByServer = clients.connect (server.port());
    auto first = accepted.wait (0);
    first.socket->send ("bye");
    first.socket->close();
    ASSERT_TRUE (closedByServer->waitUntilClosed());
    // 1000 is the WebSocket normal-closure code, which close without arguments must send.
    EXPECT_EQ (closedByServer->closeCodeReceived(), 1000);
    // The message sent before close must still reach the peer ahead of the close.
    const auto bye = closedByServer->nextMessage();
    ASSERT_TRUE (bye.has_value());
    EXPECT_EQ (bye->data, "bye");
    EXPECT_TRUE (first.log->waitForClosed());

    auto closingClient = clients.connect (server.port());
    auto second = accepted.wait (1);
    closingClient->close (1001);
    ASSERT_TRUE (second.log->waitForClosed());
    EXPECT_TRUE (second.socket->isClosed());
    // A close started by the peer, here with 1001, must end the socket without reporting an error.
    EXPECT_TRUE (second.log->errors().empty());
}

TEST (WebSocketServer, DropsConnectionsWhileNoClientCallbackIsInstalled)
{
    WebSocketServer server;
    BeastTestClient clients;
    // Without a client callback the server drops connections, so connect throws; after install
    // they succeed, and after onClient (nullptr) they are dropped again while the count stays 1.
    EXPECT_THROW (clients.connect (server.port()), std::runtime_error);

    AcceptedSockets accepted;
    accepted.install (server);
    EXPECT_NE (clients.connect (server.port()), nullptr);
    accepted.wait (0);

    server.onClient (nullptr);
    EXPECT_THROW (clients.connect (server.port()), std::runtime_error);
    EXPECT_EQ (accepted.count(), 1u);
}

TEST (WebSocketServer, ThrowsWhenItCannotListen)
{
    WebSocketServer first;
    WebSocketServerConfiguration samePort;
    samePort.port = first.port();
    // A second server on a port already in use must throw from its constructor.
    EXPECT_THROW (WebSocketServer { samePort }, std::runtime_error);
}

TEST (WebSocketServer, StopWaitsForRunningClientCallbackAndStopsAccepting)
{
    WebSocketServer server;
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    std::atomic<int> callbacks { 0 };
    std::shared_ptr<WebSocket> kept;
    // Only the first call blocks on releaseFuture; callbacks counts every call, so a connection
    // accepted after stop would make it 2.
    server.onClient ([&] (std::shared_ptr<WebSocket> socket) {
        kept = socket;
        if (++callbacks == 1)
        {
            entered.set_value();
            releaseFuture.wait();
        }
    });

    BeastTestClient clients;
    auto peer = clients.connect (server.port());
    entered.get_future().wait();

    std::atomic<bool> stopped { false };
    // stop runs on its own thread because it must block until the first callback returns; 100 ms
    // later it must still not have returned.
    std::thread stopper ([&] {
        server.stop();
        stopped = true;
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_FALSE (stopped) << "stop returned while the client callback ran";
    release.set_value();
    stopper.join();
    EXPECT_TRUE (stopped);

    // The 2 s bound keeps a refused or unanswered connect from stalling the test.
    EXPECT_THROW (clients.connect (server.port(), "/", {}, std::chrono::milliseconds (2000)), std::runtime_error);
    EXPECT_EQ (callbacks, 1);

    // A socket accepted before stop goes on working.
    auto log = SocketEventLog::attach (*kept);
    peer->sendText ("after stop");
    const auto message = log->nextMessage();
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (textOf (*message), "after stop");
    // stop is called a second time, on a server already stopped.
    server.stop();
}

TEST (WebSocketServer, StopFromInsideTheClientCallbackDoesNotDeadlock)
{
    WebSocketServer server;
    std::promise<std::shared_ptr<WebSocket>> handedOver;
    server.onClient ([&] (std::shared_ptr<WebSocket> socket) {
        // stop from inside the client callback must return rather than wait for this same
        // callback; the handed-over socket must still work.
        server.stop();
        handedOver.set_value (socket);
    });

    BeastTestClient clients;
    auto peer = clients.connect (server.port());
    auto future = handedOver.get_future();
    // Bounded by eventTimeout so a deadlock fails the test instead of hanging it.
    ASSERT_EQ (future.wait_for (eventTimeout), std::future_status::ready);
    auto socket = future.get();
    socket->send ("still served");
    const auto message = peer->nextMessage();
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (message->data, "still served");
}

TEST (WebSocketServer, OversizedMessageClosesOnlyThatConnection)
{
    AcceptedSockets accepted;
    WebSocketServer server;
    accepted.install (server);
    BeastTestClient clients;

    auto offender = clients.connect (server.port());
    auto offenderSide = accepted.wait (0);
    auto bystander = clients.connect (server.port());
    auto bystanderSide = accepted.wait (1);

    // 262145 bytes is one more than 262144; the offender must get close code 1009 and its side
    // must log no message, while the bystander and a newcomer are served normally.
    offender->sendBinary (std::string (262145, 'x'));
    ASSERT_TRUE (offender->waitUntilClosed());
    EXPECT_EQ (offender->closeCodeReceived(), 1009);
    ASSERT_TRUE (offenderSide.log->waitForClosed());
    EXPECT_TRUE (offenderSide.log->messages().empty());

    bystander->sendText ("unaffected");
    const auto message = bystanderSide.log->nextMessage();
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (textOf (*message), "unaffected");
    EXPECT_TRUE (bystanderSide.socket->isOpen());

    auto newcomer = clients.connect (server.port());
    auto newcomerSide = accepted.wait (2);
    newcomerSide.socket->send ("served");
    const auto served = newcomer->nextMessage();
    ASSERT_TRUE (served.has_value());
    EXPECT_EQ (served->data, "served");
}

TEST (WebSocketServer, MessagesBeforeOnMessageAreDeliveredInOrder)
{
    // Without messages, the log installs no message handler, so the first messages arrive before
    // any onMessage exists.
    AcceptedSockets accepted (false);
    WebSocketServer server;
    accepted.install (server);
    BeastTestClient clients;

    auto peer = clients.connect (server.port());
    auto entry = accepted.wait (0);
    constexpr int count = 300;
    for (int i = 0; i < count; ++i)
        peer->sendText (std::to_string (i));
    ASSERT_TRUE (peer->waitUntilSent());
    std::this_thread::sleep_for (std::chrono::milliseconds (100));   // lets the layer read them first

    // Once a handler is attached, all 300 earlier messages must come out, in the order sent.
    entry.log->attachMessages (*entry.socket);
    ASSERT_TRUE (entry.log->waitForMessages (count));
    const auto messages = entry.log->messages();
    for (int i = 0; i < count; ++i)
        ASSERT_EQ (textOf (messages[static_cast<std::size_t> (i)]), std::to_string (i));
}

TEST (WebSocketServer, SharedBufferFansOutToEveryClient)
{
    AcceptedSockets accepted;
    WebSocketServer server;
    accepted.install (server);
    BeastTestClient clients;

    constexpr std::size_t listeners = 20;
    std::vector<std::shared_ptr<BeastPeerConnection>> peers;
    for (std::size_t i = 0; i < listeners; ++i)
        peers.push_back (clients.connect (server.port()));
    accepted.wait (listeners - 1);

    // Each byte is i * 7 wrapped to 8 bits: 0, 7, ..., 252, then index 37 gives 259, which becomes
    // 3.
    Binary payload (61462);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::byte> (i * 7);
    // One const buffer is shared by all 20 sends instead of a copy per socket.
    const auto shared = std::make_shared<const Binary> (payload);

    for (std::size_t i = 0; i < listeners; ++i)
        accepted.wait (i).socket->send (shared);

    const std::string expected (reinterpret_cast<const char*> (payload.data()), payload.size());
    for (auto& peer : peers)
    {
        const auto message = peer->nextMessage();
        ASSERT_TRUE (message.has_value());
        EXPECT_TRUE (message->binary);
        EXPECT_EQ (message->data, expected);
    }
    for (std::size_t i = 0; i < listeners; ++i)
        EXPECT_TRUE (eventually ([&] { return accepted.wait (i).socket->bufferedAmount() == 0; }));
}

} // namespace
} // namespace tonwick::net::test
