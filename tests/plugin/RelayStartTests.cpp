// Remote streams against the test relay over wss:// on loopback: the session that a start
// creates, the audio and pairing code that reach the relay, the listener totals, the stop,
// every way in which a start can fail at the relay, and a relay that stops reading.
#include "RelayTestSupport.h"

#include "AudioPacket.h"
#include "StderrCapture.h"

namespace tonwick::test
{
namespace
{

// Copies lastError while holding the processor's errorLock, the same spin lock a writer of the
// error takes, so the copy cannot overlap a write; the failed-start tests use it to check that an
// earlier text survives.
juce::String lastErrorOf (TonwickProcessor& processor)
{
    const juce::SpinLock::ScopedLockType lock (processor.errorLock);
    return processor.lastError;
}

/** The binary messages that a listener receives until none comes for a while. */
std::vector<std::string> binariesReceived (BeastPeerConnection& listener, std::size_t count)
{
    // Text messages are skipped and do not count towards count, but every message counts towards
    // the cap of 4000 reads. The loop ends early at the first five-second wait that brings
    // nothing, so a caller compares the size it gets back with the size it asked for.
    std::vector<std::string> received;
    for (int i = 0; i < 4000 && received.size() < count; ++i)
    {
        const auto message = listener.nextMessage (5s);
        if (! message)
            break;
        if (message->binary)
            received.push_back (message->data);
    }
    return received;
}

// Adds nothing to RemoteStreamTest; it only groups the start tests under one name.
class RemoteStart : public RemoteStreamTest
{
};

TEST_F (RemoteStart, CreatesASessionAndStreamsTheLanBytesToTheRelay)
{
    prepare (5);
    // A name in non-ASCII UTF-8 bytes, compared byte for byte in the create_session text below, so
    // any re-encoding on the way to the relay would fail the test.
    const juce::String name = juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xce\xa9");
    startRemote (name);
    ASSERT_EQ (state(), StreamState::streaming) << processor->getStatusText();

    const auto create = relay.waitForText ("create_session");
    ASSERT_TRUE (create.has_value());
    const std::string token = jsonOf (create)["sessionToken"];
    EXPECT_TRUE (isSessionToken (token)) << token;
    // The text is compared whole, so key order (alphabetical here), the empty pin and the fixed
    // codec, bitrate, rate and channel values must all match exactly.
    EXPECT_EQ (create->text, "{\"bitrate\":256,\"channels\":2,\"codec\":\"opus_256\",\"name\":\"Caf\xc3\xa9 \xce\xa9\","
                             "\"pin\":\"\",\"sampleRate\":48000,\"sessionToken\":\"" + token + "\",\"type\":\"create_session\"}");
    EXPECT_EQ (controller().getSessionId(), "session-1");
    EXPECT_EQ (relay.sessionIdFor (token), "session-1");

    // The relay gets the very bytes that a LAN listener gets.
    auto listener = joinedLanListener();
    // Twenty packets as the LAN listener heard them; the wait that follows makes sure the relay
    // has received at least one packet more than it had counted.
    const auto heard = binariesReceived (*listener, 20);
    ASSERT_EQ (heard.size(), 20u);
    ASSERT_TRUE (relay.waitForBinaryCount (relay.binaryCount() + 1));
    ASSERT_TRUE (eventually ([&] {
        const auto relayed = relay.binaries();
        // std::search needs the twenty LAN packets as one contiguous run in the relay's record, so
        // the bytes and their order must match, not only their number.
        return std::search (relayed.begin(), relayed.end(), heard.begin(), heard.end()) != relayed.end();
    })) << "the relay's packets differ from the LAN listener's";

    // Registered on the session socket; the relay's code_registered there changes nothing.
    const auto code = controller().registerPairingCode (relay.url());
    EXPECT_TRUE (isPairingCode (code.toStdString())) << code;
    EXPECT_EQ (controller().getPairingCode(), code);
    const auto registration = relay.waitForText ("register_code");
    ASSERT_TRUE (registration.has_value());
    // Connection 1 is the session's own socket: registering a code opens no second connection.
    EXPECT_EQ (registration->connection, 1u);
    EXPECT_EQ (registration->text, "{\"code\":\"" + code.toStdString() + "\",\"relayUrl\":\"" + relay.url()
                                       + "\",\"sessionId\":\"session-1\",\"type\":\"register_code\"}");

    auto second = joinedLanListener();
    auto third = joinedLanListener();
    ASSERT_TRUE (eventually ([&] { return processor->totalListeners.load() == 3; }));
    relay.sendToAll (TestRelay::listenerCount (5));
    // The total is the LAN listeners plus the relay's reported count: 3 LAN + 5 from the relay =
    // 8.
    EXPECT_TRUE (eventually ([&] { return processor->totalListeners.load() == 8; }));

    controller().requestStop();
    const auto leave = relay.waitForText ("leave_session");
    ASSERT_TRUE (leave.has_value());
    EXPECT_EQ (leave->text, R"({"sessionId":"session-1","type":"leave_session"})");
    EXPECT_TRUE (relay.waitForOpenConnections (0));
    EXPECT_TRUE (receivesText (*listener, sessionEnded));
    EXPECT_EQ (controller().getPairingCode(), "");
    EXPECT_EQ (controller().getSessionId(), "");
    EXPECT_EQ (state(), StreamState::stopped);
    EXPECT_EQ (processor->totalListeners.load(), 0);
    EXPECT_FALSE (streamThreadsRunning());
    // Only the first connection was ever accepted, so the stop did not start a reconnection.
    EXPECT_EQ (relay.acceptedConnections(), 1u) << "a stop starts no reconnection";
}

TEST_F (RemoteStart, FirstSocketTakesTheFirstSessionCreatedAndEveryListenerCount)
{
    prepare();
    // A listener count that comes before session_created is still taken, the second
    // session_created does not replace the first id, and code_registered changes neither value.
    relay.answer ("create_session", { TestRelay::listenerCount (4), TestRelay::sessionCreated ("first"),
                                      TestRelay::sessionCreated ("second"), TestRelay::text (R"({"type":"code_registered"})") });
    startRemote();
    ASSERT_EQ (state(), StreamState::streaming) << processor->getStatusText();
    EXPECT_EQ (controller().getSessionId(), "first");
    EXPECT_TRUE (eventually ([&] { return processor->totalListeners.load() == 4; }));

    relay.sendToAll (TestRelay::listenerCount (2));
    // The relay's new count replaces the old one rather than adding to it: with no LAN listeners,
    // 4 becomes 2, not 6.
    EXPECT_TRUE (eventually ([&] { return processor->totalListeners.load() == 2; }));
    EXPECT_EQ (controller().getSessionId(), "first");
}

TEST_F (RemoteStart, StartingAgainLeavesTheSessionAndMakesANewToken)
{
    prepare();
    startRemote ("One");
    ASSERT_EQ (state(), StreamState::streaming);
    startRemote ("Two");
    ASSERT_EQ (state(), StreamState::streaming);

    const auto leave = relay.waitForText ("leave_session");
    ASSERT_TRUE (leave.has_value());
    // The leave goes out on the first start's connection before the second start creates its
    // session.
    EXPECT_EQ (leave->connection, 1u);
    EXPECT_EQ (jsonOf (leave)["sessionId"], "session-1");

    const auto creates = relay.textsOfType ("create_session");
    ASSERT_EQ (creates.size(), 2u);
    // Each start makes a fresh token, so the two create_session texts differ in sessionToken.
    EXPECT_NE (nlohmann::json::parse (creates[0].text)["sessionToken"], nlohmann::json::parse (creates[1].text)["sessionToken"]);
    EXPECT_EQ (controller().getSessionId(), "session-2");
    EXPECT_TRUE (relay.waitForOpenConnections (1));
}

TEST_F (RemoteStart, ListenerWhoJoinsWhileTheRelayIsAwaitedIsCounted)
{
    auto timings = quickRelayTimings();
    timings.sessionReply = 60s;   // the relay answers once the listener has joined
    prepare (5, timings);
    // With replies held, startRemote blocks in its wait for the relay, so it runs on its own
    // thread while the listener joins.
    relay.holdReplies (true);
    std::thread starting ([this] { startRemote(); });

    std::shared_ptr<BeastPeerConnection> listener;
    const bool asked = relay.waitForText ("create_session").has_value();
    // The listener joins only once create_session has reached the relay, so it joins during the
    // start's wait and not before it.
    if (asked)
        listener = joinedLanListener();
    // Replies are released and the thread joined before any ASSERT can return, since destroying a
    // joinable std::thread ends the program.
    relay.holdReplies (false);
    starting.join();

    ASSERT_TRUE (asked);
    ASSERT_EQ (state(), StreamState::streaming) << processor->getStatusText();
    EXPECT_TRUE (eventually ([&] { return processor->totalListeners.load() == 1; }))
        << "total " << processor->totalListeners.load();
}

TEST_F (RemoteStart, ListenerOfAFailedStartIsCountedInTheLocalStreamThatFollows)
{
    // A failed start leaves its LAN session open to listeners, and the next start keeps them.
    prepare();
    // The refused relay makes the remote start fail, yet its LAN server stays open for the
    // listener below.
    relay.refuseConnections (true);
    startRemote();
    ASSERT_EQ (state(), StreamState::error);
    auto listener = joinedLanListener();

    // The second argument false makes this a local start, which keeps the LAN session that the
    // listener joined.
    controller().start ("Local", false, {});
    ASSERT_EQ (state(), StreamState::streaming) << processor->getStatusText();
    EXPECT_EQ (binariesReceived (*listener, 3).size(), 3u);
    EXPECT_TRUE (eventually ([&] { return processor->totalListeners.load() == 1; }))
        << "total " << processor->totalListeners.load();
}

TEST_F (RemoteStart, SocketWhoseOpenFailsIsReleased)
{
    std::vector<std::weak_ptr<net::WebSocket>> made;
    // Weak pointers record each socket without keeping it alive, so expired() shows whether
    // anything still owns it.
    hooks.socketMade = [&made] (const std::shared_ptr<net::WebSocket>& socket) { made.push_back (socket); };
    prepare();

    // A URL without "://", one with port 0 and one with an https scheme; each must fail the start.
    for (const char* url : { "wss//127.0.0.1/ws", "wss://127.0.0.1:0/ws", "https://127.0.0.1/ws" })
    {
        SCOPED_TRACE (url);
        controller().start ("Malformed", true, url);
        EXPECT_EQ (state(), StreamState::error);
        ASSERT_FALSE (made.empty());
        EXPECT_TRUE (made.back().expired()) << "the socket outlived its failed open";
    }
    // Each of the three URLs made exactly one socket.
    EXPECT_EQ (made.size(), 3u);
}

TEST_F (RemoteStart, RemoteModeWithoutARelayUrlStreamsOnTheLanOnly)
{
    prepare();
    // Remote mode with an empty relay URL: streaming must succeed with no relay connection and no
    // session id.
    controller().start ("Local only", true, {});
    ASSERT_EQ (state(), StreamState::streaming);
    auto listener = joinedLanListener();
    EXPECT_EQ (binariesReceived (*listener, 3).size(), 3u);
    EXPECT_EQ (controller().getSessionId(), "");
    EXPECT_EQ (relay.acceptedConnections(), 0u);
}

TEST_F (RemoteStart, FailureAfterTheRelaySessionKeepsItAndNoCallbackOutlivesTheController)
{
    // An Opus encoder cannot be made without input channels; the relay session is up by then.
    prepare (5);
    processor->numInputChannels.store (0);
    startRemote();
    ASSERT_EQ (state(), StreamState::error);
    EXPECT_EQ ((StreamErrorKind) processor->errorKind.load(), StreamErrorKind::startFailed);
    EXPECT_EQ (controller().getSessionId(), "session-1");
    EXPECT_EQ (relay.openConnections(), 1u);

    // The relay keeps talking while the processor goes and after it has gone.
    std::atomic<bool> flooding { true };
    // Listener counts arrive about every 200 µs, at most 2000 of them, before, during and after
    // the processor is destroyed.
    std::thread flood ([&] {
        for (int i = 0; i < 2000 && flooding.load(); ++i)
        {
            relay.sendToAll (TestRelay::listenerCount (i));
            std::this_thread::sleep_for (200us);
        }
    });
    std::this_thread::sleep_for (50ms);
    // The host is released before the processor it hosts.
    host.reset();
    processor.reset();
    std::this_thread::sleep_for (50ms);
    flooding = false;
    flood.join();

    EXPECT_TRUE (relay.waitForOpenConnections (0)) << "the socket outlived the controller";
    EXPECT_TRUE (onlyTheTestsThreadsRemain());
    // No leave_session is sent when the processor is destroyed after a failed start, although the
    // relay session was up.
    EXPECT_TRUE (relay.textsOfType ("leave_session").empty());
}

//==============================================================================
enum class Certificate
{
    trusted,
    fromAnUntrustedCa,
    forAnotherHost
};

// One way a start fails at the relay; setUp may be null, as in the certificate cases, which is
// checked before it is called.
struct FailedStart
{
    const char* name;
    std::function<void (TestRelay&)> setUp;
    bool relayAnswers;   // with a reply or by ending the connection, so no time-out is waited for
    Certificate certificate = Certificate::trusted;
};

void PrintTo (const FailedStart& c, std::ostream* out)
{
    *out << c.name;
}

class FailedRemoteStart : public RemoteStreamTest, public ::testing::WithParamInterface<FailedStart>
{
};

TEST_P (FailedRemoteStart, EndsUnreachableWithTheErrorTextKept)
{
    const auto& c = GetParam();
    auto timings = quickRelayTimings();
    // When the relay answers or closes, the 60 s wait lets the test show that the start ended on
    // that answer and not on the time-out; otherwise 1 s keeps the time-out short.
    timings.sessionReply = c.relayAnswers ? 60s : 1s;
    prepare (5, timings);

    std::unique_ptr<TestCertificateAuthority> stranger;
    std::unique_ptr<TestRelay> otherRelay;
    if (c.certificate == Certificate::fromAnUntrustedCa)
    {
        // A second authority that the plugin's client does not trust signs the relay's certificate
        // for the right address.
        stranger = std::make_unique<TestCertificateAuthority> ("Untrusted Test CA");
        otherRelay = std::make_unique<TestRelay> (stranger->issueServerCertificate ({ "127.0.0.1" }));
    }
    else if (c.certificate == Certificate::forAnotherHost)
    {
        // Signed by the fixture's own authority, but issued for a host name other than the
        // loopback address being dialled.
        otherRelay = std::make_unique<TestRelay> (authority->issueServerCertificate ({ "relay.harrowbend.example" }));
    }
    auto& target = otherRelay != nullptr ? *otherRelay : relay;
    if (c.setUp)
        c.setUp (target);

    // The earlier text must remain as lastError: serverUnreachable sets only the kind, and the
    // status text is derived from that kind.
    processor->setStreamError ((int) StreamErrorKind::startFailed, "an earlier text");
    const auto began = std::chrono::steady_clock::now();
    controller().start ("Unreachable", true, target.url());
    const auto took = std::chrono::steady_clock::now() - began;

    EXPECT_EQ (state(), StreamState::error);
    EXPECT_EQ ((StreamErrorKind) processor->errorKind.load(), StreamErrorKind::serverUnreachable);
    EXPECT_EQ (lastErrorOf (*processor), "an earlier text");
    EXPECT_EQ (processor->getStatusText(), "Server unreachable");
    EXPECT_EQ (controller().getSessionId(), "");
    if (c.relayAnswers)
    {
        EXPECT_LT (took, timings.sessionReply) << "waited for the time-out although the relay had answered";
    }
    // The relay accepted the TCP connection in every case, even when TLS or the session then
    // failed.
    EXPECT_TRUE (target.waitForAcceptedConnections (1));
    EXPECT_TRUE (target.waitForOpenConnections (0)) << "the failed socket was left open";
    EXPECT_FALSE (streamThreadsRunning());

    // The LAN server is open and a later start at a working relay streams (with the long
    // wait only: a short one is not what a working relay is tested with).
    if (otherRelay == nullptr && c.relayAnswers)
    {
        // Undoes any answer setup from the case, and refuseConnections (false) undoes the
        // RefusesTheConnection case.
        relay.answerNormally ("create_session");
        relay.refuseConnections (false);
        startRemote();
        EXPECT_EQ (state(), StreamState::streaming) << processor->getStatusText();
    }
}

INSTANTIATE_TEST_SUITE_P (
    Relay, FailedRemoteStart,
    ::testing::Values (
        FailedStart { "NeverAnswers", [] (TestRelay& r) { r.answer ("create_session", {}); }, false },
        FailedStart { "EmptySessionId", [] (TestRelay& r) { r.answer ("create_session", { TestRelay::sessionCreated ("") }); }, true },
        FailedStart { "NoSessionId", [] (TestRelay& r) { r.answer ("create_session", { TestRelay::text (R"({"type":"session_created"})") }); }, true },
        FailedStart { "SessionIdNotAString",
                      [] (TestRelay& r) { r.answer ("create_session", { TestRelay::text (R"({"type":"session_created","sessionId":7})") }); },
                      false },
        FailedStart { "TypeNotAString", [] (TestRelay& r) { r.answer ("create_session", { TestRelay::text (R"({"type":1})") }); }, false },
        FailedStart { "ErrorRepliesAreIgnored",
                      [] (TestRelay& r) {
                          // During a start every error answer is ignored, whatever its code or
                          // none at all, so the start ends only when its wait runs out.
                          r.answer ("create_session", { TestRelay::error ("SESSION_NOT_FOUND"), TestRelay::error ("TRANSMITTER_CONFLICT"),
                                                        TestRelay::error ("ANOTHER"), TestRelay::error (std::nullopt) });
                      },
                      false },
        FailedStart { "GarbageText", [] (TestRelay& r) { r.answer ("create_session", { TestRelay::text ("}{ not json") }); }, false },
        FailedStart { "NonObjectJson", [] (TestRelay& r) { r.answer ("create_session", { TestRelay::text (R"(["session_created"])") }); }, false },
        FailedStart { "BinaryReply", [] (TestRelay& r) { r.answer ("create_session", { PeerMessage { true, "\x01\x02" } }); }, false },
        FailedStart { "ClosesBeforeAnswering",
                      [] (TestRelay& r) {
                          // The relay closes the connection after it receives create_session and
                          // never answers it.
                          r.answer ("create_session", {});
                          r.closeAfterMessages (1);
                      },
                      false },
        FailedStart { "RefusesTheConnection", [] (TestRelay& r) { r.refuseConnections (true); }, true },
        FailedStart { "NeverFinishesTheTlsHandshake", [] (TestRelay& r) { r.stallHandshakes (true); }, false },
        FailedStart { "CertificateFromAnUntrustedCa", nullptr, true, Certificate::fromAnUntrustedCa },
        FailedStart { "CertificateForAnotherHost", nullptr, true, Certificate::forAnotherHost }),
    [] (const ::testing::TestParamInfo<FailedStart>& info) { return std::string (info.param.name); });

TEST_F (RemoteStart, RelayThatNeverAnswersFailsTheStartAfterFiveSeconds)
{
    // Timed from the relay socket, made just before it opens: what comes before it (the
    // LAN server, DNS-SD) is not the relay's wait.
    std::chrono::steady_clock::time_point began;
    // Time is measured from the socket's creation, so LAN setup and DNS-SD before it do not count
    // towards the measured wait.
    hooks.socketMade = [&began] (const std::shared_ptr<net::WebSocket>&) { began = std::chrono::steady_clock::now(); };
    // Default timings, with the relay's real five-second wait for the session reply.
    prepare (5, RelayTimings {});
    relay.answer ("create_session", {});
    startRemote();
    const auto took = std::chrono::steady_clock::now() - began;

    // The wait must be at least 5 s and under 6 s: it ends on time, neither early nor far late.
    EXPECT_GE (took, 5s) << millisecondsIn (took) << " ms";
    EXPECT_LT (took, 6s) << millisecondsIn (took) << " ms";
    EXPECT_EQ (state(), StreamState::error);
    EXPECT_EQ ((StreamErrorKind) processor->errorKind.load(), StreamErrorKind::serverUnreachable);
    EXPECT_TRUE (relay.waitForOpenConnections (0));
}

//==============================================================================
TEST_F (RemoteStart, RelayThatStopsReadingLosesPacketsAndLanListenersGetEveryOne)
{
    // 6 channels of PCM, about 1.2 MB/s, soon fill what the relay connection can hold; the
    // LAN listener must still hear every packet in order.
    prepare (0, quickRelayTimings(), 48000.0, 6);
    // Captures stderr so the relay's dropped-packet message can be searched for after the stop.
    StderrCapture log;
    startRemote();
    ASSERT_EQ (state(), StreamState::streaming) << processor->getStatusText();
    auto listener = joinedLanListener();
    // With the relay no longer reading, its connection fills up; with recording off, the relay's
    // store does not grow with the flood.
    relay.setReading (false);
    relay.recordBinaries (false);

    std::vector<std::uint32_t> sequences;
    // Reads up to 20000 messages until 300 audio packets are collected; text messages are skipped.
    for (int i = 0; i < 20000 && sequences.size() < 300; ++i)
    {
        const auto message = listener->nextMessage (5s);
        if (! message)
            break;
        if (message->binary)
            sequences.push_back (parseAudioPacket (reinterpret_cast<const std::uint8_t*> (message->data.data()), message->data.size()).sequence);
    }
    ASSERT_EQ (sequences.size(), 300u);
    // Consecutive sequence numbers show that the LAN path lost nothing while relay packets were
    // being dropped.
    for (std::size_t i = 1; i < sequences.size(); ++i)
        ASSERT_EQ (sequences[i], sequences[i - 1] + 1) << "the LAN listener missed a packet";

    // Reading again, the relay gets packets again.
    relay.setReading (true);
    const auto before = relay.binaryCount();
    // Twenty new relay packets after reading resumes show that the relay path recovered from the
    // full connection.
    EXPECT_TRUE (relay.waitForBinaryCount (before + 20));

    controller().requestStop();
    const auto lines = log.lines();
    // The captured log must contain the relay-drop message, which proves that packets really were
    // held back from the relay.
    const auto dropped = std::find_if (lines.begin(), lines.end(), [] (const std::string& line) {
        return line.find ("audio packets were not sent to the relay") != std::string::npos;
    });
    ASSERT_NE (dropped, lines.end()) << "no packet was dropped for the relay";
}

} // namespace
} // namespace tonwick::test
