// The test relay's own switches, seen through our WebSocket layer as the plug-in sees them:
// the relay tests of the product rest on each of them doing what it says.
#include "TestRelay.h"

#include "ScopedTrustStore.h"
#include "SocketEventLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tonwick::test
{
namespace
{
using namespace std::chrono_literals;
using net::test::SocketEventLog;

class Relay : public ::testing::Test
{
protected:
    static inline std::unique_ptr<TestCertificateAuthority> authority;

    static void SetUpTestSuite() { authority = std::make_unique<TestCertificateAuthority>(); }
    static void TearDownTestSuite() { authority.reset(); }

    struct Client
    {
        std::shared_ptr<net::WebSocket> socket = std::make_shared<net::WebSocket>();
        std::shared_ptr<SocketEventLog> log = SocketEventLog::attach (*socket);
    };

    Client connect()
    {
        Client client;
        client.socket->open (relay.url());
        return client;
    }

    /** Open on both ends: the client can see its connection open before the relay's thread
        has taken it in, and only then do the relay's switches reach it. */
    Client connectOpen()
    {
        const auto established = relay.establishedConnections();
        auto client = connect();
        EXPECT_TRUE (client.log->waitForOpen());
        EXPECT_TRUE (relay.waitForEstablishedConnections (established + 1));
        return client;
    }

    static std::string textOf (const std::optional<net::Message>& message)
    {
        return message ? net::test::textOf (*message) : std::string ("(nothing)");
    }

    ScopedTrustStore trust { authority->certificatePem() };
    TestRelay relay { authority->issueServerCertificate ({ "127.0.0.1" }) };
};

TEST_F (Relay, AnswersSessionsByTokenAndRecordsWhatArrives)
{
    auto first = connectOpen();
    first.socket->send (R"({"type":"create_session","sessionToken":"t1"})");
    EXPECT_EQ (textOf (first.log->nextMessage()), R"({"sessionId":"session-1","type":"session_created"})");
    first.socket->send (R"({"code":"000042","sessionId":"session-1","type":"register_code"})");
    EXPECT_EQ (textOf (first.log->nextMessage()), R"({"code":"000042","type":"code_registered"})");
    first.socket->send (net::test::bytes ({ 1, 2, 3 }));
    ASSERT_TRUE (relay.waitForBinaryCount (1));
    EXPECT_EQ (relay.binaries(), std::vector<std::string> { std::string ("\x01\x02\x03", 3) });
    EXPECT_EQ (relay.sessionIdFor ("t1"), "session-1");

    relay.resumeListenerCount (4);
    auto second = connectOpen();
    second.socket->send (R"({"type":"resume_session","sessionToken":"t1"})");
    EXPECT_EQ (textOf (second.log->nextMessage()), R"({"listenerCount":4,"sessionId":"session-1","type":"session_resumed"})");
    second.socket->send (R"({"type":"resume_session","sessionToken":"unknown"})");
    EXPECT_EQ (textOf (second.log->nextMessage()), R"({"code":"SESSION_NOT_FOUND","type":"error"})");

    second.socket->send (R"({"sessionId":"session-1","type":"leave_session"})");
    ASSERT_TRUE (relay.waitForText ("leave_session").has_value());
    EXPECT_EQ (relay.sessionIdFor ("t1"), "");

    const auto texts = relay.texts();
    ASSERT_EQ (texts.size(), 5u);
    EXPECT_EQ (texts[0].connection, 1u);
    EXPECT_EQ (texts[2].connection, 2u);
    EXPECT_EQ (relay.textsOfType ("resume_session").size(), 2u);
    EXPECT_EQ (relay.establishedConnections(), 2u);
}

TEST_F (Relay, CustomAnswersReplaceTheNormalOnes)
{
    relay.answer ("create_session", { TestRelay::text ("not json"), PeerMessage { true, "\x07" }, TestRelay::error (std::nullopt) });
    relay.answer ("resume_session", {});
    auto client = connectOpen();

    client.socket->send (R"({"type":"resume_session","sessionToken":"t"})");
    client.socket->send (R"({"type":"create_session","sessionToken":"t"})");
    EXPECT_EQ (textOf (client.log->nextMessage()), "not json");
    const auto binary = client.log->nextMessage();
    ASSERT_TRUE (binary && std::holds_alternative<net::Binary> (*binary));
    EXPECT_EQ (textOf (client.log->nextMessage()), R"({"type":"error"})");

    relay.answerNormally ("create_session");
    client.socket->send (R"({"type":"create_session","sessionToken":"t"})");
    EXPECT_EQ (textOf (client.log->nextMessage()), R"({"sessionId":"session-1","type":"session_created"})");
    EXPECT_EQ (client.log->messages().size(), 4u) << "the resume was never answered";

    relay.sendToAll (TestRelay::listenerCount (5));
    EXPECT_EQ (textOf (client.log->nextMessage()), R"({"count":5,"type":"listener_count"})");
}

TEST_F (Relay, ClosesAfterTheCountOfMessagesOnceTheAnswerIsOut)
{
    relay.closeAfterMessages (2);
    auto client = connectOpen();
    client.socket->send (net::test::bytes ({ 9 }));
    client.socket->send (R"({"type":"create_session","sessionToken":"t"})");
    EXPECT_EQ (textOf (client.log->nextMessage()), R"({"sessionId":"session-1","type":"session_created"})");
    EXPECT_TRUE (client.log->waitForClosed());
    EXPECT_TRUE (relay.waitForOpenConnections (0));
}

TEST_F (Relay, ResetsTheNextConnectionsRightAfterTheirAnswer)
{
    relay.resetAfterAnswering ("create_session", 2);
    for (int connection = 1; connection <= 3; ++connection)
    {
        SCOPED_TRACE (connection);
        auto client = connectOpen();
        client.socket->send (R"({"type":"register_code","code":"000001"})");
        EXPECT_EQ (textOf (client.log->nextMessage()), R"({"code":"000001","type":"code_registered"})");
        client.socket->send (R"({"type":"create_session","sessionToken":"t"})");
        EXPECT_EQ (textOf (client.log->nextMessage()), "{\"sessionId\":\"session-" + std::to_string (connection)
                                                           + "\",\"type\":\"session_created\"}");
        if (connection <= 2)
        {
            EXPECT_TRUE (client.log->waitForClosed());
            EXPECT_TRUE (relay.waitForOpenConnections (0));
        }
        else
        {
            client.socket->send (R"({"type":"register_code","code":"000002"})");
            EXPECT_EQ (textOf (client.log->nextMessage()), R"({"code":"000002","type":"code_registered"})");
            EXPECT_TRUE (client.socket->isOpen());
            EXPECT_EQ (client.log->closes(), 0);
        }
    }
}

TEST_F (Relay, RefusesAndStallsWhileToldAndThenAcceptsAgain)
{
    relay.refuseConnections (true);
    auto refused = connect();
    EXPECT_TRUE (refused.log->waitForClosed());
    EXPECT_EQ (refused.log->opens(), 0);
    EXPECT_EQ (refused.log->errors().size(), 1u);

    relay.refuseConnections (false);
    relay.stallHandshakes (true);
    auto stalled = connect();
    ASSERT_TRUE (relay.waitForAcceptedConnections (2));
    std::this_thread::sleep_for (300ms);
    EXPECT_FALSE (stalled.socket->isOpen());
    EXPECT_EQ (stalled.log->closes(), 0) << "the handshake is still waiting";

    relay.stallHandshakes (false);
    connectOpen();
    EXPECT_EQ (relay.acceptedConnections(), 3u);
    EXPECT_EQ (relay.establishedConnections(), 1u);
}

TEST_F (Relay, StopsReadingSoThatTheClientBuffersAndThenReadsEverything)
{
    auto client = connectOpen();
    relay.setReading (false);

    // A first message may still be taken by the read that was under way.
    const net::Binary chunk (64 * 1024, std::byte { 1 });
    int sent = 0;
    for (; sent < 400 && client.socket->bufferedAmount() < 1024 * 1024; ++sent)
    {
        client.socket->send (chunk);
        std::this_thread::sleep_for (1ms);
    }
    EXPECT_GE (client.socket->bufferedAmount(), 1024u * 1024u);
    EXPECT_LE (relay.binaryCount(), 1u);

    // Megabytes through an unoptimised relay in a sanitizer build take a while on a loaded
    // machine.
    relay.setReading (true);
    EXPECT_TRUE (relay.waitForBinaryCount ((std::size_t) sent, 60s));
    EXPECT_TRUE (net::test::eventually ([&] { return client.socket->bufferedAmount() == 0; }, 60s));
}

TEST_F (Relay, ClosesOrDropsEveryOpenConnection)
{
    auto first = connectOpen();
    auto second = connectOpen();
    relay.closeConnections (4000);
    EXPECT_TRUE (first.log->waitForClosed());
    EXPECT_TRUE (second.log->waitForClosed());

    auto third = connectOpen();
    relay.dropConnections();
    EXPECT_TRUE (third.log->waitForClosed());
    EXPECT_TRUE (relay.waitForOpenConnections (0));
}

} // namespace
} // namespace tonwick::test
