/*
 * Checks the WebSocket client's callback rules against a Beast test server. Callbacks never
 * overlap and never run on the thread that calls the socket. resetCallbacks waits for a running
 * callback and silences every later one, and close or reset may be called from inside a callback.
 * A callback may also free or hold its own socket. Each test opens a socket, waits for the
 * server-side peer, and then drives traffic from the peer's end.
 */
#include "SocketEventLog.h"

#include "BeastTestServer.h"

#include <gtest/gtest.h>

#include <future>

namespace tonwick::net::test
{
namespace
{

using tonwick::test::BeastPeerConnection;
using tonwick::test::BeastTestServer;

TEST (WebSocketCallbacks, NeverOverlapNorRunInsideCallsOnTheSocket)
{
    BeastTestServer server;
    WebSocket socket;
    auto log = SocketEventLog::attach (socket);
    socket.open (server.url());
    auto peer = server.waitForConnection();
    ASSERT_NE (peer, nullptr);
    ASSERT_TRUE (log->waitForOpen());

    // The peer echoes, so messages arrive while this thread sends, queries and closes.
    peer->setMessageHandler ([echo = peer.get()] (const tonwick::test::PeerMessage& m) { echo->sendText (m.data); });
    // 500 echoed round trips keep callbacks firing while this thread calls send, bufferedAmount
    // and isOpen. That gives an overlap, or a callback on the caller's thread, every chance to
    // show in the log.
    constexpr int count = 500;
    for (int i = 0; i < count; ++i)
    {
        socket.send (std::to_string (i));
        socket.bufferedAmount();
        socket.isOpen();
    }
    ASSERT_TRUE (log->waitForMessages (count));
    socket.close();
    ASSERT_TRUE (log->waitForClosed());

    EXPECT_FALSE (log->sawOverlap());
    EXPECT_FALSE (log->sawCallerThread());
}

TEST (WebSocketCallbacks, ResetFromOutsideWaitsForTheRunningCallback)
{
    BeastTestServer server;
    WebSocket socket;
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<int> messages { 0 }, closes { 0 };
    socket.onMessage ([&] (Message) {
        if (++messages == 1)
        {
            entered.set_value();
            // The first message blocks inside its callback until released, so the reset below
            // starts while a callback is running.
            released.wait();
        }
    });
    socket.onClosed ([&] { ++closes; });
    socket.open (server.url());
    auto peer = server.waitForConnection();
    ASSERT_NE (peer, nullptr);

    peer->sendText ("first");
    entered.get_future().wait();

    std::atomic<bool> resetReturned { false };
    std::thread resetter ([&] {
        socket.resetCallbacks();
        resetReturned = true;
    });
    // 100 ms is ample time for resetCallbacks to return had it not waited, so the flag must still
    // be false.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_FALSE (resetReturned) << "resetCallbacks returned while a callback ran";
    release.set_value();
    resetter.join();

    peer->sendText ("second");
    peer->close();
    ASSERT_TRUE (eventually ([&] { return socket.isClosed(); }));
    // After the reset, the second message and the close reach no callback: messages stays 1 and
    // onClosed never runs.
    EXPECT_EQ (messages, 1);
    EXPECT_EQ (closes, 0);
}

TEST (WebSocketCallbacks, ResetFromInsideACallbackDoesNotDeadlock)
{
    BeastTestServer server;
    WebSocket socket;
    std::atomic<int> messages { 0 }, closes { 0 };
    std::atomic<bool> resetReturned { false };
    socket.onMessage ([&] (Message) {
        ++messages;
        // Reset runs inside onMessage, so returning at all shows it does not wait for the very
        // callback that called it. The two later messages and the close then find no callbacks.
        socket.resetCallbacks();
        resetReturned = true;
    });
    socket.onClosed ([&] { ++closes; });
    socket.open (server.url());
    auto peer = server.waitForConnection();
    ASSERT_NE (peer, nullptr);

    for (int i = 0; i < 3; ++i)
        peer->sendText ("message");
    peer->close();

    ASSERT_TRUE (eventually ([&] { return socket.isClosed(); }));
    EXPECT_TRUE (resetReturned);
    EXPECT_EQ (messages, 1);
    EXPECT_EQ (closes, 0);
}

TEST (WebSocketCallbacks, NoneRunsOnceResetHasReturned)
{
    BeastTestServer server;
    for (int round = 0; round < 20; ++round)
    {
        WebSocket socket;
        std::atomic<bool> resetReturned { false };
        std::atomic<int> messages { 0 }, late { 0 };
        auto check = [&] {
            if (resetReturned)
                ++late;
        };
        socket.onMessage ([&] (Message) { check(); ++messages; });
        socket.onError ([&] (std::string) { check(); });
        socket.onClosed ([&] { check(); });
        socket.open (server.url());
        auto peer = server.waitForConnection();
        ASSERT_NE (peer, nullptr);

        for (int i = 0; i < 300; ++i)
            peer->sendText ("flood");
        // Waiting for more than round*10 messages moves the reset to a different point in the
        // flood each round; round 5, for example, waits for 51.
        ASSERT_TRUE (eventually ([&] { return messages > round * 10; }));
        socket.resetCallbacks();
        // Set only after reset has returned, so any callback that then sees it true is counted as
        // late.
        resetReturned = true;

        peer->close();
        ASSERT_TRUE (eventually ([&] { return socket.isClosed(); }));
        EXPECT_EQ (late, 0) << "round " << round;
    }
}

TEST (WebSocketCallbacks, CloseFromInsideACallbackReportsOnClosedAfterIt)
{
    BeastTestServer server;
    WebSocket socket;
    std::atomic<bool> inMessage { false }, closedDuringMessage { false };
    std::atomic<int> closes { 0 };
    socket.onMessage ([&] (Message) {
        inMessage = true;
        socket.send ("answer");
        // Two closes inside the callback still produce one onClosed. closedDuringMessage shows it
        // ran only after this callback returned.
        socket.close();
        socket.close();
        inMessage = false;
    });
    socket.onClosed ([&] {
        closedDuringMessage = closedDuringMessage || inMessage;
        ++closes;
    });
    socket.open (server.url());
    auto peer = server.waitForConnection();
    ASSERT_NE (peer, nullptr);

    peer->sendText ("question");
    const auto answer = peer->nextMessage();
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (answer->data, "answer");
    ASSERT_TRUE (peer->waitUntilClosed());
    // 1000 is the WebSocket normal-closure status.
    EXPECT_EQ (peer->closeCodeReceived(), 1000);
    ASSERT_TRUE (eventually ([&] { return closes == 1; }));
    EXPECT_FALSE (closedDuringMessage);
}

TEST (WebSocketCallbacks, CallbackMayDestroyItsOwnSocket)
{
    BeastTestServer server;
    auto socket = std::make_shared<WebSocket>();
    // The callback captures a pointer to the shared_ptr rather than a copy, so reset() through it
    // drops the only reference.
    auto* holder = &socket;
    std::atomic<int> messages { 0 };
    socket->onMessage ([holder, &messages] (Message) {
        ++messages;
        holder->reset();   // the last reference goes inside the socket's own callback
    });
    socket->open (server.url());
    auto peer = server.waitForConnection();
    ASSERT_NE (peer, nullptr);

    peer->sendText ("one");
    peer->sendText ("two");
    ASSERT_TRUE (peer->waitUntilClosed());   // destroying the socket closed it
    EXPECT_EQ (peer->closeCodeReceived(), 1000);
    // The second message never reaches a callback once the socket is gone.
    EXPECT_EQ (messages, 1);
}

TEST (WebSocketCallbacks, SocketHeldByItsOwnCallbackIsReleasedAfterClose)
{
    BeastTestServer server;
    std::weak_ptr<WebSocket> watcher;
    std::atomic<bool> closed { false };
    {
        auto socket = std::make_shared<WebSocket>();
        watcher = socket;
        // The onOpen callback captures the socket by value, so after this block only the socket's
        // own callbacks keep it alive.
        socket->onOpen ([socket] { socket->send ("hello from a self-holding socket"); });
        socket->onClosed ([&closed] { closed = true; });
        socket->open (server.url());
    }

    auto peer = server.waitForConnection();
    ASSERT_NE (peer, nullptr);
    const auto hello = peer->nextMessage();
    ASSERT_TRUE (hello.has_value());
    peer->close();

    // Expiry shows the close let go of the callbacks that held the socket, or the socket would
    // keep itself alive.
    EXPECT_TRUE (eventually ([&] { return watcher.expired(); }));
    EXPECT_TRUE (closed);
}

} // namespace
} // namespace tonwick::net::test
