// The audio thread must neither allocate nor lock.
#include "ProcessorTestSupport.h"
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

TEST (AudioThread, ProcessBlockNeitherAllocatesNorLocks)
{
    for (int channels : { 1, 2, 12 })
    {
        SCOPED_TRACE (channels);
        auto p = tonwick::test::makePreparedProcessor (48000.0, channels);
        tonwick::test::setStreaming (*p, true);

        juce::AudioBuffer<float> buffer (channels, 512);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, std::sin ((float) i * 0.01f) * 0.5f);
        juce::MidiBuffer midi;

        // Enough blocks to fill the FIFO, and six seconds for the loudness meter to reach its
        // short-term entries and range, so the full path is covered too.
        tonwick::test::RealtimeGuard guard;
        for (int block = 0; block < 600; ++block)
            p->processBlock (buffer, midi);

        EXPECT_EQ (guard.allocations(), 0u);
        EXPECT_EQ (guard.locks(), 0u);
    }
}

TEST (AudioThread, GuardSeesAllocationsAndLocks)
{
    // Proves the guard itself works, so the test above cannot pass vacuously.
    std::mutex m;
    tonwick::test::RealtimeGuard guard;
    auto* p = new int (1);
    asm volatile ("" : : "r"(p) : "memory"); // keeps the allocation from being elided
    delete p;
    { std::lock_guard<std::mutex> lock (m); }
    EXPECT_EQ (guard.allocations(), 1u);
    EXPECT_EQ (guard.locks(), 1u);
}
