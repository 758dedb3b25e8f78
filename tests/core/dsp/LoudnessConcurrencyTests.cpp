// Requests and readings cross threads while the audio thread measures.
#include "dsp/LoudnessMeter.h"
#include "LoudnessTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using tonwick::LoudnessMeter;

// One thread runs the meter while another reads every published value, raises the three reset
// requests, and counts readings outside plausible ranges.
TEST (LoudnessMeterThreads, RequestsAndReadingsFromAnotherThreadWhileMeasuring)
{
    constexpr int rate = 48000;
    constexpr int channels = 6;
    tonwick::test::InterleavedSignal signal (channels, 8 * rate);
    // Eight seconds of six channels, each carrying noise plus a sine at 220 Hz times (c + 1).
    for (int c = 0; c < channels; ++c)
        signal.noise (c, 0.1 * (c + 1), (unsigned) c).sine (c, 220.0 * (c + 1), 0.2, rate);

    LoudnessMeter meter (rate, channels);
    std::atomic<bool> audioDone { false };
    std::atomic<int> badReadings { 0 };
    std::atomic<long> reads { 0 };

    // Loudness must be the meter's no-value marker or lie between -80 and 20. Range and true peaks
    // get their own bounds.
    const auto plausibleLoudness = [] (float lufs) { return lufs == LoudnessMeter::noLoudness || (lufs > -80.0f && lufs < 20.0f); };

    // Reads every reading and raises a request now and then, until the audio is through
    // (bounded by the audio thread's fixed amount of work).
    std::thread control ([&]
    {
        for (long i = 0; ! audioDone.load(); ++i)
        {
            const float momentary = meter.momentaryLufs.load (std::memory_order_acquire);
            const float shortTerm = meter.shortTermLufs.load (std::memory_order_acquire);
            const float integrated = meter.integratedLufs.load (std::memory_order_acquire);
            const float range = meter.loudnessRange.load (std::memory_order_acquire);
            if (! plausibleLoudness (momentary) || ! plausibleLoudness (shortTerm) || ! plausibleLoudness (integrated)
                || ! (range == LoudnessMeter::noRange || (range >= 0.0f && range < 100.0f)))
                badReadings.fetch_add (1);
            for (const auto& peak : meter.truePeaks)
                if (! (peak.load (std::memory_order_acquire) >= 0.0f && peak.load (std::memory_order_acquire) < 4.0f))
                    badReadings.fetch_add (1);

            // The three requests recur every 5000, 20000 and 50000 reads, at different offsets.
            if (i % 5000 == 1000)
                meter.resetTruePeakRequested.store (true, std::memory_order_release);
            if (i % 20000 == 3000)
                meter.resetGatedRequested.store (true, std::memory_order_release);
            if (i % 50000 == 7000)
                meter.resetAllRequested.store (true, std::memory_order_release);
            reads.fetch_add (1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });

    std::thread audio ([&]
    {
        // 384000 frames in 256-frame blocks is 1500 blocks; min trims any final partial block.
        for (int frame = 0; frame < signal.frames; frame += 256)
            meter.process (signal.frame (frame), (size_t) std::min (256, signal.frames - frame));
        audioDone.store (true);
    });

    // The control loop stops only after audioDone is set, so the audio thread is joined first.
    audio.join();
    control.join();

    EXPECT_EQ (badReadings.load(), 0);
    EXPECT_GT (reads.load(), 0);
}
