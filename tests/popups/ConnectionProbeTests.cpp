// Test connections of the diagnostics against real peers on loopback: the plug-in's own LAN
// server, a port that refuses, and a TCP server that accepts but never answers the
// WebSocket handshake. Then the popup's background run: cancelled when the popup closes
// mid-run, harmless when its result arrives after the popup has gone, and not started when
// no thread can be made for it.
#include "ConnectionProbe.h"
#include "DiagnosticsPopupContent.h"
#include "DiagnosticsRun.h"
#include "DiagnosticsWorker.h"
#include "FakePlatform.h"
#include "LoopbackSocket.h"
#include "PopupTestSupport.h"
#include "SilentTcpListener.h"
#include "StreamController.h"
#include "TonwickProcessor.h"
#include "lan/EmbeddedServer.h"

#include <gtest/gtest.h>

#include <future>

using namespace tonwick::test;
using namespace std::chrono_literals;

namespace
{
juce::String urlOf (const char* host, std::uint16_t port)
{
    return "ws://" + juce::String (host) + ":" + juce::String (port);
}

/** The LAN server as a stream opens it, counting the listener-count callbacks it makes. */
class LanServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.configureSession ("Probe", "", "opus_256", 2, 48000, 256);
        server.setListenerCountCallback ([this] (int) { ++countCallbacks; });
        port = server.start (0);
    }

    std::atomic<int> countCallbacks { 0 };
    tonwick::EmbeddedServer server;
    std::uint16_t port = 0;
};

TEST_F (LanServer, OpensWithoutCountingAsAListener)
{
    EXPECT_TRUE (testWebSocketConnection (urlOf ("127.0.0.1", port), diagnosticsConnectionTimeoutMs));
    EXPECT_TRUE (testWebSocketConnection (urlOf ("127.0.0.2", port), diagnosticsConnectionTimeoutMs));
    EXPECT_EQ (server.getListenerCount(), 0);
    EXPECT_EQ (countCallbacks.load(), 0);
}

TEST_F (LanServer, FullRunOverLoopbackAndALoopbackLanAddress)
{
    // 127.0.0.2 stands in for the LAN address: it reaches the same server without leaving
    // the machine. The Linux firewall backend cannot initialise COM.
    const platform::ScopedAdapterWalk adapters (fixedAdapters (
        std::vector { adapter ("lo", true, { "127.0.0.1", "127.0.0.2" }) }));

    const auto outcome = runFullDiagnostics (port, "127.0.0.2");

    EXPECT_EQ (outcome.title, "Connection OK");
    EXPECT_EQ (outcome.report, "  OK  Server listening on port " + juce::String (port) + "\n"
                               "  OK  Server accepting connections (loopback)\n"
                               "  OK  Reachable from network (127.0.0.2)\n"
                               "  OK  Bonjour advertising stream\n"
                               "\nNetwork:\n  lo: 127.0.0.2\n\n"
                               "Everything looks good. Your phone should be able to connect.\n"
                               "Make sure your phone is on the same Wi-Fi network as this computer.");
    EXPECT_FALSE (outcome.showFirewallButton);
    EXPECT_EQ (server.getListenerCount(), 0);
    EXPECT_EQ (countCallbacks.load(), 0);
}

TEST (ConnectionProbe, ARefusedConnectionFailsWithoutWaitingForTheLimit)
{
    const LoopbackSocket refusing (false);
    // With a limit of a minute, only the refusal itself can end the test within the wait below.
    auto result = std::async (std::launch::async, [port = refusing.port()] {
        return testWebSocketConnection (urlOf ("127.0.0.1", port), 60000);
    });
    ASSERT_EQ (result.wait_for (30s), std::future_status::ready);
    EXPECT_FALSE (result.get());
}

TEST (ConnectionProbe, AMalformedUrlFails)
{
    EXPECT_FALSE (testWebSocketConnection ("ws://127.0.0.1:notaport", 2000));
    EXPECT_FALSE (testWebSocketConnection ("http://127.0.0.1:80", 2000));
}

TEST (ConnectionProbe, AHandshakeThatNeverAnswersFailsAtTheLimitAndLeavesNothingRunning)
{
    // A sanitizer starts a helper thread of its own with the process's first thread; one
    // thread made and joined here lets it exist before the count is taken.
    std::thread ([] {}).join();
    const auto threadsBefore = threadNames().size();
    SilentTcpListener silent;

    bool opened = true;
    std::chrono::steady_clock::duration took {};
    std::thread probe ([&] {
        const auto start = std::chrono::steady_clock::now();
        opened = testWebSocketConnection (urlOf ("127.0.0.1", silent.port()), diagnosticsConnectionTimeoutMs);
        took = std::chrono::steady_clock::now() - start;
    });
    ASSERT_TRUE (silent.accept (10s));
    probe.join();

    EXPECT_FALSE (opened);
    EXPECT_GE (took, std::chrono::milliseconds (diagnosticsConnectionTimeoutMs)) << "gave up before the limit";
    EXPECT_TRUE (silent.peerClosed (10s)) << "the test connection stayed open";
    // The socket is gone with its callbacks: the WebSocket layer's threads, which live only
    // while a socket does, have ended.
    EXPECT_TRUE (holdsWithin ([&] { return threadNames().size() <= threadsBefore; }));
}

TEST (ConnectionProbe, CancellingEndsTheWaitEarly)
{
    SilentTcpListener silent;
    std::atomic<bool> cancelled { false };
    auto result = std::async (std::launch::async, [&] {
        return testWebSocketConnection (urlOf ("127.0.0.1", silent.port()), 60000, &cancelled);
    });
    ASSERT_TRUE (silent.accept (10s));
    cancelled = true;
    ASSERT_EQ (result.wait_for (30s), std::future_status::ready);
    EXPECT_FALSE (result.get());
    EXPECT_TRUE (silent.peerClosed (10s));
}

TEST (ConnectionProbe, ACancelledCollectionAsksNothingMore)
{
    auto firewall = std::make_shared<FakeFirewall>();
    const platform::ScopedFirewall installed (firewall);
    SilentTcpListener silent;
    std::atomic<bool> cancelled { true };

    const auto d = collectNetworkDiagnostics (silent.port(), "127.0.0.2", true, &cancelled);
    EXPECT_FALSE (d.loopbackOk);
    EXPECT_FALSE (d.lanOk);
    EXPECT_FALSE (d.firewallQueried);
    EXPECT_EQ (firewall->policiesOpenedSoFar(), 0);
    EXPECT_FALSE (silent.accept (0ms)) << "no connection after the cancel";
}

// ---------------------------------------------------------------------------------------
// The popup's background run (not shown on screen)

/** A plug-in instance that says it streams, with its LAN server port pointing at `port`. */
std::unique_ptr<TonwickProcessor> streamingOn (std::uint16_t port)
{
    auto processor = std::make_unique<TonwickProcessor>();
    processor->streamController->serverPort = port;
    processor->streamState = static_cast<int> (StreamState::streaming);
    return processor;
}

TEST (DiagnosticsWorker, AThreadThatCannotBeMadeRunsNothingAndTheNextStartRuns)
{
    auto attempts = std::make_shared<int> (0);
    DiagnosticsWorker worker (threadsFailingAtFirst (1, attempts));

    bool ranUnstarted = false;
    EXPECT_FALSE (worker.start ([&ranUnstarted] (const std::atomic<bool>&) { ranUnstarted = true; }));
    EXPECT_EQ (*attempts, 1);

    std::promise<void> ran;
    EXPECT_TRUE (worker.start ([&ran] (const std::atomic<bool>&) { ran.set_value(); }));
    EXPECT_EQ (ran.get_future().wait_for (10s), std::future_status::ready);
    EXPECT_EQ (*attempts, 2);
    EXPECT_FALSE (ranUnstarted);
}

TEST (DiagnosticsPopupRun, ClosingThePopupMidRunCancelsAndJoinsTheRun)
{
    const LayerThreadsStartedHere layerThreads;
    const platform::ScopedAdapterWalk adapters (fixedAdapters (std::vector<platform::NetworkAdapter> {}));
    SilentTcpListener silent;
    const auto processor = streamingOn (silent.port());

    auto popup = std::make_unique<DiagnosticsPopupContent> (*processor);
    ASSERT_TRUE (silent.accept (10s)) << "the run's loopback test";
    EXPECT_EQ (threadNames().count ("tonwick-diag"), 1u);

    popup.reset();

    EXPECT_EQ (threadNames().count ("tonwick-diag"), 0u) << "the run was joined";
    EXPECT_TRUE (silent.peerClosed (10s));
    pumpMessagesFor (50ms);
}

TEST (DiagnosticsPopupRun, AResultThatArrivesAfterThePopupClosedIsDropped)
{
    const platform::ScopedAdapterWalk adapters (fixedAdapters (std::vector<platform::NetworkAdapter> {}));
    TonwickProcessor processor;

    auto popup = std::make_unique<DiagnosticsPopupContent> (processor);
    // The pre-flight run ends and posts its result; the popup closes before it is delivered.
    ASSERT_TRUE (holdsWithin ([] { return threadNames().count ("tonwick-diag") == 0; }));
    popup.reset();
    pumpMessagesFor (50ms);
}

TEST (DiagnosticsPopupRun, TheResultFillsThePopupOnTheMessageThread)
{
    const platform::ScopedAdapterWalk adapters (fixedAdapters (std::vector<platform::NetworkAdapter> {}));
    TonwickProcessor processor;

    DiagnosticsPopupContent popup (processor);
    auto& title = findWidget<juce::Label> (popup, "titleLabel");
    auto& runAgain = findWidget<juce::TextButton> (popup, "runAgainButton");
    EXPECT_FALSE (runAgain.isEnabled()) << "while the run is under way";

    ASSERT_TRUE (pumpMessagesUntil ([&] { return title.getText().isNotEmpty(); }));
    EXPECT_EQ (title.getText(), "Not Streaming");
    EXPECT_TRUE (runAgain.isEnabled());
}
} // namespace
