/*
 * Checks that the WebSocket layer's worker threads exist only while some socket or server does,
 * and that no callback runs after the test starts destroying what callbacks use. Threads are
 * counted from /proc/self/task and compared with a baseline taken after the Beast helpers have
 * started their own threads. CallbackTarget records callbacks that arrive after it is marked dead,
 * and SocketStore keeps server-handed sockets so the test thread decides when they are destroyed.
 * Most tests destroy servers and sockets mid-traffic over several rounds, so that teardown lands
 * at different points.
 */
#include "SocketEventLog.h"

#include "BeastTestClient.h"
#include "BeastTestServer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tonwick::net::test
{
namespace
{

using tonwick::test::BeastPeerConnection;
using tonwick::test::BeastTestClient;
using tonwick::test::BeastTestServer;

// Counts the entries in /proc/self/task, one per thread of this process, so this only works on
// Linux.
std::size_t threadCount()
{
    const std::filesystem::directory_iterator tasks ("/proc/self/task");
    return static_cast<std::size_t> (std::distance (begin (tasks), end (tasks)));
}

/** Something that callbacks use and the test destroys once the sockets are gone: a
    callback that ran later would be a use after free, and counts as late besides. */
struct CallbackTarget
{
    // Cleared by the test just before deletion; any touch that then reads false is a callback that
    // ran after the test believed none could.
    std::atomic<bool> alive { true };
    std::atomic<int> events { 0 };
    std::atomic<int> late { 0 };

    // Every call counts in events, and calls after alive went false also count in late. Tests read
    // late before destroying the object, so a call after that would also touch freed memory.
    void touch()
    {
        if (! alive)
            ++late;
        ++events;
    }
};

/** Sockets handed over by a server, stored by the test thread's objects. */
struct SocketStore
{
    std::mutex mutex;
    std::vector<std::shared_ptr<WebSocket>> sockets;

    // Called from the server's client callback, not from the test thread, hence the lock.
    void add (std::shared_ptr<WebSocket> socket)
    {
        std::lock_guard<std::mutex> lock (mutex);
        sockets.push_back (std::move (socket));
    }

    std::size_t size()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return sockets.size();
    }

    /** Destroys the sockets on the calling thread. */
    void clear()
    {
        // Swapping under the lock and destroying outside it means the socket destructors run
        // without the mutex held, so a client callback that reaches add meanwhile does not wait on
        // this thread.
        std::vector<std::shared_ptr<WebSocket>> doomed;
        {
            std::lock_guard<std::mutex> lock (mutex);
            doomed.swap (sockets);
        }
        doomed.clear();
    }
};

TEST (WebSocketLifetime, NoThreadOfTheLayerOutlivesItsSocketsAndServers)
{
    BeastTestServer beastServer;
    BeastTestClient beastClients;
    // Taken after both Beast helpers exist, so only the layer's threads can move the count.
    const auto baseline = threadCount();

    {
        SocketStore accepted;
        WebSocketServer server;
        server.onClient ([&] (std::shared_ptr<WebSocket> socket) { accepted.add (std::move (socket)); });

        // Three connections: a layer client to the layer server, a layer client to the Beast
        // server, and a Beast client to the layer server, so the layer server accepts two sockets
        // (from toLayer and fromBeast).
        WebSocket toLayer, toBeast;
        auto toLayerLog = SocketEventLog::attach (toLayer);
        auto toBeastLog = SocketEventLog::attach (toBeast);
        toLayer.open ("ws://127.0.0.1:" + std::to_string (server.port()) + "/");
        toBeast.open (beastServer.url());
        auto fromBeast = beastClients.connect (server.port());

        ASSERT_TRUE (toLayerLog->waitForOpen());
        ASSERT_TRUE (toBeastLog->waitForOpen());
        ASSERT_TRUE (eventually ([&] { return accepted.size() == 2; }));
        EXPECT_GT (threadCount(), baseline);

        toLayer.send ("ping");
        toBeast.send ("ping");
        EXPECT_TRUE (beastServer.waitForConnection() != nullptr);
        // The accepted sockets are destroyed here, before the server, the client sockets and their
        // logs go at the end of the scope.
        accepted.clear();
    }

    // Checked without waiting: every layer thread must be gone once the last socket and server are
    // destroyed.
    EXPECT_EQ (threadCount(), baseline);

    // And again: the layer starts its threads anew.
    {
        WebSocket socket;
        auto log = SocketEventLog::attach (socket);
        socket.open (beastServer.url());
        ASSERT_TRUE (log->waitForOpen());
        EXPECT_GT (threadCount(), baseline);
    }
    EXPECT_EQ (threadCount(), baseline);
}

TEST (WebSocketLifetime, NoThreadLeftWhenTheLastSocketGoesInsideItsOwnCallback)
{
    BeastTestServer server;
    const auto baseline = threadCount();

    std::weak_ptr<WebSocket> watcher;
    {
        auto socket = std::make_shared<WebSocket>();
        watcher = socket;
        // The lambda holds a copy of the socket, so the socket keeps itself alive and its last
        // reference is dropped on a layer thread, not on the test thread.
        socket->onClosed ([socket] {});   // released with the callbacks after the close
        socket->open (server.url());
    }
    auto peer = server.waitForConnection();
    ASSERT_NE (peer, nullptr);
    // Closing from the peer is what releases the callbacks; the socket must then be freed and the
    // thread count must still return to baseline.
    peer->close();

    ASSERT_TRUE (eventually ([&] { return watcher.expired(); }));
    EXPECT_TRUE (eventually ([&] { return threadCount() == baseline; }));

    // A fresh socket must still open after the layer shut down from inside a callback.
    WebSocket next;
    auto log = SocketEventLog::attach (next);
    next.open (server.url());
    EXPECT_TRUE (log->waitForOpen());
}

TEST (WebSocketLifetime, DestroyingAcceptedSocketsWhileTheirCallbacksRun)
{
    BeastTestClient clients;
    for (int round = 0; round < 8; ++round)
    {
        auto target = std::make_unique<CallbackTarget>();
        auto store = std::make_unique<SocketStore>();
        auto server = std::make_unique<WebSocketServer>();
        // Raw pointers are captured; they stay valid only because of the teardown order below.
        server->onClient ([t = target.get(), s = store.get()] (std::shared_ptr<WebSocket> socket) {
            // Capturing the socket's own shared_ptr here would keep it alive through its own
            // callback, so store->clear could not destroy it; a raw pointer is used instead.
            socket->onMessage ([t, raw = socket.get()] (Message message) {
                t->touch();
                if (raw->isOpen())
                    raw->send (textOf (message));
            });
            socket->onError ([t] (std::string) { t->touch(); });
            socket->onClosed ([t] { t->touch(); });
            s->add (std::move (socket));
        });

        std::vector<std::shared_ptr<BeastPeerConnection>> peers;
        for (int i = 0; i < 4; ++i)
        {
            peers.push_back (clients.connect (server->port()));
            for (int m = 0; m < 200; ++m)
                peers.back()->sendText (std::to_string (m));
        }
        // The threshold grows each round, so later rounds tear down further into the stream: round
        // 0 waits for more than 20 events, round 7 for more than 160 of the 800 messages sent.
        ASSERT_TRUE (eventually ([&] { return target->events > 20 * (round + 1); }));

        // Mid-stream: the server first (no new hand-over), then its sockets, then what they use.
        server.reset();
        store->clear();
        target->alive = false;
        // Read while the target still exists; reading it after target.reset would read freed
        // memory.
        const int late = target->late;
        target.reset();
        EXPECT_EQ (late, 0) << "round " << round;

        // Destroying the accepted sockets must close the connections, so every peer has to see the
        // close.
        for (auto& peer : peers)
            EXPECT_TRUE (peer->waitUntilClosed());
    }
}

TEST (WebSocketLifetime, DestroyingClientSocketsWhileTheyConnectAndReceive)
{
    BeastTestServer server;
    // Each connection is flooded with 300 binary messages of 512 bytes, so sockets are destroyed
    // while data still arrives.
    server.onConnection ([] (const std::shared_ptr<BeastPeerConnection>& peer) {
        for (int m = 0; m < 300; ++m)
            peer->sendBinary (std::string (512, static_cast<char> (m)));
    });

    for (int round = 0; round < 8; ++round)
    {
        auto target = std::make_unique<CallbackTarget>();
        std::vector<std::unique_ptr<WebSocket>> sockets;
        for (int i = 0; i < 6; ++i)
        {
            auto socket = std::make_unique<WebSocket>();
            socket->onOpen ([t = target.get()] { t->touch(); });
            socket->onMessage ([t = target.get()] (Message) { t->touch(); });
            socket->onClosed ([t = target.get()] { t->touch(); });
            socket->open (server.url());
            sockets.push_back (std::move (socket));
        }

        // Each socket goes at a different point: while connecting, while receiving, after.
        for (std::size_t i = 0; i < sockets.size(); ++i)
        {
            // The result is ignored, so a slow round still goes on after 2 s. Socket 0 is
            // destroyed at once, possibly while connecting; socket 5 after more than 300 events
            // across all sockets.
            eventually ([&] { return target->events > static_cast<int> (i) * 60; }, std::chrono::milliseconds (2000));
            sockets[i].reset();
        }

        target->alive = false;
        const int late = target->late;
        target.reset();
        EXPECT_EQ (late, 0) << "round " << round;
    }
}

TEST (WebSocketLifetime, DestroyingTheServerWhileClientsConnect)
{
    BeastTestClient clients;
    const auto baseline = threadCount();

    for (int round = 0; round < 5; ++round)
    {
        SocketStore store;
        auto server = std::make_unique<WebSocketServer>();
        server->onClient ([&store] (std::shared_ptr<WebSocket> socket) { store.add (std::move (socket)); });
        const auto port = server->port();

        std::atomic<int> attempts { 0 };
        // Keeps connecting while the server is destroyed, so attempts land before, during and
        // after the teardown.
        std::thread connector ([&] {
            for (int i = 0; i < 30; ++i)
            {
                ++attempts;
                try
                {
                    // The returned connection is dropped at once; only the attempt matters.
                    clients.connect (port, "/", {}, std::chrono::milliseconds (2000));
                }
                catch (const std::runtime_error&)
                {
                    // Refused or cut off once the server is gone.
                }
            }
        });

        // The result is ignored; the server goes later each round, after more than 3 attempts in
        // round 0 and more than 15 in round 4.
        eventually ([&] { return attempts > 3 + round * 3; });
        server.reset();
        connector.join();
        // Only after join, so no hand-over can add to the store while it is cleared.
        store.clear();
    }

    // A socket being handed over may still be held on a worker after its callback returned;
    // when that is the last one, the workers leave by themselves.
    EXPECT_TRUE (eventually ([&] { return threadCount() == baseline; }));
}

} // namespace
} // namespace tonwick::net::test
