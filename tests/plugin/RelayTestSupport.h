#pragma once

#include "BeastTestClient.h"
#include "EngineTestSupport.h"
#include "HostFeeder.h"
#include "RelayClientHooks.h"
#include "RelayTimings.h"
#include "ScopedTrustStore.h"
#include "TestRelay.h"
#include "ThreadNames.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tonwick::test
{

using namespace std::chrono_literals;

/** Short pauses between attempts, for the tests in which the relay client's own numbers
    are not the point. The relay's answers are awaited as long as the product awaits them: on
    a loaded machine a shorter wait fails the start itself. */
inline RelayTimings quickRelayTimings()
{
    RelayTimings timings;
    timings.firstReconnectPause = 20ms;
    timings.longestReconnectPause = 80ms;
    timings.pausePollStep = 5ms;
    return timings;
}

/** Waits until the condition holds, checking it every few milliseconds; false after the limit. */
template <typename Condition>
bool eventually (Condition condition, std::chrono::milliseconds limit = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (2ms);
    }
    return true;
}

/** Whole milliseconds, for failure messages. */
inline long long millisecondsIn (std::chrono::steady_clock::duration duration)
{
    return (long long) std::chrono::duration_cast<std::chrono::milliseconds> (duration).count();
}

/** Six decimal digits, as a pairing code is written. */
inline bool isPairingCode (const std::string& code)
{
    return code.size() == 6 && std::all_of (code.begin(), code.end(), [] (char c) { return c >= '0' && c <= '9'; });
}

/** 32 lowercase hexadecimal digits of a random (version 4) UUID. */
inline bool isSessionToken (const std::string& token)
{
    const auto hex = [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return token.size() == 32 && std::all_of (token.begin(), token.end(), hex) && token[12] == '4'
           && std::string ("89ab").find (token[16]) != std::string::npos;
}

inline nlohmann::json jsonOf (const std::optional<RelayText>& text)
{
    return text ? nlohmann::json::parse (text->text) : nlohmann::json();
}

/** How the relay client took up each relay session socket's close, recorded through its
    hook, for tests that must know which path ran. The hook holds it by shared_ptr, so that
    a close reported after a test's body has ended is harmless. */
class RelayCloseLog
{
public:
    static std::shared_ptr<RelayCloseLog> installIn (RelayClientHooks& hooks)
    {
        auto log = std::make_shared<RelayCloseLog>();
        hooks.relayCloseSeen = [log] (const std::shared_ptr<net::WebSocket>& socket, RelayCloseSeen seen) {
            const std::lock_guard<std::mutex> lock (log->mutex);
            log->entries.push_back ({ socket, seen });
        };
        return log;
    }

    /** Whether the close of this socket was seen so. */
    bool saw (const std::shared_ptr<net::WebSocket>& socket, RelayCloseSeen seen) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::any_of (entries.begin(), entries.end(), [&] (const Entry& e) {
            return e.seen == seen && e.socket.lock() == socket;
        });
    }

    bool waitFor (const std::shared_ptr<net::WebSocket>& socket, RelayCloseSeen seen, std::chrono::milliseconds limit = 10s) const
    {
        return eventually ([&] { return saw (socket, seen); }, limit);
    }

private:
    struct Entry
    {
        std::weak_ptr<net::WebSocket> socket;   // a socket kept here would keep the socket layer's threads
        RelayCloseSeen seen;
    };

    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

/** A prepared processor whose stream controller talks to a test relay over wss:// with a
    certificate that a throw-away CA issued for 127.0.0.1, and LAN listeners on Beast. */
class RemoteStreamTest : public ::testing::Test
{
protected:
    static inline std::unique_ptr<TestCertificateAuthority> authority;

    static void SetUpTestSuite() { authority = std::make_unique<TestCertificateAuthority>(); }
    static void TearDownTestSuite() { authority.reset(); }

    /** A processor at the rate and layout with the codec choice and bitrate, whose controller
        waits as `timings` say and calls `hooks`, fed by a host thread with a quiet ramp. */
    void prepare (int codecIndex = 5, RelayTimings timings = quickRelayTimings(), double rate = 48000.0, int channels = 2)
    {
        processor = makePreparedProcessor (rate, channels);
        setCodec (*processor, codecIndex, 256);
        processor->streamController = std::make_unique<StreamController> (*processor, timings, hooks);
        host = std::make_unique<HostFeeder> (*processor, 480, [] (int ch, long frame) {
            return 0.001f * (float) ((frame + ch) % 100);
        });
    }

    StreamController& controller() { return *processor->streamController; }

    void startRemote (const juce::String& name = "Remote Stream") { controller().start (name, true, relay.url()); }

    StreamState state() const { return (StreamState) processor->streamState.load(); }

    bool waitForState (StreamState expected, std::chrono::milliseconds limit = 10s)
    {
        return eventually ([&] { return state() == expected; }, limit);
    }

    /** A LAN listener that has joined the stream; texts before session_joined are skipped. */
    std::shared_ptr<BeastPeerConnection> joinedLanListener()
    {
        auto listener = lanClient.connect (controller().serverPort.load());
        listener->sendText (R"({"type":"join_session","sessionId":"default","pin":""})");
        for (int i = 0; i < 20; ++i)
        {
            const auto message = listener->nextMessage (5s);
            if (! message)
                break;
            if (! message->binary && nlohmann::json::parse (message->data)["type"] == "session_joined")
                return listener;
        }
        ADD_FAILURE() << "no session_joined";
        return listener;
    }

    /** Waits, boundedly, for a message with this exact text, skipping audio and other texts. */
    static bool receivesText (BeastPeerConnection& listener, const std::string& expected)
    {
        for (int i = 0; i < 2000; ++i)
        {
            const auto message = listener.nextMessage (5s);
            if (! message)
                return false;
            if (! message->binary && message->data == expected)
                return true;
        }
        return false;
    }

    static constexpr auto sessionEnded = R"({"type":"session_ended","reason":"stream_stopped"})";

    /** True once the process has no more threads than before the processor was made: its
        stream threads, its reconnection thread and the socket layer's workers, which live
        only while a socket does, have all gone. */
    bool onlyTheTestsThreadsRemain() const
    {
        return eventually ([this] { return threadNames().size() <= threadsOfTheTest; });
    }

    RelayClientHooks hooks;
    ScopedTrustStore trust { authority->certificatePem() };
    TestRelay relay { authority->issueServerCertificate ({ "127.0.0.1" }) };
    BeastTestClient lanClient;
    const std::size_t threadsOfTheTest = threadNames().size();
    std::unique_ptr<TonwickProcessor> processor;
    std::unique_ptr<HostFeeder> host;
};

} // namespace tonwick::test
