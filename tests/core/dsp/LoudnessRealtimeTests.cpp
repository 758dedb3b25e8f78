// The meter runs on the audio thread: process() must neither allocate nor lock.
#include "dsp/LoudnessMeter.h"
#include "LoudnessTestSignals.h"
#include "RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>

using tonwick::LoudnessMeter;

TEST (LoudnessMeterAudioThread, ProcessNeitherAllocatesNorLocks)
{
    constexpr int rate = 48000;

    for (int channels = 1; channels <= LoudnessMeter::maxChannels; ++channels)
    {
        SCOPED_TRACE (channels);
        tonwick::test::InterleavedSignal signal (channels, 6 * rate);
        for (int c = 0; c < channels; ++c)
            signal.noise (c, 0.1, (unsigned) c).sine (c, 440.0, 0.3, rate);

        LoudnessMeter meter (rate, channels);

        // Six seconds in odd-sized blocks reach every path: block ends, short-term entries,
        // the range, and all three requests.
        tonwick::test::RealtimeGuard guard;
        int calls = 0;
        for (int frame = 0; frame < signal.frames; frame += 511, ++calls)
        {
            if (calls % 97 == 50)
                meter.resetTruePeakRequested.store (true);
            if (calls == 10)
                meter.resetAllRequested.store (true);
            if (calls == 30)
                meter.resetGatedRequested.store (true);
            meter.process (signal.frame (frame), (size_t) std::min (511, signal.frames - frame));
        }

        EXPECT_EQ (guard.allocations(), 0u);
        EXPECT_EQ (guard.locks(), 0u);
        EXPECT_GT (meter.loudnessRange.load(), -1.0f) << "the range path was not reached";
    }
}
