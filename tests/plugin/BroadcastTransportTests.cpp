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

/** Audio packets, skipping the server's texts, until none comes for a while. */
int packetsReceived (BeastPeerConnection& peer, std::chrono::milliseconds quiet = 500ms)
{
    int count = 0;
    while (auto message = peer.nextMessage (quiet))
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

    EXPECT_EQ (packetsReceived (*first), 5);
    EXPECT_EQ (packetsReceived (*second), 5);
    EXPECT_EQ (packetsReceived (*notJoined), 0);
}

TEST_F (Transport, RemoteWithoutLanListenersReachesTheRelayOnly)
{
    auto relayPeer = openRelay();
    auto notJoined = client.connect (port);

    BroadcastTransport transport (server, relaySocket);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (transport.send (packet, sizeof (packet)));

    EXPECT_EQ (packetsReceived (*relayPeer), 5);
    EXPECT_EQ (packetsReceived (*notJoined), 0);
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

    EXPECT_EQ (packetsReceived (*listener), 5);
    EXPECT_EQ (packetsReceived (*relayPeer), 0);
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
    EXPECT_EQ (packetsReceived (*listener), sent + 1);
}
