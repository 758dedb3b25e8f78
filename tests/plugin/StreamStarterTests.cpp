// The editors' starts run one at a time on a start thread of their own; a stop asked for
// meanwhile waits for the start, and the processor does not go before its start thread.
#include "EngineTestSupport.h"
#include "HostFeeder.h"
#include "StreamStarter.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

using tonwick::test::HostFeeder;

namespace
{
bool threadRunning (const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (task.path() / "comm");
        std::string threadName;
        std::getline (comm, threadName);
        if (threadName == name)
            return true;
    }
    return false;
}

float silence (int, long) { return 0.0f; }

/** A start that waits for the test's go before it calls the controller. */
struct HeldStart
{
    std::promise<void> go;
    std::shared_future<void> released { go.get_future().share() };
    std::promise<int> finishedInState;

    std::function<juce::String()> work (TonwickProcessor& processor)
    {
        return [this, &processor, released = released]
        {
            released.wait();
            processor.streamController->start ("Held", false, {});
            return juce::String ("123456");
        };
    }

    std::function<void (const juce::String&)> finished (TonwickProcessor& processor)
    {
        return [this, &processor] (const juce::String& code)
        {
            EXPECT_EQ (code, "123456");
            finishedInState.set_value (processor.streamState.load());
        };
    }
};
} // namespace

TEST (StreamStarter, AStopDuringAStartIsCarriedOutAfterTheStart)
{
    auto processor = tonwick::test::makePreparedProcessor (48000.0, 2);
    HostFeeder host (*processor, 480, silence);
    auto& starter = *processor->streamStarter;

    HeldStart start;
    auto finished = start.finishedInState.get_future();
    ASSERT_TRUE (starter.launch (start.work (*processor), start.finished (*processor)));
    EXPECT_TRUE (starter.isStarting());

    // Returns at once, leaving the controller to the start.
    starter.requestStop();
    EXPECT_TRUE (starter.isStarting());
    EXPECT_EQ (processor->streamController->serverPort.load(), 0);

    start.go.set_value();
    ASSERT_EQ (finished.wait_for (std::chrono::seconds (20)), std::future_status::ready);

    // The start ran (it opened the LAN server) and only then the stop.
    EXPECT_EQ (finished.get(), (int) StreamState::stopped);
    EXPECT_NE (processor->streamController->serverPort.load(), 0);
    EXPECT_FALSE (threadRunning ("tonwick-pump"));
    EXPECT_FALSE (starter.isStarting());
}

TEST (StreamStarter, OneStartAtATime)
{
    auto processor = tonwick::test::makePreparedProcessor (48000.0, 2);
    auto& starter = *processor->streamStarter;

    HeldStart first;
    auto finished = first.finishedInState.get_future();
    ASSERT_TRUE (starter.launch (first.work (*processor), first.finished (*processor)));

    bool secondRan = false;
    EXPECT_FALSE (starter.launch ([&] { secondRan = true; return juce::String(); }, [] (const juce::String&) {}));

    first.go.set_value();
    ASSERT_EQ (finished.wait_for (std::chrono::seconds (20)), std::future_status::ready);
    EXPECT_EQ (finished.get(), (int) StreamState::streaming);

    // Once the first has finished, the next start may go.
    std::promise<void> nextDone;
    auto next = nextDone.get_future();
    ASSERT_TRUE (starter.launch ([&] { secondRan = true; return juce::String(); },
                                 [&] (const juce::String&) { nextDone.set_value(); }));
    ASSERT_EQ (next.wait_for (std::chrono::seconds (20)), std::future_status::ready);
    EXPECT_TRUE (secondRan);
    processor->streamController->requestStop();
}

TEST (StreamStarter, WithoutAStartUnderWayAStopIsImmediate)
{
    auto processor = tonwick::test::makePreparedProcessor (48000.0, 2);
    HostFeeder host (*processor, 480, silence);
    processor->streamController->start ("Running", false, {});
    ASSERT_EQ (processor->streamState.load(), (int) StreamState::streaming);

    processor->streamStarter->requestStop();
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::stopped);
    EXPECT_FALSE (threadRunning ("tonwick-pump"));
}

TEST (StreamStarter, TheProcessorWaitsForItsStartThreadBeforeItGoes)
{
    for (int round = 0; round < 3; ++round)
    {
        auto processor = tonwick::test::makePreparedProcessor (48000.0, 2);
        HeldStart start;
        auto finished = start.finishedInState.get_future();
        ASSERT_TRUE (processor->streamStarter->launch (start.work (*processor), start.finished (*processor)));
        processor->streamStarter->requestStop();

        // The start is released while the processor is being destroyed.
        std::thread releaser ([&start]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            start.go.set_value();
        });
        processor.reset();
        releaser.join();

        // Everything the start thread did, the deferred stop included, came before the controller went.
        ASSERT_EQ (finished.wait_for (std::chrono::seconds (0)), std::future_status::ready);
        EXPECT_EQ (finished.get(), (int) StreamState::stopped);
        EXPECT_FALSE (threadRunning ("tonwick-start"));
        EXPECT_FALSE (threadRunning ("tonwick-pump"));
    }
}

namespace
{
/** In a process whose address space has room for small allocations but not for a thread's
    stack: true when the launch fails cleanly and says so in the status. */
bool launchWithoutRoomForAThreadFailsCleanly()
{
    auto processor = tonwick::test::makePreparedProcessor (48000.0, 2);

    long pages = 0;
    std::ifstream ("/proc/self/statm") >> pages;
    rlimit limit {};
    getrlimit (RLIMIT_AS, &limit);
    limit.rlim_cur = (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE) + (1u << 20);
    setrlimit (RLIMIT_AS, &limit);

    bool ran = false;
    const bool launched = processor->streamStarter->launch ([&ran] { ran = true; return juce::String(); },
                                                            [] (const juce::String&) {});
    return ! launched && ! ran && ! processor->streamStarter->isStarting()
           && processor->streamState.load() == (int) StreamState::error
           && processor->getStatusText() == "Could not create a thread to start the stream";
}
} // namespace

TEST (StreamStarterDeathTest, AStartThreadThatCannotBeCreatedEndsInTheErrorState)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (std::_Exit (launchWithoutRoomForAThreadFailsCleanly() ? 0 : 1), ::testing::ExitedWithCode (0), "");
}
