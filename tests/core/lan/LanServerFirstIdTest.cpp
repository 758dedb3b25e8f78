// Alone in its program: the id counter starts with this process.
#include "BeastTestClient.h"

#include "lan/EmbeddedServer.h"

#include <gtest/gtest.h>


TEST (LanServerIds, TheFirstServerHasIdOneAndItsFirstConnectionIdTwo)
{
    tonwick::EmbeddedServer server;
    ASSERT_EQ (server.getSessionId(), "00000000-0000-4000-8000-000000000001");

    const auto port = server.start (0);
    server.configureSession ("x", "", "pcm", 2, 48000, 0);

    tonwick::test::BeastTestClient peers;
    auto first = peers.connect (port);
    first->sendText ("{}");   // the reply shows that the server has taken its id
    ASSERT_TRUE (first->nextMessage().has_value());

    auto second = peers.connect (port);
    second->sendText (R"({"type":"join_session","sessionId":"default","pin":""})");
    ASSERT_TRUE (second->nextMessage().has_value());
    ASSERT_TRUE (second->nextMessage().has_value());

    first->sendText (R"({"type":"sdp_offer","sessionId":"s","sdp":"o"})");
    const auto forwarded = second->nextMessage();
    ASSERT_TRUE (forwarded.has_value());
    EXPECT_EQ (forwarded->data,
               R"({"fromClientId":"00000000-0000-4000-8000-000000000002","sdp":"o","sessionId":"s","type":"sdp_offer"})");

    // Sessions and connections share the counter.
    EXPECT_EQ (tonwick::EmbeddedServer().getSessionId(), "00000000-0000-4000-8000-000000000004");
}
