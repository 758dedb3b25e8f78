// A running remote stream whose relay connection drops: resumed on a new connection,
// created again when the relay lost the session, stopped on a conflict or after ten failed
// attempts, and ended cleanly by a stop or by destroying the processor at any point of it.
#include "RelayTestSupport.h"

namespace tonwick::test
{
namespace
{

class RelayReconnect : public RemoteStreamTest
{
protected:
    /** A wait for the relay far longer than load delays an answer: what ends an attempt is
        then the test's own doing. */
    static constexpr auto longReplyWait = std::chrono::milliseconds (60000);

    /** A remote stream at the test relay, streaming, with the given timings. */
    void startStreaming (RelayTimings timings = quickRelayTimings())
    {
        prepare (5, timings);
        startRemote();
        ASSERT_EQ (state(), StreamState::streaming) << processor->getStatusText();
        const auto create = relay.waitForText ("create_session");
        ASSERT_TRUE (create.has_value());
        token = jsonOf (create)["sessionToken"];
    }

    /** Drops the relay connection while the relay refuses new ones, and waits for the
        stream to notice. */
    void dropAndWaitForReconnecting()
    {
        relay.refuseConnections (true);
        relay.dropConnections();
        ASSERT_TRUE (waitForState (StreamState::reconnecting));
    }

    std::vector<std::string> textsOn (std::size_t connection) const
    {
        std::vector<std::string> texts;
        for (const auto& text : relay.texts())
            if (text.connection == connection)
                texts.push_back (text.text);
        return texts;
    }

    std::string resumeText() const { return R"({"sessionToken":")" + token + R"(","type":"resume_session"})"; }

    std::string token;
};

TEST_F (RelayReconnect, ResumesTheSessionAndRegistersTheCodeAgain)
{
    startStreaming();
    const auto code = controller().registerPairingCode (relay.url()).toStdString();
    ASSERT_TRUE (relay.waitForText ("register_code").has_value());
    auto first = joinedLanListener();
    auto second = joinedLanListener();
    ASSERT_TRUE (eventually ([&] { return processor->totalListeners.load() == 2; }));

    relay.resumeListenerCount (3);
    dropAndWaitForReconnecting();
    relay.refuseConnections (false);
    ASSERT_TRUE (waitForState (StreamState::streaming));

    const auto resume = relay.waitForText ("resume_session");
    ASSERT_TRUE (resume.has_value());
    EXPECT_EQ (resume->text, resumeText());
    EXPECT_EQ (controller().getSessionId(), "session-1");
    EXPECT_EQ (processor->totalListeners.load(), 5);
    const auto reregistered = relay.waitForText ("register_code", 2);
    ASSERT_TRUE (reregistered.has_value());
    EXPECT_EQ (reregistered->connection, resume->connection);
    EXPECT_EQ (reregistered->text, "{\"code\":\"" + code + "\",\"relayUrl\":\"" + relay.url()
                                       + "\",\"sessionId\":\"session-1\",\"type\":\"register_code\"}");

    // Audio flows to the new connection; the LAN session stayed up throughout.
    const auto before = relay.binaryCount();
    EXPECT_TRUE (relay.waitForBinaryCount (before + 10));
    EXPECT_EQ (relay.openConnections(), 1u);
    relay.sendToAll (TestRelay::listenerCount (1));
    EXPECT_TRUE (eventually ([&] { return processor->totalListeners.load() == 3; }));

    controller().requestStop();
    EXPECT_TRUE (receivesText (*first, sessionEnded));
    EXPECT_EQ (jsonOf (relay.waitForText ("leave_session"))["sessionId"], "session-1");
    EXPECT_FALSE (streamThreadsRunning());
}

TEST_F (RelayReconnect, SessionUnknownToTheRelayIsCreatedAgainUnderTheSameToken)
{
    startStreaming();
    const auto code = controller().registerPairingCode (relay.url()).toStdString();
    ASSERT_TRUE (relay.waitForText ("register_code").has_value());
    const auto firstCreate = relay.waitForText ("create_session")->text;

    relay.forgetSessions();
    relay.dropConnections();
    ASSERT_TRUE (eventually ([&] { return controller().getSessionId() == "session-2"; }));
    ASSERT_TRUE (waitForState (StreamState::streaming));

    const auto resume = relay.waitForText ("resume_session");
    ASSERT_TRUE (resume.has_value());
    ASSERT_TRUE (relay.waitForText ("register_code", 2).has_value());
    const auto texts = textsOn (resume->connection);
    ASSERT_EQ (texts.size(), 3u);
    EXPECT_EQ (texts[0], resumeText());
    EXPECT_EQ (texts[1], firstCreate) << "the same session description and token";
    EXPECT_EQ (texts[2], "{\"code\":\"" + code + "\",\"relayUrl\":\"" + relay.url()
                             + "\",\"sessionId\":\"session-2\",\"type\":\"register_code\"}");
}

TEST_F (RelayReconnect, ResumeSocketTakesOnlyItsFirstAnswerAndRecreatesOnEveryOtherError)
{
    startStreaming();
    relay.answer ("resume_session", { TestRelay::sessionResumed ("session-1", 2), TestRelay::error ("TRANSMITTER_CONFLICT"),
                                      TestRelay::sessionResumed ("other", 9), TestRelay::error ("SESSION_NOT_FOUND"),
                                      TestRelay::error (std::nullopt) });
    relay.answer ("create_session", { TestRelay::sessionCreated ("ignored") });
    relay.dropConnections();
    ASSERT_TRUE (eventually ([&] { return relay.textsOfType ("create_session").size() == 3; }));

    // The socket's thread answers on while the reconnection thread wakes to the resume.
    EXPECT_TRUE (waitForState (StreamState::streaming));
    EXPECT_EQ (controller().getSessionId(), "session-1");
    EXPECT_EQ (processor->totalListeners.load(), 2);
    // Without a pairing code nothing but the resume and the two re-creates went out.
    const auto resume = relay.waitForText ("resume_session");
    ASSERT_TRUE (resume.has_value());
    EXPECT_EQ (textsOn (resume->connection).size(), 3u);
}

TEST_F (RelayReconnect, SessionCreatedBeforeAnyErrorIsNotAnAnswerToAResume)
{
    startStreaming();
    relay.answer ("resume_session", { TestRelay::sessionCreated ("unasked") });
    relay.dropConnections();
    ASSERT_TRUE (relay.waitForText ("resume_session", 2, 30s).has_value()) << "the first attempt did not time out";

    relay.answerNormally ("resume_session");
    ASSERT_TRUE (eventually ([&] { return relay.textsOfType ("resume_session").size() >= 3 && state() == StreamState::streaming; }, 30s));
    EXPECT_EQ (controller().getSessionId(), "session-1");
}

TEST_F (RelayReconnect, ConflictStopsTheStreamAndEndsTheLanSession)
{
    startStreaming();
    auto listener = joinedLanListener();
    relay.answer ("resume_session", { TestRelay::error ("TRANSMITTER_CONFLICT") });
    relay.dropConnections();

    ASSERT_TRUE (waitForState (StreamState::error));
    EXPECT_EQ ((StreamErrorKind) processor->errorKind.load(), StreamErrorKind::startFailed);
    EXPECT_EQ (processor->getStatusText(), "Another transmitter took over this session");
    EXPECT_TRUE (receivesText (*listener, sessionEnded));
    EXPECT_TRUE (relay.waitForOpenConnections (0)) << "the resume socket was left open";
    EXPECT_TRUE (eventually ([] { return ! streamThreadsRunning(); }));
    std::this_thread::sleep_for (200ms);
    EXPECT_EQ (relay.acceptedConnections(), 2u) << "no attempt after a conflict";
}

TEST_F (RelayReconnect, RelayGoneForGoodGivesUpAfterTenAttemptsOnTheSchedule)
{
    startStreaming();
    auto listener = joinedLanListener();
    processor->setStreamError ((int) StreamErrorKind::startFailed, "an earlier text");
    processor->errorKind.store ((int) StreamErrorKind::none);

    relay.refuseConnections (true);
    const auto dropped = std::chrono::steady_clock::now();
    relay.dropConnections();
    ASSERT_TRUE (waitForState (StreamState::error, 30s));

    EXPECT_EQ ((StreamErrorKind) processor->errorKind.load(), StreamErrorKind::serverUnreachable);
    EXPECT_EQ (processor->getStatusText(), "Server unreachable");
    EXPECT_TRUE (receivesText (*listener, sessionEnded));
    EXPECT_TRUE (eventually ([] { return ! streamThreadsRunning(); }));

    // The first connection and ten attempts, each after its pause: 20, 40, 80, 80... ms.
    std::this_thread::sleep_for (200ms);
    const auto accepted = relay.acceptTimes();
    ASSERT_EQ (accepted.size(), 11u);
    auto previous = dropped;
    auto pause = 20ms;
    for (std::size_t attempt = 1; attempt < accepted.size(); ++attempt)
    {
        EXPECT_GE (accepted[attempt] - previous, pause) << "attempt " << attempt;
        previous = accepted[attempt];
        pause = std::min (pause * 2, std::chrono::milliseconds (80));
    }
}

TEST_F (RelayReconnect, FirstAttemptWaitsTheRealFirstPause)
{
    startStreaming (RelayTimings {});
    const auto dropped = std::chrono::steady_clock::now();
    relay.dropConnections();
    ASSERT_TRUE (relay.waitForAcceptedConnections (2));
    EXPECT_GE (relay.acceptTimes()[1] - dropped, 1000ms);
    EXPECT_TRUE (waitForState (StreamState::streaming));
    EXPECT_EQ (controller().getSessionId(), "session-1");
}

TEST_F (RelayReconnect, StopDuringAPauseEndsTheThreadWithoutWaitingItOut)
{
    auto timings = quickRelayTimings();
    timings.firstReconnectPause = 60s;
    timings.pausePollStep = 100ms;
    startStreaming (timings);
    relay.dropConnections();
    ASSERT_TRUE (waitForState (StreamState::reconnecting));

    const auto began = std::chrono::steady_clock::now();
    controller().requestStop();
    EXPECT_LT (std::chrono::steady_clock::now() - began, 10s) << "the stop waited out the pause";
    EXPECT_EQ (state(), StreamState::stopped);
    EXPECT_FALSE (streamThreadsRunning());
    EXPECT_EQ (relay.acceptedConnections(), 1u);
}

/** The relay answers and then resets the connection at once, so that the socket closes
    before the thread that waits for the answer has stored it. */
struct ClosedOnArrival
{
    const char* name;
    const char* answered;          // the message whose answer is followed by the reset
    int resumesUntilStreaming;     // resume_session answers up to the stream that runs again
};

void PrintTo (const ClosedOnArrival& c, std::ostream* out)
{
    *out << c.name;
}

class RelaySocketClosedOnArrival : public RelayReconnect, public ::testing::WithParamInterface<ClosedOnArrival>
{
};

TEST_P (RelaySocketClosedOnArrival, CountsAsClosingAndTheNextAttemptResumes)
{
    const auto& c = GetParam();
    const bool duringAResume = std::string (c.answered) == "resume_session";
    const auto closes = RelayCloseLog::installIn (hooks);
    std::mutex seenMutex;
    std::vector<StreamState> statesAtResume;
    std::shared_ptr<net::WebSocket> closedOnArrival;

    // Held until the socket's closed callback has passed its close over (the stream does not
    // run yet, or the socket is not yet the session's), so that only its arrival can take it up.
    const auto holdUntilItsCloseIsPassedOver = [&] (const std::shared_ptr<net::WebSocket>& socket) {
        EXPECT_TRUE (closes->waitFor (socket, RelayCloseSeen::passedOverByItsCallback));
        const std::lock_guard<std::mutex> lock (seenMutex);
        closedOnArrival = socket;
    };
    hooks.resumeAnswered = [&] (const std::shared_ptr<net::WebSocket>& socket) {
        std::size_t resumes;
        {
            const std::lock_guard<std::mutex> lock (seenMutex);
            statesAtResume.push_back (state());
            resumes = statesAtResume.size();
        }
        if (duringAResume && resumes == 1)
            holdUntilItsCloseIsPassedOver (socket);
    };
    if (! duringAResume)
        hooks.sessionStored = holdUntilItsCloseIsPassedOver;

    if (duringAResume)
    {
        startStreaming();
        relay.resetAfterAnswering (c.answered);
        relay.dropConnections();
    }
    else
    {
        prepare();
        relay.resetAfterAnswering (c.answered);
        startRemote();
    }

    EXPECT_TRUE (eventually ([&] {
        return relay.textsOfType ("resume_session").size() == (std::size_t) c.resumesUntilStreaming
               && state() == StreamState::streaming && relay.openConnections() == 1;
    })) << "resumes " << relay.textsOfType ("resume_session").size() << ", state " << (int) state();
    EXPECT_EQ (controller().getSessionId(), "session-1");
    {
        const std::lock_guard<std::mutex> lock (seenMutex);
        EXPECT_EQ (statesAtResume, std::vector<StreamState> ((std::size_t) c.resumesUntilStreaming, StreamState::reconnecting));
        ASSERT_NE (closedOnArrival, nullptr) << "the socket was not held";
        EXPECT_TRUE (closes->saw (closedOnArrival, RelayCloseSeen::onArrival)) << "its arrival did not take the close up";
        EXPECT_FALSE (closes->saw (closedOnArrival, RelayCloseSeen::byItsCallback));
    }

    // Audio reaches the relay again.
    const auto before = relay.binaryCount();
    EXPECT_TRUE (relay.waitForBinaryCount (before + 10));
    controller().requestStop();   // no hook that holds runs once what it uses has gone
}

INSTANTIATE_TEST_SUITE_P (
    Relay, RelaySocketClosedOnArrival,
    ::testing::Values (ClosedOnArrival { "FirstSocketOfTheStart", "create_session", 1 },
                       ClosedOnArrival { "SocketOfAReconnection", "resume_session", 2 }),
    [] (const ::testing::TestParamInfo<ClosedOnArrival>& info) { return std::string (info.param.name); });

TEST_F (RelayReconnect, CloseDuringTheLastStepOfAReconnectionLeavesItReconnecting)
{
    // The resumed connection drops while the reconnection that stored it is held in its last
    // step, until the socket's closed callback has taken the close up; the relay then
    // refuses, so that the state stays as the close left it.
    const auto closes = RelayCloseLog::installIn (hooks);
    std::atomic<int> stored { 0 };
    std::shared_ptr<net::WebSocket> dropped;
    hooks.resumeStored = [&] (const std::shared_ptr<net::WebSocket>& socket) {
        if (stored++ > 0)
            return;
        dropped = socket;
        relay.refuseConnections (true);
        relay.dropConnections();
        EXPECT_TRUE (closes->waitFor (socket, RelayCloseSeen::byItsCallback));
    };
    auto timings = quickRelayTimings();
    timings.longestReconnectPause = 60s;   // no giving up while the test looks
    startStreaming (timings);
    relay.dropConnections();

    // The first connection, the resume that was dropped, and the next reconnection's attempt.
    EXPECT_TRUE (relay.waitForAcceptedConnections (3));
    EXPECT_EQ (state(), StreamState::reconnecting) << "the finishing reconnection wrote over the close";

    relay.refuseConnections (false);
    EXPECT_TRUE (eventually ([&] { return state() == StreamState::streaming && relay.openConnections() == 1; }));
    EXPECT_EQ (stored.load(), 2);
    EXPECT_EQ (controller().getSessionId(), "session-1");
    ASSERT_NE (dropped, nullptr);
    EXPECT_FALSE (closes->saw (dropped, RelayCloseSeen::onArrival)) << "the close was taken up as closed on arrival";
    controller().requestStop();   // no hook that holds runs once what it uses has gone
}

TEST_F (RelayReconnect, AResumeAnsweredWhenTheStopComesIsKeptAndItsSessionLeft)
{
    // The relay's answer and the stop are both there before the attempt looks at either.
    std::atomic<bool> stopRaised { false };
    hooks.stopRaised = [&] { stopRaised = true; };
    hooks.resumeAwaited = [&] (const net::OneShotReply<std::string>& reply) {
        EXPECT_TRUE (eventually ([&] { return reply.hasAnswer(); })) << "the relay did not answer the resume";
        EXPECT_TRUE (eventually ([&] { return stopRaised.load(); })) << "no stop came";
    };
    auto timings = quickRelayTimings();
    timings.sessionReply = longReplyWait;
    startStreaming (timings);
    relay.dropConnections();
    const auto resume = relay.waitForText ("resume_session");
    ASSERT_TRUE (resume.has_value());

    controller().requestStop();
    const auto leave = relay.waitForText ("leave_session");
    ASSERT_TRUE (leave.has_value()) << "the resumed session was dropped without leave_session";
    EXPECT_EQ (leave->connection, resume->connection);
    EXPECT_EQ (jsonOf (leave)["sessionId"], "session-1");
    EXPECT_EQ (state(), StreamState::stopped);
    EXPECT_FALSE (streamThreadsRunning());
}

TEST_F (RelayReconnect, StopDuringAnUnansweredResumeEndsTheAttemptAtOnce)
{
    auto timings = quickRelayTimings();
    timings.sessionReply = longReplyWait;
    startStreaming (timings);
    relay.answer ("resume_session", {});
    relay.dropConnections();
    ASSERT_TRUE (relay.waitForText ("resume_session").has_value());

    const auto stopped = std::chrono::steady_clock::now();
    controller().requestStop();
    EXPECT_LT (std::chrono::steady_clock::now() - stopped, longReplyWait / 2) << "the stop waited out the relay";
    EXPECT_EQ (state(), StreamState::stopped);
    EXPECT_FALSE (streamThreadsRunning());
}

struct DestroyedDuringAttempt
{
    const char* name;
    std::function<void (TestRelay&)> setUp;
};

void PrintTo (const DestroyedDuringAttempt& c, std::ostream* out)
{
    *out << c.name;
}

class RelayReconnectDestroyed : public RelayReconnect, public ::testing::WithParamInterface<DestroyedDuringAttempt>
{
};

TEST_P (RelayReconnectDestroyed, DestroyingTheProcessorDuringAnAttemptLeavesNothingBehind)
{
    auto timings = quickRelayTimings();
    timings.sessionReply = longReplyWait;
    startStreaming (timings);
    GetParam().setUp (relay);
    relay.dropConnections();
    ASSERT_TRUE (relay.waitForAcceptedConnections (2)) << "no attempt under way";

    const auto destroyed = std::chrono::steady_clock::now();
    host.reset();
    processor.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - destroyed, longReplyWait / 2) << "the destroy waited out the relay";
    EXPECT_TRUE (onlyTheTestsThreadsRemain());

    // What the relay does next reaches no controller.
    const auto attempts = relay.acceptedConnections();
    relay.stallHandshakes (false);
    relay.refuseConnections (false);
    relay.sendToAll (TestRelay::error ("SESSION_NOT_FOUND"));
    relay.dropConnections();
    std::this_thread::sleep_for (100ms);
    EXPECT_EQ (relay.acceptedConnections(), attempts) << "an attempt after the processor went";
}

INSTANTIATE_TEST_SUITE_P (
    Relay, RelayReconnectDestroyed,
    ::testing::Values (DestroyedDuringAttempt { "HandshakeNeverEnds", [] (TestRelay& r) { r.stallHandshakes (true); } },
                       DestroyedDuringAttempt { "ConnectionRefused", [] (TestRelay& r) { r.refuseConnections (true); } },
                       DestroyedDuringAttempt { "ResumeNeverAnswered", [] (TestRelay& r) { r.answer ("resume_session", {}); } },
                       DestroyedDuringAttempt { "ErrorAnsweredWithErrors",
                                                [] (TestRelay& r) {
                                                    r.answer ("resume_session", { TestRelay::error ("SESSION_NOT_FOUND") });
                                                    r.answer ("create_session", { TestRelay::error ("SESSION_NOT_FOUND") });
                                                } }),
    [] (const ::testing::TestParamInfo<DestroyedDuringAttempt>& info) { return std::string (info.param.name); });

TEST_F (RelayReconnect, StopRacingTheDropLeavesAStoppedStreamEveryTime)
{
    prepare (5);
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        startRemote();
        ASSERT_EQ (state(), StreamState::streaming) << processor->getStatusText();
        relay.dropConnections();
        std::this_thread::sleep_for (std::chrono::milliseconds (round * 3));
        controller().requestStop();
        EXPECT_EQ (state(), StreamState::stopped);
        EXPECT_FALSE (streamThreadsRunning());
        EXPECT_EQ (controller().getSessionId(), "");
    }
}

TEST_F (RelayReconnect, StartWhileTheReconnectionGivesUpEndsWithTheNewStream)
{
    // The tenth attempt is being refused as the new start comes: the start's stop waits for
    // the reconnection to end, whether it gives up or sees the stop request first.
    startStreaming();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        const auto accepted = relay.acceptedConnections();
        relay.refuseConnections (true);
        relay.dropConnections();
        ASSERT_TRUE (relay.waitForAcceptedConnections (accepted + 10));

        relay.refuseConnections (false);
        startRemote();
        EXPECT_EQ (state(), StreamState::streaming) << processor->getStatusText();
        std::this_thread::sleep_for (50ms);
        EXPECT_EQ (state(), StreamState::streaming) << "the old reconnection wrote over the new stream";
        EXPECT_FALSE (controller().getSessionId().isEmpty());
    }
}

} // namespace
} // namespace tonwick::test
