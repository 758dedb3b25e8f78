// The server under bad input, slow listeners, many clients at once, and callbacks that
// call back in; run under AddressSanitizer and ThreadSanitizer as well.
#include "LanServerTestSupport.h"
#include "StderrCapture.h"

#include "net/WebSocket.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <random>

using tonwick::EmbeddedServer;
using tonwick::test::BeastTestClient;
using tonwick::test::LanServerTest;
using tonwick::test::nextBinary;
using tonwick::test::nextMessage;
using tonwick::test::nextText;
using tonwick::test::Peer;
using tonwick::test::PeerOptions;
using tonwick::test::receivesNothing;
using testing::ElementsAre;
using namespace std::chrono_literals;

namespace
{
/** A plain TCP connection to the server, for input that is not WebSocket at all. */
class RawConnection
{
public:
    explicit RawConnection (std::uint16_t port)
        : fd (socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons (port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        connected = connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    }

    ~RawConnection() { close (fd); }

    bool connected = false;

    void write (const std::string& bytes) { (void) ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    /** True when the server closes the connection within `timeout`; what it sends first is read and dropped. */
    bool closedByServer (std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            pollfd p { fd, POLLIN, 0 };
            if (left.count() <= 0 || poll (&p, 1, (int) left.count()) <= 0)
                return false;

            char buffer[1024];
            if (recv (fd, buffer, sizeof (buffer), 0) <= 0)
                return true;
        }
    }

private:
    int fd;
};

std::string packet (std::uint32_t number, std::size_t size)
{
    std::string bytes (size, '\x5a');
    std::memcpy (bytes.data(), &number, sizeof (number));
    return bytes;
}

std::uint32_t numberOf (const std::string& bytes)
{
    std::uint32_t number = 0;
    std::memcpy (&number, bytes.data(), sizeof (number));
    return number;
}

/** The most that the kernel lets a TCP socket hold for sending. */
std::size_t largestSendBuffer()
{
    std::ifstream limits ("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t least = 0, initial = 0, most = 0;
    limits >> least >> initial >> most;
    return most > 0 ? most : 4194304;
}

std::string offer (const std::string& sdp, const std::string& target = {})
{
    nlohmann::json message { { "type", "sdp_offer" }, { "sessionId", "s" }, { "sdp", sdp } };
    if (! target.empty())
        message["targetClientId"] = target;
    return message.dump();
}

/** A listener-count consumer that, like the plug-in's, keeps the count that the latest
    call stored. Its first call holds until another call has finished, or until two
    seconds after the server counts two listeners: a report that does not wait for the
    one before it overtakes it, and the older count is the one kept. */
class SlowFirstCountConsumer
{
public:
    void onCount (int count, const EmbeddedServer& server)
    {
        std::unique_lock<std::mutex> lock (mutex);
        calls.push_back (count);
        changed.notify_all();

        if (calls.size() == 1)
            holdUntilOvertakenOrSettled (lock, server);

        kept = count;
        ++finished;
        changed.notify_all();
    }

    bool waitUntilCalled (std::size_t times, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, timeout, [&] { return calls.size() >= times; });
    }

    bool waitUntilFinished (std::size_t times, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, timeout, [&] { return finished >= times; });
    }

    std::vector<int> callsSoFar()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return calls;
    }

    int keptCount()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return kept;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> calls;
    std::size_t finished = 0;
    int kept = -1;

    void holdUntilOvertakenOrSettled (std::unique_lock<std::mutex>& lock, const EmbeddedServer& server)
    {
        // Bounded even when the second listener never joins.
        auto until = std::chrono::steady_clock::now() + 30s;
        bool countedTwo = false;
        for (int i = 0; i < 10000 && finished == 0 && std::chrono::steady_clock::now() < until; ++i)
        {
            if (! countedTwo && server.getListenerCount() == 2)
            {
                countedTwo = true;
                until = std::min (until, std::chrono::steady_clock::now() + 2s);
            }
            changed.wait_for (lock, 10ms);
        }
    }
};
} // namespace

class LanServerWithWitness : public LanServerTest
{
protected:
    Peer witness;

    void SetUp() override
    {
        configure();
        witness = connect();
        join (*witness, 1);
    }

    /** The server still serves its joined listener. */
    void expectStillServing (const std::string& marker)
    {
        broadcast (marker);
        EXPECT_EQ (nextBinary (*witness), marker);
        EXPECT_EQ (server.getListenerCount(), 1);
    }
};

TEST_F (LanServerWithWitness, ClosesConnectionsThatAreNotWebSocketAndGoesOn)
{
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        { "garbage", std::string ("\x16\x03\x01\x02\x00garbage\r\n\r\n", 16) },
        { "plain HTTP", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" },
        { "upgrade to something else", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n" },
        { "oversized header", "GET / HTTP/1.1\r\nHost: " + std::string (100000, 'h') + "\r\n\r\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RawConnection raw (port);
        ASSERT_TRUE (raw.connected);
        raw.write (c.bytes);
        EXPECT_TRUE (raw.closedByServer (5s));
        expectStillServing (c.what);
    }
}

TEST_F (LanServerWithWitness, HalfOpenConnectionsDoNotBlockOthers)
{
    std::vector<std::unique_ptr<RawConnection>> halfOpen;
    for (int i = 0; i < 20; ++i)
    {
        halfOpen.push_back (std::make_unique<RawConnection> (port));
        ASSERT_TRUE (halfOpen.back()->connected);
        if (i % 2 == 0)
            halfOpen.back()->write ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");   // never finished
    }

    auto newcomer = connect();
    join (*newcomer, 2);
    ASSERT_EQ (nextText (*witness), countText (2));
    broadcast ("both");
    EXPECT_EQ (nextBinary (*newcomer), "both");
    EXPECT_EQ (nextBinary (*witness), "both");

    halfOpen.clear();
    newcomer->close();
    ASSERT_TRUE (newcomer->waitUntilClosed());
    ASSERT_EQ (nextText (*witness), countText (1));
    expectStillServing ("after the half-open ones left");
}

TEST_F (LanServerWithWitness, BadFramesAreAnsweredOrCloseOnlyTheirConnection)
{
    // Text that is not UTF-8 breaks the WebSocket protocol itself: the connection is
    // closed (1007) before any JSON is read.
    {
        auto client = connect();
        client->sendText ("{\"type\":\"join_session\",\"sessionId\":\"default\",\"pin\":\"\xff\xfe\"}");
        EXPECT_TRUE (client->waitUntilClosed());
        EXPECT_EQ (client->closeCodeReceived(), 1007);
        expectStillServing ("after invalid UTF-8");
    }

    // A message above 262144 bytes closes its connection with 1009; one of exactly 262144 is read.
    {
        auto client = connect();
        client->sendText (std::string (262144, ' ') );
        EXPECT_EQ (nextText (*client), errorText ("PARSE_ERROR", "Invalid JSON"));
        client->sendBinary (std::string (262144, 'b'));
        EXPECT_TRUE (receivesNothing (*client));

        client->sendText (std::string (262145, ' '));
        EXPECT_TRUE (client->waitUntilClosed());
        EXPECT_EQ (client->closeCodeReceived(), 1009);
        expectStillServing ("after the oversized text");
    }
    {
        auto client = connect();
        join (*client, 2);
        ASSERT_EQ (nextText (*witness), countText (2));
        client->sendBinary (std::string (300000, 'b'));
        EXPECT_TRUE (client->waitUntilClosed());
        EXPECT_EQ (client->closeCodeReceived(), 1009);
        ASSERT_EQ (nextText (*witness), countText (1));
        expectStillServing ("after the oversized binary");
    }

    // Deep nesting is parsed without recursion and answered like any other non-object.
    {
        auto client = connect();
        client->sendText (std::string (100000, '[') + std::string (100000, ']'));
        EXPECT_EQ (nextText (*client), errorText ("PARSE_ERROR", "Missing type"));
        client->sendText (std::string (130000, '['));
        EXPECT_EQ (nextText (*client), errorText ("PARSE_ERROR", "Invalid JSON"));
        expectStillServing ("after deep nesting");
    }
}

TEST_F (LanServerWithWitness, ASlowListenerLosesMessagesWhileAReadingOneReceivesEveryOne)
{
    // It reads nothing, not even its join's replies, until the audio is over.
    auto slow = connect (PeerOptions { false });
    slow->sendText (joinRequest (sessionId));
    ASSERT_EQ (nextText (*witness), countText (2));

    // 26 MB in all: far more than the network buffers hold before 262144 bytes wait.
    constexpr std::uint32_t packetCount = 400;
    constexpr std::size_t packetSize = 65536;
    for (std::uint32_t i = 0; i < packetCount; ++i)
    {
        server.broadcastBinary (reinterpret_cast<const std::uint8_t*> (packet (i, packetSize).data()), packetSize);
        const auto received = nextBinary (*witness);
        ASSERT_TRUE (received.has_value()) << "packet " << i;
        ASSERT_EQ (received->size(), packetSize);
        ASSERT_EQ (numberOf (*received), i);
    }

    // A text queued behind the audio marks its end for the slow listener.
    auto marker = connect();
    join (*marker, 3);
    ASSERT_EQ (nextText (*witness), countText (3));
    slow->startReading();
    ASSERT_EQ (nextText (*slow), joinedText());

    // Its own count of 2 may come behind the first packets: the join's thread sends it to
    // each client in turn while the audio already goes out to the new listener.
    bool ownCountSeen = false;
    std::vector<std::uint32_t> slowGot;
    for (int guard = 0; guard < (int) packetCount + 2; ++guard)
    {
        const auto message = nextMessage (*slow);
        ASSERT_TRUE (message.has_value()) << "the slow listener got no end marker";
        if (! message->binary && ! ownCountSeen)
        {
            ASSERT_EQ (message->data, countText (2));
            ownCountSeen = true;
            continue;
        }
        if (! message->binary)
        {
            EXPECT_EQ (message->data, countText (3));
            break;
        }
        ASSERT_EQ (message->data.size(), packetSize);
        slowGot.push_back (numberOf (message->data));
    }

    std::cout << "slow listener received " << slowGot.size() << " of " << packetCount << " packets\n";
    ASSERT_GT (slowGot.size(), 0u);
    EXPECT_LT (slowGot.size(), (size_t) packetCount);
    // Whole packets, in order; the network buffers may take more now and then, so the
    // gaps need not all be at the end.
    EXPECT_EQ (slowGot.front(), 0u);
    for (size_t i = 1; i < slowGot.size(); ++i)
        ASSERT_LT (slowGot[i - 1], slowGot[i]);

    // Caught up, it receives again.
    broadcast ("caught up");
    EXPECT_EQ (nextBinary (*slow), "caught up");
    EXPECT_EQ (nextBinary (*witness), "caught up");
}

TEST_F (LanServerWithWitness, AConnectionThatNeverReadsIsClosedAtItsBoundWhileTheWitnessHearsEverything)
{
    // Offers relayed to a connection that reads nothing: another listener's, or the
    // sender's own. Without a bound the server would queue every byte of them.
    for (const bool victimIsTheSender : { false, true })
    {
        SCOPED_TRACE (victimIsTheSender ? "offers to itself" : "offers to a joined listener");
        tonwick::test::StderrCapture log;

        constexpr int victimReceiveBuffer = 65536;
        auto victim = connect (PeerOptions { false, victimReceiveBuffer });
        if (! victimIsTheSender)
        {
            victim->sendText (joinRequest (sessionId));
            ASSERT_EQ (nextText (*witness), countText (2));
        }
        auto attacker = victimIsTheSender ? victim : connect();

        // The victim's client id, from its first offer as the witness receives it.
        victim->sendText (offer ("hello"));
        const auto hello = nextText (*witness);
        ASSERT_TRUE (hello.has_value());
        const std::string victimId = nlohmann::json::parse (*hello).at ("fromClientId");

        // What the server may hold for the victim, the kernel's buffers included; the flood
        // is twice as much.
        constexpr std::size_t sdpSize = 200000;
        const std::size_t allowance = tonwick::net::defaultMaxBufferedAmount + sdpSize + 1024 + largestSendBuffer()
                                      + 2 * victimReceiveBuffer;
        const auto flood = offer (std::string (sdpSize, 'v'), victimId);
        for (std::size_t sent = 0; sent < 2 * allowance; sent += sdpSize)
            attacker->sendText (flood);

        const std::string expectedLine = "[Tonwick] EmbeddedServer: closing client " + victimId + ": more than "
                                         + std::to_string (tonwick::net::defaultMaxBufferedAmount) + " bytes waiting to be sent";
        const auto closingLines = [&] {
            std::vector<std::string> lines;
            for (const auto& line : log.lines())
                if (line.find ("closing client") != std::string::npos)
                    lines.push_back (line);
            return lines;
        };

        // Audio goes on while the server works through the flood, until it gives up on the
        // victim (a sanitizer build on a loaded machine reads megabytes of JSON slowly). The
        // victim speaks now and then, as an app does: one that sends nothing and answers no
        // ping for twice the ping interval is dropped as idle before the flood is through.
        std::uint32_t packetCount = 0;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        auto nextWord = std::chrono::steady_clock::now();
        for (; closingLines().empty() && std::chrono::steady_clock::now() < deadline; ++packetCount)
        {
            broadcast (packet (packetCount, 1000));
            if (std::chrono::steady_clock::now() >= nextWord)
            {
                victim->sendText (R"({"type":"still_here"})");
                nextWord += 2s;
            }
            std::this_thread::sleep_for (2ms);
        }
        ASSERT_THAT (closingLines(), ElementsAre (expectedLine));
        if (! victimIsTheSender)
            attacker->drop();   // the rest of its flood would only keep the server parsing

        // The server has given up on the victim, which reads at last: at once, as a listener
        // would, since the server waits for its close status only as long as for a handshake.
        victim->startReading();

        for (std::uint32_t i = 0; i < packetCount; ++i)
        {
            const auto heard = nextBinary (*witness);
            ASSERT_TRUE (heard.has_value()) << "the witness missed packet " << i;
            ASSERT_EQ (numberOf (*heard), i);
        }

        // It got no more than the allowance, then the close status.
        ASSERT_TRUE (victim->waitUntilClosed());
        EXPECT_EQ (victim->closeCodeReceived(), 1008);
        std::size_t bytesReceived = 0;
        while (const auto message = victim->nextMessage (0ms))
            bytesReceived += message->data.size();
        EXPECT_LT (bytesReceived, allowance);
        EXPECT_THAT (closingLines(), ElementsAre (expectedLine)) << "logged once";

        if (! victimIsTheSender)
        {
            ASSERT_EQ (nextText (*witness), countText (1));
        }
        expectStillServing (victimIsTheSender ? "after the flood to itself" : "after the flood to a listener");
    }
}

TEST_F (LanServerWithWitness, ManyListenersJoinAndLeaveWhileAudioFansOut)
{
    std::atomic<bool> fanningOut { true };
    std::atomic<std::uint32_t> sent { 0 };
    std::thread encoder ([&] {
        while (fanningOut)
        {
            const auto bytes = packet (sent, 300);
            server.broadcastBinary (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
            ++sent;
            std::this_thread::sleep_for (1ms);
        }
    });

    std::atomic<int> joinedAndHeard { 0 }, closedInTime { 0 };
    std::vector<std::thread> crowd;
    for (int t = 0; t < 8; ++t)
        crowd.emplace_back ([&, t] {
            std::mt19937 random ((unsigned) t);
            for (int round = 0; round < 8; ++round)
            {
                auto client = peers.connect (port);
                client->sendText (joinRequest ("default"));
                for (int i = 0; i < 200; ++i)   // replies, counts of others and audio, in any order
                {
                    const auto message = client->nextMessage (2s);
                    if (! message.has_value())
                        break;
                    if (message->binary)
                    {
                        ++joinedAndHeard;
                        break;
                    }
                }

                switch (random() % 4)
                {
                    case 0: client->sendText (R"({"type":"leave_session"})"); client->close(); break;
                    case 1: client->close(); break;
                    case 2: client->sendText (R"({"type":"ice_candidate","sessionId":"x","candidate":"c","mid":"0"})"); client->drop(); break;
                    default: client->sendText ("not json"); client->drop(); break;
                }

                // A closing handshake on loopback finishes at once; one that takes seconds
                // is a stall, not a slow machine.
                if (client->waitUntilClosed (5s))
                    ++closedInTime;
            }
        });

    for (auto& t : crowd)
        t.join();
    EXPECT_EQ (joinedAndHeard.load(), 8 * 8);
    EXPECT_EQ (closedInTime.load(), 8 * 8);

    // Each listener's end reaches the server as soon as its connection is closed.
    EXPECT_TRUE (waitForListenerCount (1)) << server.getListenerCount() << " still joined";
    fanningOut = false;
    encoder.join();

    // The witness heard every packet since its join, in order; the counts come in between.
    for (std::uint32_t expected = 0; expected < sent.load();)
    {
        const auto message = nextMessage (*witness);
        ASSERT_TRUE (message.has_value()) << "the witness missed packet " << expected << " of " << sent.load();
        if (! message->binary)
            continue;
        ASSERT_EQ (numberOf (message->data), expected);
        ++expected;
    }
}

TEST_F (LanServerTest, ListenerCountCallbacksRunWithoutTheServerLockAndMayCallIn)
{
    configure();
    std::promise<int> seen;
    server.setListenerCountCallback ([&] (int count) {
        // Both take the server's lock: under it, they would deadlock.
        const int listeners = server.getListenerCount();
        server.setListenerCountCallback ({});
        seen.set_value (count * 100 + listeners);
    });

    auto client = connect();
    client->sendText (joinRequest ("default"));

    auto result = seen.get_future();
    ASSERT_EQ (result.wait_for (5s), std::future_status::ready) << "the callback did not finish";
    EXPECT_EQ (result.get(), 101);
}

TEST_F (LanServerTest, TheLastListenerCountCallHasTheLatestCountWhenAnEarlierCallIsSlow)
{
    configure();
    // Shared with the callback: the closes at the end still report to it.
    auto consumer = std::make_shared<SlowFirstCountConsumer>();
    server.setListenerCountCallback ([this, consumer] (int count) { consumer->onCount (count, server); });

    auto first = connect();
    first->sendText (joinRequest ("default"));
    ASSERT_TRUE (consumer->waitUntilCalled (1, tonwick::test::defaultPeerTimeout)) << "the first join was not reported";

    // Joins while the report of the first is still in its callback.
    auto second = connect();
    second->sendText (joinRequest ("default"));
    ASSERT_TRUE (waitForListenerCount (2)) << server.getListenerCount() << " joined";

    ASSERT_TRUE (consumer->waitUntilFinished (2, 60s)) << "the second join was not reported";
    EXPECT_THAT (consumer->callsSoFar(), ElementsAre (1, 2));
    EXPECT_EQ (consumer->keptCount(), server.getListenerCount());
    EXPECT_EQ (server.getListenerCount(), 2);
}

TEST (LanServerLifetime, DestroyingTheServerWaitsForARunningListenerCountCallback)
{
    // Keeps the WebSocket layer's threads running, as the relay socket would.
    EmbeddedServer other;
    other.start (0);

    auto server = std::make_unique<EmbeddedServer>();
    const auto port = server->start (0);
    server->configureSession ("x", "", "pcm", 2, 48000, 0);

    // The callback for a closed listener runs after the server has let go of its
    // connection, so stopping the connections does not wait for it.
    std::atomic<bool> inside { false }, finished { false };
    server->setListenerCountCallback ([&] (int count) {
        if (count != 0)
            return;
        inside = true;
        std::this_thread::sleep_for (300ms);
        finished = true;
    });

    BeastTestClient peers;
    auto client = peers.connect (port);
    client->sendText (R"({"type":"join_session","sessionId":"default","pin":""})");
    ASSERT_TRUE (client->nextMessage().has_value());
    client->drop();

    for (int i = 0; i < 500 && ! inside; ++i)
        std::this_thread::sleep_for (10ms);
    ASSERT_TRUE (inside);

    server.reset();
    EXPECT_TRUE (finished) << "the callback outlived the server";
}

TEST (LanServerLifetime, LogsStartAndStop)
{
    tonwick::test::StderrCapture log;
    std::uint16_t port = 0;
    std::string sessionId;
    {
        EmbeddedServer server;
        sessionId = server.getSessionId();
        port = server.start (0);
        server.stop();
        server.stop();   // not running: nothing
    }

    EXPECT_THAT (log.lines(), ElementsAre ("[Tonwick] EmbeddedServer: creating rtc::WebSocketServer on port 0",
                                           "[Tonwick] EmbeddedServer: listening on port " + std::to_string (port)
                                               + " (sessionId=" + sessionId + ")",
                                           "[Tonwick] EmbeddedServer: stopping server",
                                           "[Tonwick] EmbeddedServer: stopped"));
}

TEST (LanServerLifetime, AStartThatCannotListenThrowsAndLeavesTheServerStopped)
{
    EmbeddedServer holder;
    const auto takenPort = holder.start (0);

    tonwick::test::StderrCapture log;
    EmbeddedServer server;
    EXPECT_ANY_THROW (server.start (takenPort));
    EXPECT_THAT (log.lines(), ElementsAre ("[Tonwick] EmbeddedServer: creating rtc::WebSocketServer on port "
                                           + std::to_string (takenPort)));

    server.stop();   // not running: logs nothing
    EXPECT_EQ (log.lines().size(), 1u);

    const auto port = server.start (0);
    EXPECT_NE (port, 0);
    EXPECT_NE (port, takenPort);
}
