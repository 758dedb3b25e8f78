// The LAN signalling protocol, spoken by Beast listeners to a real server over loopback.
#include "LanServerTestSupport.h"

#include <gmock/gmock.h>

using tonwick::test::BeastPeerConnection;
using tonwick::test::LanServerTest;
using tonwick::test::nextBinary;
using tonwick::test::nextText;
using tonwick::test::receivesNothing;
using testing::ElementsAre;
using namespace std::chrono_literals;

namespace
{
/** The client id that the server stamps on what `sender` forwards, seen by `receiver`. */
std::string clientIdOf (BeastPeerConnection& sender, BeastPeerConnection& receiver, const std::string& sessionId)
{
    // An sdp_answer is used as the probe because an answer is forwarded to joined listeners
    // whatever its target, so `receiver` gets it as long as it has joined.
    sender.sendText (R"({"type":"sdp_answer","sessionId":")" + sessionId + R"(","sdp":"probe"})");
    const auto forwarded = nextText (receiver);
    if (! forwarded.has_value())
        return {};
    // Returns an empty string when nothing arrives or the field is missing, so a caller's regex
    // check fails visibly.
    const auto start = forwarded->find (R"("fromClientId":")");
    // The 16 skipped characters are the quoted key, the colon and the opening quote. 36 is the
    // length of a hyphenated UUID (32 hex digits plus 4 hyphens).
    return start == std::string::npos ? std::string() : forwarded->substr (start + 16, 36);
}
} // namespace

// Each frame is refused with a specific code. The cases separate malformed JSON, trailing content,
// comments, single quotes and a trailing comma from JSON that parses but lacks a string "type".
// Type matching is exact and case-sensitive, and a server-to-client type such as session_joined is
// unknown when received. Join fields must be strings, and the session id must match exactly.
TEST_F (LanServerTest, AnswersEveryUnusableMessageWithItsErrorReplyToTheSenderOnly)
{
    configure();
    auto client = connect();
    auto bystander = connect();

    const struct
    {
        std::string frame;
        const char* code;
        const char* message;
    } cases[] = {
        { "", "PARSE_ERROR", "Invalid JSON" },
        { R"({"type":"leave_session"} {})", "PARSE_ERROR", "Invalid JSON" },
        { R"({"type":"leave_session"} x)", "PARSE_ERROR", "Invalid JSON" },
        { R"({"type":"leave_session",})", "PARSE_ERROR", "Invalid JSON" },
        { R"(/* note */ {"type":"leave_session"})", "PARSE_ERROR", "Invalid JSON" },
        { R"({'type':'leave_session'})", "PARSE_ERROR", "Invalid JSON" },
        { "null", "PARSE_ERROR", "Missing type" },
        { "[]", "PARSE_ERROR", "Missing type" },
        { R"(["join_session"])", "PARSE_ERROR", "Missing type" },
        { "42", "PARSE_ERROR", "Missing type" },
        { R"("join_session")", "PARSE_ERROR", "Missing type" },
        { "{}", "PARSE_ERROR", "Missing type" },
        { R"({"type":7})", "PARSE_ERROR", "Missing type" },
        { R"({"type":null})", "PARSE_ERROR", "Missing type" },
        { R"({"Type":"join_session"})", "PARSE_ERROR", "Missing type" },
        { R"({"type":"JOIN_SESSION"})", "UNKNOWN_TYPE", "Unknown message type" },
        { R"({"type":"join_session "})", "UNKNOWN_TYPE", "Unknown message type" },
        { R"({"type":""})", "UNKNOWN_TYPE", "Unknown message type" },
        { R"({"type":"session_joined"})", "UNKNOWN_TYPE", "Unknown message type" },
        { R"({"type":"create_session","name":"x"})", "NOT_SUPPORTED", "Session is hosted by the plugin; use join_session" },
        { R"({"type":"join_session"})", "PARSE_ERROR", "Missing sessionId or pin" },
        { R"({"type":"join_session","sessionId":"default"})", "PARSE_ERROR", "Missing sessionId or pin" },
        { R"({"type":"join_session","sessionId":"default","pin":1234})", "PARSE_ERROR", "Missing sessionId or pin" },
        { R"({"type":"join_session","sessionId":"default","pin":null})", "PARSE_ERROR", "Missing sessionId or pin" },
        { R"({"type":"join_session","pin":""})", "PARSE_ERROR", "Missing sessionId or pin" },
        { R"({"type":"join_session","sessionId":7,"pin":""})", "PARSE_ERROR", "Missing sessionId or pin" },
        { R"({"type":"join_session","sessionId":"DEFAULT","pin":""})", "NOT_FOUND", "Session not found" },
        { R"({"type":"join_session","sessionId":"00000000-0000-4000-8000-ffffffffffff","pin":""})", "NOT_FOUND", "Session not found" },
        { R"({"type":"join_session","sessionId":"","pin":""})", "NOT_FOUND", "Session not found" },
    };

    // Frames are sent one at a time, and each reply is read before the next frame, so a reply
    // cannot be matched to the wrong frame.
    for (const auto& c : cases)
    {
        client->sendText (c.frame);
        EXPECT_EQ (nextText (*client), errorText (c.code, c.message)) << c.frame;
    }

    // No extra replies are queued on the sender. The bystander gets nothing, not even a count, and
    // no case led to a join.
    EXPECT_TRUE (receivesNothing (*client));
    EXPECT_TRUE (receivesNothing (*bystander, 50ms));
    EXPECT_EQ (server.getListenerCount(), 0);
}

TEST_F (LanServerTest, RefusesEveryJoinBeforeTheFirstConfiguration)
{
    server.setListenerCountCallback (counts.callback());
    auto client = connect();

    // Even the server's own session id is refused until a configuration exists, and a refused join
    // never calls the count callback.
    for (const std::string& id : { sessionId, std::string ("default"), std::string ("wrong") })
    {
        client->sendText (R"({"type":"join_session","sessionId":")" + id + R"(","pin":""})");
        EXPECT_EQ (nextText (*client), errorText ("NOT_FOUND", "Session not configured yet")) << id;
    }

    EXPECT_TRUE (receivesNothing (*client));
    EXPECT_EQ (server.getListenerCount(), 0);
    EXPECT_TRUE (counts.all().empty());
}

TEST_F (LanServerTest, JoinsByTheSessionIdOrDefaultWithAnyPinWhenNoneIsConfigured)
{
    const struct
    {
        const char* what;
        std::string sessionIdSent, pin;
        int bitrateKbps;
    } cases[] = {
        { "session id", sessionId, "", 256 },
        { "default", "default", "", 256 },
        { "any pin", "default", "0000", 256 },
        { "unusual pin", sessionId, "\xc3\xbc \\\" 1", 256 },
        { "no bitrate", sessionId, "", 0 },
    };

    // Each case reconfigures and waits for the count to fall back to 0 after the close, so the
    // next join again sees a count of 1.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // An empty pin means none is required. The bitrate passed here must reappear in the joined
        // reply, including 0.
        configure ("", c.bitrateKbps);
        auto client = connect();
        client->sendText (joinRequest (c.sessionIdSent, c.pin));
        EXPECT_EQ (nextText (*client), joinedText (c.bitrateKbps));
        EXPECT_EQ (nextText (*client), countText (1));
        EXPECT_EQ (server.getListenerCount(), 1);

        client->close();
        ASSERT_TRUE (client->waitUntilClosed());
        ASSERT_TRUE (waitForListenerCount (0));
    }
}

TEST_F (LanServerTest, WithAPinConfiguredOnlyAJoinNamingItIsAccepted)
{
    configure ("4821");
    server.setListenerCountCallback (counts.callback());
    auto client = connect();

    // The pin must match byte for byte. An empty pin, one digit off, an extra digit, a trailing
    // space and a short pin are all refused.
    for (const char* wrong : { "", "4822", "48210", "4821 ", "0" })
    {
        client->sendText (joinRequest ("default", wrong));
        EXPECT_EQ (nextText (*client), errorText ("UNAUTHORIZED", "Invalid PIN")) << wrong;
    }
    EXPECT_EQ (server.getListenerCount(), 0);
    // A connection whose joins were all refused gets no audio.
    broadcast ("audio");
    EXPECT_TRUE (receivesNothing (*client));

    join (*client, 1, "4821");

    // A refused join leaves a joined listener joined.
    client->sendText (joinRequest (sessionId, "1111"));
    EXPECT_EQ (nextText (*client), errorText ("UNAUTHORIZED", "Invalid PIN"));
    broadcast ("audio");
    EXPECT_EQ (nextBinary (*client), "audio");
    // Only the one successful join reported a count. The refused join before and after it reported
    // none.
    EXPECT_THAT (counts.waitFor (1), ElementsAre (1));

    // The session and the wrong configuration are still checked first.
    client->sendText (joinRequest ("wrong", "4821"));
    EXPECT_EQ (nextText (*client), errorText ("NOT_FOUND", "Session not found"));
    EXPECT_EQ (server.getListenerCount(), 1);
}

TEST_F (LanServerTest, ARepeatedJoinRepeatsEveryReplyWithTheSameCount)
{
    configure();
    server.setListenerCountCallback (counts.callback());
    auto client = connect();

    join (*client, 1);
    // The second join is accepted again with the same replies. It does not add a listener, yet it
    // calls the callback a second time.
    join (*client, 1);

    EXPECT_THAT (counts.waitFor (2), ElementsAre (1, 1));
    EXPECT_EQ (server.getListenerCount(), 1);
}

TEST_F (LanServerTest, ListenerCountReachesEveryOpenConnectionAndCountsJoinedOnesOnly)
{
    configure();
    server.setListenerCountCallback (counts.callback());
    auto first = connect();
    auto watcher = connect();   // never joins

    // The watcher never joins but still receives every count, which shows counts go to all open
    // connections.
    join (*first, 1);
    EXPECT_EQ (nextText (*watcher), countText (1));

    auto second = connect();
    join (*second, 2);
    EXPECT_EQ (nextText (*first), countText (2));
    EXPECT_EQ (nextText (*watcher), countText (2));

    // The leaving connection also gets the new count, because it is still open.
    second->sendText (R"({"type":"leave_session"})");
    for (auto* client : { first.get(), second.get(), watcher.get() })
        EXPECT_EQ (nextText (*client), countText (1));

    // A leave from a connection that never joined sends the unchanged count to everyone.
    watcher->sendText (R"({"type":"leave_session"})");
    for (auto* client : { first.get(), second.get(), watcher.get() })
        EXPECT_EQ (nextText (*client), countText (1));

    // Four callbacks: two joins, the real leave and the no-op leave. Each reports the count at
    // that moment.
    EXPECT_THAT (counts.waitFor (4), ElementsAre (1, 2, 1, 1));
    EXPECT_EQ (server.getListenerCount(), 1);
}

TEST_F (LanServerTest, OnlyTheCloseOfAJoinedListenerIsReported)
{
    configure();
    server.setListenerCountCallback (counts.callback());
    auto joined = connect();
    auto other = connect();
    auto neverJoined = connect();
    join (*joined, 1);
    EXPECT_EQ (nextText (*other), countText (1));
    EXPECT_EQ (nextText (*neverJoined), countText (1));

    // Closing a connection that never joined reports nothing to the others and does not call the
    // callback.
    neverJoined->close();
    ASSERT_TRUE (neverJoined->waitUntilClosed());
    EXPECT_TRUE (receivesNothing (*other));

    // Dropping without a close handshake must still remove the listener and broadcast the new
    // count.
    joined->drop();   // without a closing handshake
    EXPECT_EQ (nextText (*other), countText (0));
    EXPECT_THAT (counts.waitFor (2), ElementsAre (1, 0));
    EXPECT_EQ (server.getListenerCount(), 0);
}

TEST_F (LanServerTest, BinaryFramesFromListenersAreIgnored)
{
    configure();
    auto client = connect();
    join (*client, 1);

    // Even a binary frame that holds a valid leave request is ignored. It gets no reply and the
    // connection stays joined.
    client->sendBinary (R"({"type":"leave_session"})");
    client->sendBinary (std::string (1000, '\0'));
    EXPECT_TRUE (receivesNothing (*client));
    EXPECT_EQ (server.getListenerCount(), 1);

    broadcast ("still joined");
    EXPECT_EQ (nextBinary (*client), "still joined");
}

TEST_F (LanServerTest, ForwardsSignallingStampedWithTheSenderAndItsOwnSessionId)
{
    configure();
    auto a = connect();
    auto b = connect();
    auto c = connect();   // never joins
    // Counts of different joins may overtake each other: each is taken before the next join.
    join (*a, 1);
    ASSERT_EQ (nextText (*b), countText (1));
    ASSERT_EQ (nextText (*c), countText (1));
    join (*b, 2);
    ASSERT_EQ (nextText (*a), countText (2));
    ASSERT_EQ (nextText (*c), countText (2));

    const std::string idA = clientIdOf (*a, *b, sessionId);
    const std::string idB = clientIdOf (*b, *a, sessionId);
    // Client ids share the session id format, differing only in the last 12 hex digits, and each
    // connection gets its own.
    ASSERT_THAT (idA, testing::MatchesRegex ("00000000-0000-4000-8000-[0-9a-f]{12}"));
    ASSERT_THAT (idB, testing::MatchesRegex ("00000000-0000-4000-8000-[0-9a-f]{12}"));
    ASSERT_NE (idA, idB);

    // An unjoined sender reaches every joined listener; members that are not read are not copied.
    c->sendText (R"({"type":"sdp_offer","sessionId":"any","sdp":"v=0","extra":1})");
    // The forwarded text is rebuilt from the fields that were read. Keys are sorted and
    // fromClientId is added, while "extra" and any target are left out.
    const auto fromC = nextText (*a);
    ASSERT_TRUE (fromC.has_value());
    EXPECT_EQ (nextText (*b), fromC);
    EXPECT_THAT (*fromC, testing::MatchesRegex (R"(\{"fromClientId":"00000000-0000-4000-8000-[0-9a-f]{12}","sdp":"v=0","sessionId":"any","type":"sdp_offer"\})"));
    // Skips the 17 characters of the opening brace and the quoted key, colon and quote, then takes
    // the 36-character id.
    const std::string idC = fromC->substr (17, 36);

    const struct
    {
        const char* what;
        BeastPeerConnection* sender;
        std::string frame;
        std::vector<BeastPeerConnection*> recipients;
        std::string forwarded;
    } cases[] = {
        { "offer to one joined listener", a.get(),
          R"({"type":"sdp_offer","sessionId":"s1","sdp":"o","targetClientId":")" + idB + R"("})", { b.get() },
          R"({"fromClientId":")" + idA + R"(","sdp":"o","sessionId":"s1","type":"sdp_offer"})" },
        { "offer to an unjoined listener", a.get(),
          R"({"type":"sdp_offer","sessionId":"s1","sdp":"o","targetClientId":")" + idC + R"("})", { c.get() },
          R"({"fromClientId":")" + idA + R"(","sdp":"o","sessionId":"s1","type":"sdp_offer"})" },
        { "offer to the sender itself", a.get(),
          R"({"type":"sdp_offer","sessionId":"s1","sdp":"o","targetClientId":")" + idA + R"("})", { a.get() },
          R"({"fromClientId":")" + idA + R"(","sdp":"o","sessionId":"s1","type":"sdp_offer"})" },
        { "offer to an unknown id", a.get(),
          R"({"type":"sdp_offer","sessionId":"s1","sdp":"o","targetClientId":"00000000-0000-4000-8000-ffffffffffff"})", {}, "" },
        { "offer with a null target", a.get(),
          R"({"type":"sdp_offer","sessionId":"s1","sdp":"o","targetClientId":null})", { b.get() },
          R"({"fromClientId":")" + idA + R"(","sdp":"o","sessionId":"s1","type":"sdp_offer"})" },
        { "offer with a number target", b.get(),
          R"({"type":"sdp_offer","sessionId":"s1","sdp":"o","targetClientId":5})", { a.get() },
          R"({"fromClientId":")" + idB + R"(","sdp":"o","sessionId":"s1","type":"sdp_offer"})" },
        { "answer with a target goes to every joined listener", c.get(),
          R"({"type":"sdp_answer","sessionId":"s2","sdp":"a","targetClientId":")" + idA + R"("})", { a.get(), b.get() },
          R"({"fromClientId":")" + idC + R"(","sdp":"a","sessionId":"s2","type":"sdp_answer"})" },
        { "ice candidate", b.get(),
          R"({"type":"ice_candidate","sessionId":"s3","candidate":"candidate:1 1 UDP 1 127.0.0.1 5000 typ host","mid":"0"})", { a.get() },
          R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 5000 typ host","fromClientId":")" + idB
              + R"(","mid":"0","sessionId":"s3","type":"ice_candidate"})" },
        { "UTF-8 and escapes are kept", a.get(),
          R"({"type":"sdp_answer","sessionId":"s\u00fc","sdp":"line1\r\nline2 \"q\""})", { b.get() },
          R"({"fromClientId":")" + idA + "\",\"sdp\":\"line1\\r\\nline2 \\\"q\\\"\",\"sessionId\":\"s\xc3\xbc\",\"type\":\"sdp_answer\"}" },
        { "ice candidate without mid", a.get(), R"({"type":"ice_candidate","sessionId":"s","candidate":"c"})", {}, "" },
        { "offer without sdp", a.get(), R"({"type":"sdp_offer","sessionId":"s"})", {}, "" },
        { "answer with a number sdp", a.get(), R"({"type":"sdp_answer","sessionId":"s","sdp":1})", {}, "" },
        { "offer without sessionId", a.get(), R"({"type":"sdp_offer","sdp":"o","targetClientId":")" + idB + R"("})", {}, "" },
    };

    // After each case all three connections must stay silent for 100 ms. This catches copies to
    // unintended recipients and any error reply to the sender.
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        k.sender->sendText (k.frame);
        for (auto* recipient : k.recipients)
            EXPECT_EQ (nextText (*recipient), k.forwarded);

        for (auto* client : { a.get(), b.get(), c.get() })
            EXPECT_TRUE (receivesNothing (*client, 100ms));
    }

    // From the only joined listener, signalling reaches nobody.
    b->sendText (R"({"type":"leave_session"})");
    for (auto* client : { a.get(), b.get(), c.get() })
        ASSERT_EQ (nextText (*client), countText (1));
    a->sendText (R"({"type":"ice_candidate","sessionId":"s","candidate":"c","mid":"0"})");
    for (auto* client : { a.get(), b.get(), c.get() })
        EXPECT_TRUE (receivesNothing (*client, 100ms));
}

TEST_F (LanServerTest, AudioReachesJoinedListenersOnlyFromTheirJoinUntilTheirLeave)
{
    configure();
    auto listener = connect();
    auto watcher = connect();

    // No one has joined yet, so the broadcast reaches nobody and nothing is queued for the
    // listener later.
    broadcast ("before any join");
    EXPECT_TRUE (receivesNothing (*listener));

    join (*listener, 1);
    ASSERT_EQ (nextText (*watcher), countText (1));
    // Ten packets must arrive in order, each as its own binary message.
    for (int i = 0; i < 10; ++i)
        broadcast ("packet " + std::to_string (i));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (nextBinary (*listener), "packet " + std::to_string (i));

    listener->sendText (R"({"type":"leave_session"})");
    ASSERT_EQ (nextText (*listener), countText (0));
    broadcast ("after leaving");
    EXPECT_TRUE (receivesNothing (*listener));
    // The watcher gets only the count from the leave. Being unjoined, it never receives audio.
    EXPECT_TRUE (nextText (*watcher).has_value());
    EXPECT_TRUE (receivesNothing (*watcher));
}

TEST_F (LanServerTest, EndSessionTellsAndDisconnectsJoinedListenersOnly)
{
    configure();
    server.setListenerCountCallback (counts.callback());
    auto first = connect();
    auto second = connect();
    auto watcher = connect();
    join (*first, 1);
    ASSERT_EQ (nextText (*second), countText (1));
    ASSERT_EQ (nextText (*watcher), countText (1));
    join (*second, 2);
    ASSERT_EQ (nextText (*first), countText (2));
    ASSERT_EQ (nextText (*watcher), countText (2));
    ASSERT_THAT (counts.waitFor (2), ElementsAre (1, 2));

    // Both joined listeners must first get session_ended and then be disconnected by the server.
    // The callback reports 0 once, after the two joins.
    server.endSession();

    for (auto* ended : { first.get(), second.get() })
    {
        EXPECT_EQ (nextText (*ended), R"({"type":"session_ended","reason":"stream_stopped"})");
        EXPECT_TRUE (ended->waitUntilClosed());
        EXPECT_TRUE (receivesNothing (*ended, 50ms));
    }
    EXPECT_THAT (counts.waitFor (3), ElementsAre (1, 2, 0));
    EXPECT_EQ (server.getListenerCount(), 0);

    // The unjoined connection hears nothing, not even a count, and stays usable.
    EXPECT_TRUE (receivesNothing (*watcher));
    // Sent while nobody is joined, so the watcher's first binary message after joining must be
    // "new audio", not this one.
    broadcast ("after the end");
    join (*watcher, 1);
    broadcast ("new audio");
    EXPECT_EQ (nextBinary (*watcher), "new audio");
    EXPECT_THAT (counts.waitFor (4), ElementsAre (1, 2, 0, 1));
}

// With nobody joined, the callback still reports 0, but no connection gets a count text.
TEST_F (LanServerTest, EndSessionWithNobodyJoinedOnlyReportsZero)
{
    configure();
    server.setListenerCountCallback (counts.callback());
    auto watcher = connect();

    server.endSession();

    EXPECT_THAT (counts.waitFor (1), ElementsAre (0));
    EXPECT_TRUE (receivesNothing (*watcher));
}

TEST_F (LanServerTest, StopClosesEveryConnectionSilentlyAndKeepsTheSession)
{
    configure();
    server.setListenerCountCallback (counts.callback());
    auto joined = connect();
    auto watcher = connect();
    join (*joined, 1);
    ASSERT_EQ (nextText (*watcher), countText (1));
    // The join's own count is reported after its texts have gone out.
    ASSERT_THAT (counts.waitFor (1), ElementsAre (1));

    // The callback log stays at the single count from the join, so stopping reports no count. The
    // listening socket closes, so connecting throws.
    server.stop();

    for (auto* client : { joined.get(), watcher.get() })
    {
        EXPECT_TRUE (client->waitUntilClosed());
        EXPECT_TRUE (receivesNothing (*client, 50ms));
    }
    EXPECT_EQ (server.getListenerCount(), 0);
    EXPECT_EQ (server.getSessionId(), sessionId);
    broadcast ("after stop");
    EXPECT_THAT (counts.all(), ElementsAre (1)) << "the stop reported a count";
    EXPECT_THROW (connect(), std::runtime_error);

    // A new start serves the same session with the stored configuration.
    port = server.start (0);
    ASSERT_NE (port, 0);
    auto again = connect();
    join (*again, 1);
    EXPECT_THAT (counts.waitFor (2), ElementsAre (1, 1));
}

TEST_F (LanServerTest, ASecondStartKeepsTheRunningServer)
{
    EXPECT_EQ (server.start (0), port);
    // A second start returns the existing port whatever port it is asked for. The requested port
    // is kept within the valid range at 65535.
    EXPECT_EQ (server.start (port == 65535 ? 65534 : port + 1), port);

    configure();
    auto client = connect();
    join (*client, 1);
}

TEST_F (LanServerTest, OnlyTheLatestListenerCountCallbackIsCalled)
{
    configure();
    tonwick::test::CountLog replaced;
    server.setListenerCountCallback (replaced.callback());
    server.setListenerCountCallback (counts.callback());

    auto client = connect();
    join (*client, 1);
    EXPECT_THAT (counts.waitFor (1), ElementsAre (1));

    // An empty callback disables reporting, so neither the leave nor endSession adds a count. The
    // callback it replaced has received nothing at all.
    server.setListenerCountCallback ({});
    client->sendText (R"({"type":"leave_session"})");
    ASSERT_EQ (nextText (*client), countText (0));
    server.endSession();

    EXPECT_THAT (counts.all(), ElementsAre (1));
    EXPECT_TRUE (replaced.all().empty());
}

TEST_F (LanServerTest, EndSessionReachesAListenerWhileAudioIsStillBeingWritten)
{
    configure();
    auto listener = connect();
    join (*listener, 1);

    // Large enough that its write is still under way when the session ends.
    const std::string audio (200000, 'a');
    broadcast (audio);
    server.endSession();

    EXPECT_EQ (nextBinary (*listener), audio);
    EXPECT_EQ (nextText (*listener), R"({"type":"session_ended","reason":"stream_stopped"})");
    EXPECT_TRUE (listener->waitUntilClosed());
}
