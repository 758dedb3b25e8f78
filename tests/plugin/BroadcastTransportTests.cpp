// The transport of a stream's packets: the LAN server's joined listeners first, then the
// relay socket when one is set and open. Real sockets on loopback: our LAN server and relay
// socket, with listeners and a relay stand-in written directly on Boost.Beast.
#include "BroadcastTransport.h"

#include "BeastTestClient.h"
#include "BeastTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using tonwick::test::BeastPeerConnection;

namespace
{
using namespace std::chrono_literals;

const std::uint8_t packet[] = { 1, 0, 1, 2, 0, 32, 0, 0, 0xBB, 0x80, 0, 0, 0, 5, 0, 0, 0x12, 0xC0, 0, 0, 0, 1, 0x42 };
const std::string packetBytes (reinterpret_cast<const char*> (packet), sizeof (packet));

template <typename Condition>
bool eventually (Condition condition)
{
    for (int i = 0; i < 500 && ! condition(); ++i)
        std::this_thread::sleep_for (10ms);
    return condition();
}

/** Audio packets, skipping the server's texts: waits for the `expected` ones, then counts
    any more until none comes for a while. */
int packetsReceived (BeastPeerConnection& peer, int expected, std::chrono::milliseconds quiet = 500ms)
{
    int count = 0;
    while (auto message = peer.nextMessage (count < expected ? 5s : quiet))
        if (message->binary && message->data == packetBytes)
            ++count;
    return count;
}

class Transport : public ::testing::Test
{
protected:
    Transport()
    {
        port = server.start (0);
        server.configureSession ("Stream", "", "opus_256", 2, 48000, 256);
    }

    std::shared_ptr<BeastPeerConnection> joinedListener()
    {
        auto listener = client.connect (port);
        const int before = server.getListenerCount();
        listener->sendText (R"({"type":"join_session","sessionId":"default","pin":""})");
        EXPECT_TRUE (eventually ([&] { return server.getListenerCount() == before + 1; }));
        return listener;
    }

    /** Our relay socket, open to the stand-in relay, and the stand-in's side of it. */
    std::shared_ptr<BeastPeerConnection> openRelay()
    {
        relaySocket = std::make_shared<tonwick::net::WebSocket>();
        relaySocket->open (relay.url ("/ws"));
        auto peer = relay.waitForConnection();
        EXPECT_TRUE (eventually ([&] { return relaySocket->isOpen(); }));
        return peer;
    }

    tonwick::EmbeddedServer server;
    std::uint16_t port = 0;
    tonwick::test::BeastTestClient client;
    tonwick::test::BeastTestServer relay;
    std::shared_ptr<tonwick::net::WebSocket> relaySocket;
};
} // namespace

TEST_F (Transport, LanOnlyReachesEveryJoinedListener)
{
    auto first = joinedListener();
    auto second = joinedListener();
    auto notJoined = client.connect (port);

    BroadcastTransport transport (server, nullptr);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (transport.send (packet, sizeof (packet)));

    EXPECT_EQ (packetsReceived (*first, 5), 5);
    EXPECT_EQ (packetsReceived (*second, 5), 5);
    EXPECT_EQ (packetsReceived (*notJoined, 0), 0);
}

TEST_F (Transport, RemoteWithoutLanListenersReachesTheRelayOnly)
{
    auto relayPeer = openRelay();
    auto notJoined = client.connect (port);

    BroadcastTransport transport (server, relaySocket);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (transport.send (packet, sizeof (packet)));

    EXPECT_EQ (packetsReceived (*relayPeer, 5), 5);
    EXPECT_EQ (packetsReceived (*notJoined, 0), 0);
}

TEST_F (Transport, ClosedRelaySocketLeavesTheLanListeners)
{
    auto listener = joinedListener();
    auto relayPeer = openRelay();
    relaySocket->close();
    ASSERT_TRUE (eventually ([&] { return relaySocket->isClosed(); }));

    BroadcastTransport transport (server, relaySocket);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (transport.send (packet, sizeof (packet)));

    EXPECT_EQ (packetsReceived (*listener, 5), 5);
    EXPECT_EQ (packetsReceived (*relayPeer, 0), 0);
}

TEST_F (Transport, RelayClosingDuringSendsNeverFailsASend)
{
    auto listener = joinedListener();
    auto relayPeer = openRelay();
    BroadcastTransport transport (server, relaySocket);

    // The relay goes away while packets are being sent: some sends find the socket open and
    // then fail; none of that may escape, and the LAN listener still gets every packet.
    std::thread dropper ([&] { std::this_thread::sleep_for (5ms); relayPeer->drop(); });
    int sent = 0;
    for (; sent < 400; ++sent)
    {
        EXPECT_TRUE (transport.send (packet, sizeof (packet)));
        if (sent % 20 == 0)
            std::this_thread::sleep_for (1ms);
    }
    dropper.join();

    EXPECT_TRUE (eventually ([&] { return relaySocket->isClosed(); }));
    EXPECT_TRUE (transport.send (packet, sizeof (packet)));
    EXPECT_EQ (packetsReceived (*listener, sent + 1), sent + 1);
}

TEST_F (Transport, RelayThatStopsReadingLosesPacketsWhileItsBufferIsFullAndLanListenersGetEveryOne)
{
    // Plain ws is enough here: the bound is about bytes waiting in our socket.
    tonwick::test::BeastTestServer::Options options;
    options.peer.readIncoming = false;
    tonwick::test::BeastTestServer stalledRelay (options);
    relaySocket = std::make_shared<tonwick::net::WebSocket>();
    relaySocket->open (stalledRelay.url ("/ws"));
    auto relayPeer = stalledRelay.waitForConnection();
    ASSERT_NE (relayPeer, nullptr);
    ASSERT_TRUE (eventually ([&] { return relaySocket->isOpen(); }));

    auto listener = joinedListener();
    BroadcastTransport transport (server, relaySocket);

    // The largest packet of the system; each one reaches the listener before the next goes.
    std::vector<std::uint8_t> large (22 + 61440, 0x5A);
    const std::string largeBytes (large.begin(), large.end());
    const auto sendAndHear = [&] {
        EXPECT_TRUE (transport.send (large.data(), large.size()));
        auto heard = listener->nextMessage (5s);
        while (heard.has_value() && ! heard->binary)   // the server's listener counts
            heard = listener->nextMessage (5s);
        return heard.has_value() && heard->data == largeBytes;
    };

    std::size_t mostBuffered = 0;
    int sent = 0;
    for (; sent < 2000 && transport.relayPacketsDropped() < 20; ++sent)
    {
        ASSERT_TRUE (sendAndHear()) << "packet " << sent;
        mostBuffered = std::max (mostBuffered, relaySocket->bufferedAmount());
    }
    EXPECT_GE (transport.relayPacketsDropped(), 20u) << "the relay's network buffers never filled";
    EXPECT_LE (mostBuffered, BroadcastTransport::relayBufferLimit + large.size());

    // Once the relay reads again, it gets packets again.
    relayPeer->startReading();
    ASSERT_TRUE (eventually ([&] { return relaySocket->bufferedAmount() == 0; }));
    const auto dropped = transport.relayPacketsDropped();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (sendAndHear());
    EXPECT_EQ (transport.relayPacketsDropped(), dropped);

    const auto expected = (std::uint64_t) sent + 5 - dropped;
    std::uint64_t relayed = 0;
    while (auto message = relayPeer->nextMessage (relayed < expected ? 5s : 500ms))
        relayed += message->binary ? 1 : 0;
    EXPECT_EQ (relayed, expected);
}
