// Pairing codes: registered on the relay session's socket when a relay session runs, else on
// a pairing socket of their own that names the LAN server; every failure leaves no code.
#include "RelayTestSupport.h"

#include "NetworkAdapters.h"

namespace tonwick::test
{
namespace
{

/** The LAN address that the pairing finds: one private address on an adapter that is up. */
platform::AdapterList lanWith (const char* address)
{
    // One adapter that is up, named Ethernet, holding just the given address.
    return std::vector<platform::NetworkAdapter> { { "Ethernet", true, { address } } };
}

class Pairing : public RemoteStreamTest
{
protected:
    /** A LAN-only stream, so that the LAN server has a port and no relay session exists. */
    void startLanOnly (RelayTimings timings = quickRelayTimings())
    {
        prepare (5, timings);
        controller().start ("Paired", false, {});
        // On failure, the status text shows why the stream did not start.
        ASSERT_EQ (state(), StreamState::streaming) << processor->getStatusText();
    }

    std::string wsUrl (const char* address) const
    {
        return "ws://" + std::string (address) + ":" + std::to_string (processor->streamController->serverPort.load()) + "/ws";
    }
};

TEST_F (Pairing, PairingSocketRegistersTheCodeWithTheLanServerAndStopClosesIt)
{
    startLanOnly();
    for (const char* address : { "192.168.1.20", "127.0.0.1" })
    {
        SCOPED_TRACE (address);
        const platform::ScopedAdapterWalk adapters ([address] {
            return std::string (address) == "127.0.0.1" ? platform::AdapterList {} : lanWith (address);
        });
        // Earlier register_code messages are counted first, so the wait below looks for this
        // round's message rather than a previous one.
        const auto registrations = relay.textsOfType ("register_code").size();

        const auto code = controller().registerPairingCode (relay.url()).toStdString();
        EXPECT_TRUE (isPairingCode (code)) << code;
        EXPECT_EQ (controller().getPairingCode().toStdString(), code);

        const auto registration = relay.waitForText ("register_code", registrations + 1);
        ASSERT_TRUE (registration.has_value());
        // The message must match exactly, with keys in the order code, type, wsUrl.
        EXPECT_EQ (registration->text, R"({"code":")" + code + R"(","type":"register_code","wsUrl":")" + wsUrl (address) + R"("})");
    }

    // No relay session was started, so there is no session id.
    EXPECT_EQ (controller().getSessionId(), "");
    EXPECT_GE (relay.openConnections(), 1u) << "the pairing socket stays open while the code is registered";

    controller().requestStop();
    // Stopping closes the pairing socket and clears the code without sending leave_session, which
    // belongs to a relay session.
    EXPECT_TRUE (relay.waitForOpenConnections (0));
    EXPECT_EQ (controller().getPairingCode(), "");
    EXPECT_TRUE (relay.textsOfType ("leave_session").empty());
}

// A null setUp leaves the relay as it is, and url picks the address handed to registerPairingCode.
struct FailedPairing
{
    const char* name;
    std::function<void (TestRelay&)> setUp;
    std::function<std::string (const TestRelay&)> url;
};

void PrintTo (const FailedPairing& c, std::ostream* out)
{
    *out << c.name;
}

class FailedPairingRegistration : public Pairing, public ::testing::WithParamInterface<FailedPairing>
{
};

TEST_P (FailedPairingRegistration, LeavesNoCodeAndNoSocket)
{
    const auto& c = GetParam();
    startLanOnly();
    const platform::ScopedAdapterWalk adapters ([] { return lanWith ("10.0.0.5"); });
    if (c.setUp)
        c.setUp (relay);

    EXPECT_EQ (controller().registerPairingCode (c.url (relay)), "");
    EXPECT_EQ (controller().getPairingCode(), "");
    EXPECT_TRUE (relay.waitForOpenConnections (0));
    EXPECT_EQ (state(), StreamState::streaming) << "a failed registration leaves the stream alone";
}

const auto relayUrl = [] (const TestRelay& r) { return r.url(); };

INSTANTIATE_TEST_SUITE_P (
    Relay, FailedPairingRegistration,
    ::testing::Values (
        FailedPairing { "NoAnswer", [] (TestRelay& r) { r.answer ("register_code", {}); }, relayUrl },
        FailedPairing { "ErrorReplyIsIgnoredUntilTheTimeOut",
                        [] (TestRelay& r) { r.answer ("register_code", { TestRelay::error ("CODE_TAKEN") }); }, relayUrl },
        FailedPairing { "AnswerThatIsNotAnObject",
                        [] (TestRelay& r) { r.answer ("register_code", { TestRelay::text (R"(["code_registered"])") }); }, relayUrl },
        FailedPairing { "ConnectionRefused", [] (TestRelay& r) { r.refuseConnections (true); }, relayUrl },
        FailedPairing { "MalformedUrl", nullptr, [] (const TestRelay&) { return std::string ("wss//127.0.0.1/ws"); } },
        FailedPairing { "EmptyUrl", nullptr, [] (const TestRelay&) { return std::string(); } }),
    [] (const ::testing::TestParamInfo<FailedPairing>& info) { return std::string (info.param.name); });

TEST_F (Pairing, RelayThatNeverConfirmsFailsTheRegistrationAfterThreeSeconds)
{
    // Default timings instead of the quick ones, so the full confirmation wait applies.
    startLanOnly (RelayTimings {});
    relay.answer ("register_code", {});
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ (controller().registerPairingCode (relay.url()), "");
    const auto took = std::chrono::steady_clock::now() - began;

    // The wait is at least 3 s and ends before 4 s.
    EXPECT_GE (took, 3s) << millisecondsIn (took) << " ms";
    EXPECT_LT (took, 4s) << millisecondsIn (took) << " ms";
    EXPECT_EQ (controller().getPairingCode(), "");
    EXPECT_TRUE (relay.waitForOpenConnections (0));
}

TEST_F (Pairing, OnARelaySessionTheCodeIsKeptEvenWhenItsSendFails)
{
    // While the dropped session waits for its first reconnection attempt, its socket is closed.
    auto timings = quickRelayTimings();
    // The long first pause keeps the dropped session waiting, with its socket closed, while the
    // code is registered.
    timings.firstReconnectPause = 60s;
    prepare (5, timings);
    startRemote();
    ASSERT_EQ (state(), StreamState::streaming) << processor->getStatusText();
    relay.dropConnections();
    ASSERT_TRUE (waitForState (StreamState::reconnecting));

    const auto code = controller().registerPairingCode (relay.url());
    // A 6-character code is returned and kept even though its send had no open socket, and no
    // second connection is opened for it.
    EXPECT_EQ (code.length(), 6);
    EXPECT_EQ (controller().getPairingCode(), code);
    EXPECT_EQ (relay.acceptedConnections(), 1u) << "no pairing socket for a relay session";

    controller().requestStop();
    // Stopping clears a code held by a relay session too.
    EXPECT_EQ (controller().getPairingCode(), "");
}

} // namespace
} // namespace tonwick::test
