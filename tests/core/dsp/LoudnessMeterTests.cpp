// The loudness meter on signals whose readings are known in advance.
#include "dsp/LoudnessMeter.h"
#include "LoudnessTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

using tonwick::LoudnessMeter;
using tonwick::test::InterleavedSignal;

namespace
{
constexpr int rate = 48000;
constexpr int blockFrames = rate / 10;

// BS.1770's calibration point: a full-scale 997 Hz sine in one channel of weight 1.
constexpr double fullScaleSineLufs = -3.01;
constexpr double toneHz = 997.0;

// The true peak of a steady full-scale 997 Hz tone: the third interpolation phase has a
// gain of 1.000776 there, the other two about 0.907.
constexpr float fullScaleToneTruePeak = 1.000776f;

double gainFor (double decibels) { return std::pow (10.0, decibels / 20.0); }

/** Feeds frames [first, first + count) of the signal in calls of at most chunk frames. */
void feed (LoudnessMeter& meter, const InterleavedSignal& signal, int first = 0, int count = -1, int chunk = 512)
{
    const int end = count < 0 ? signal.frames : first + count;
    for (int frame = first; frame < end; frame += chunk)
        meter.process (signal.frame (frame), (size_t) std::min (chunk, end - frame));
}

InterleavedSignal tone (int channels, int channel, double seconds, double amplitude = 1.0, int sampleRate = rate)
{
    InterleavedSignal signal (channels, (int) (seconds * sampleRate));
    signal.sine (channel, toneHz, amplitude, sampleRate);
    return signal;
}

struct Readings
{
    float momentary, shortTerm, integrated, range;
};

Readings readingsOf (const LoudnessMeter& meter)
{
    return { meter.momentaryLufs.load(), meter.shortTermLufs.load(), meter.integratedLufs.load(), meter.loudnessRange.load() };
}
} // namespace

TEST (LoudnessMeter, FullScaleToneInOneOfTwoChannelsReadsMinus3Point01)
{
    LoudnessMeter meter (rate, 2);
    feed (meter, tone (2, 0, 0.5));

    const auto r = readingsOf (meter);
    EXPECT_NEAR (r.momentary, fullScaleSineLufs, 0.01);
    EXPECT_NEAR (r.shortTerm, fullScaleSineLufs, 0.01);
    EXPECT_NEAR (r.integrated, fullScaleSineLufs, 0.01);
    EXPECT_EQ (r.range, LoudnessMeter::noRange);

    EXPECT_GT (meter.truePeaks[0].load(), 1.0f);
    EXPECT_LT (meter.truePeaks[0].load(), 1.001f);
    EXPECT_EQ (meter.truePeaks[1].load(), 0.0f);
}

TEST (LoudnessMeter, NothingReadsBeforeTheFirstBlockEnds)
{
    LoudnessMeter meter (rate, 2);
    const auto signal = tone (2, 0, 0.1);
    feed (meter, signal, 0, blockFrames - 1);

    const auto r = readingsOf (meter);
    EXPECT_EQ (r.momentary, LoudnessMeter::noLoudness);
    EXPECT_EQ (r.shortTerm, LoudnessMeter::noLoudness);
    EXPECT_EQ (r.integrated, LoudnessMeter::noLoudness);
    EXPECT_EQ (r.range, LoudnessMeter::noRange);
    EXPECT_GT (meter.truePeaks[0].load(), 1.0f) << "true peaks follow every sample";
}

TEST (LoudnessMeter, SilenceReadsNothing)
{
    LoudnessMeter meter (rate, 2);
    feed (meter, InterleavedSignal (2, 6 * rate));

    const auto r = readingsOf (meter);
    EXPECT_EQ (r.momentary, LoudnessMeter::noLoudness);
    EXPECT_EQ (r.shortTerm, LoudnessMeter::noLoudness);
    EXPECT_EQ (r.integrated, LoudnessMeter::noLoudness);
    EXPECT_EQ (r.range, LoudnessMeter::noRange);
    EXPECT_EQ (meter.truePeaks[0].load(), 0.0f);
}

TEST (LoudnessMeter, SteadyToneHasNoRangeUntilThe49thBlockThenZero)
{
    // Short-term entries are made with the 39th block and every 10th after it; a range
    // needs two of them.
    LoudnessMeter meter (rate, 1);
    const auto signal = tone (1, 0, 6.0);

    for (int block = 1; block <= 60; ++block)
    {
        feed (meter, signal, (block - 1) * blockFrames, blockFrames);
        if (block < 49)
            ASSERT_EQ (meter.loudnessRange.load(), LoudnessMeter::noRange) << "block " << block;
        else
            ASSERT_EQ (meter.loudnessRange.load(), 0.0f) << "block " << block;
    }

    EXPECT_NEAR (meter.integratedLufs.load(), fullScaleSineLufs, 0.01);
}

TEST (LoudnessMeter, ChannelWeightsFollowTheChannelIndexWhateverTheLayout)
{
    // Index 3 is the LFE of 5.1 but also the surround of LCRS; 6 and 7 are the rear pair of 7.1.
    const double weights[LoudnessMeter::maxChannels] = { 1.0, 1.0, 1.0, 0.0, 1.41, 1.41, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 };

    for (int channels : { 4, 6, 8, 12 })
    {
        for (int index = 0; index < channels; ++index)
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, tone in channel " << index);
            LoudnessMeter meter (rate, channels);
            feed (meter, tone (channels, index, 1.0));

            const double weight = weights[index];
            const float expected = weight > 0.0 ? (float) (fullScaleSineLufs + 10.0 * std::log10 (weight)) : LoudnessMeter::noLoudness;
            EXPECT_NEAR (meter.momentaryLufs.load(), expected, 0.01);
            EXPECT_NEAR (meter.integratedLufs.load(), expected, 0.01);

            for (int c = 0; c < LoudnessMeter::maxChannels; ++c)
                EXPECT_NEAR (meter.truePeaks[(size_t) c].load(), c == index ? fullScaleToneTruePeak : 0.0f, 1.0e-5f) << "channel " << c;
        }
    }
}

TEST (LoudnessMeter, FirstBlockAfterConstructionOrResetReadsOneBlockThenTwo)
{
    // A full-scale block, then a silent one: from one block the reading is the block's own
    // loudness; from two it is 3.01 LU lower (the silent block's filter tail is about 50 dB
    // down, far below the tolerance).
    InterleavedSignal firstLoudThenSilent (2, 2 * blockFrames);
    const auto loudBlock = tone (2, 0, 0.1);
    std::copy (loudBlock.samples.begin(), loudBlock.samples.end(), firstLoudThenSilent.samples.begin());

    InterleavedSignal history (2, 5 * rate);
    history.noise (0, 0.3, 1).noise (1, 0.2, 2);

    enum class Start { constructed, resetCalled, resetRequested };
    std::vector<Readings> afterFirst;

    for (auto start : { Start::constructed, Start::resetCalled, Start::resetRequested })
    {
        SCOPED_TRACE ((int) start);
        LoudnessMeter meter (rate, 2);

        if (start != Start::constructed)
        {
            feed (meter, history);
            if (start == Start::resetCalled)
                meter.reset();
            else
                meter.resetAllRequested.store (true);
        }

        feed (meter, firstLoudThenSilent, 0, blockFrames);
        const auto first = readingsOf (meter);
        EXPECT_NEAR (first.momentary, fullScaleSineLufs, 0.02);
        EXPECT_EQ (first.shortTerm, first.momentary);
        afterFirst.push_back (first);

        feed (meter, firstLoudThenSilent, blockFrames, blockFrames);
        const auto second = readingsOf (meter);
        EXPECT_NEAR (second.momentary, first.momentary - 3.0103, 0.01);
        EXPECT_EQ (second.shortTerm, second.momentary);
        EXPECT_FALSE (meter.resetAllRequested.load());
    }

    // A reset leaves exactly the state of a new meter.
    for (const auto& readings : afterFirst)
    {
        EXPECT_EQ (readings.momentary, afterFirst[0].momentary);
        EXPECT_EQ (readings.integrated, afterFirst[0].integrated);
    }
}

TEST (LoudnessMeter, BlocksBelowMinus70Point1NeverEnterTheHistogramAndJustAboveEnterTheFirstBin)
{
    // The first block after construction is the same for every amplitude up to scale (the
    // filters are linear), so a probe gives the gain that places a block at a given loudness.
    LoudnessMeter probe (rate, 1);
    feed (probe, tone (1, 0, 0.1));
    const double fullScaleBlock = probe.momentaryLufs.load();

    struct Case
    {
        double blockLufs;
        bool entered;
    };

    for (const auto& c : { Case { -70.15, false }, Case { -70.05, true }, Case { -69.95, true } })
    {
        SCOPED_TRACE (c.blockLufs);
        LoudnessMeter meter (rate, 1);
        feed (meter, tone (1, 0, 0.1, gainFor (c.blockLufs - fullScaleBlock)));

        ASSERT_NEAR (meter.momentaryLufs.load(), c.blockLufs, 0.001) << "the block is not where the case needs it";
        // With one entry the integrated loudness is that entry's own loudness.
        if (c.entered)
            EXPECT_FLOAT_EQ (meter.integratedLufs.load(), meter.momentaryLufs.load());
        else
            EXPECT_EQ (meter.integratedLufs.load(), LoudnessMeter::noLoudness);
    }
}

TEST (LoudnessMeter, GatedResetRestartsIntegratedAndRangeOnly)
{
    LoudnessMeter meter (rate, 1);
    const auto loud = tone (1, 0, 6.0);
    feed (meter, loud);
    ASSERT_EQ (meter.loudnessRange.load(), 0.0f);
    const float loudPeak = meter.truePeaks[0].load();

    // Continues the tone 10 dB lower, in phase.
    const double quietGain = gainFor (-10.0);
    InterleavedSignal quiet (1, 3 * rate);
    quiet.sine (0, toneHz, quietGain, rate, loud.frames);

    meter.resetGatedRequested.store (true);
    meter.process (quiet.frame (0), 0);
    EXPECT_FALSE (meter.resetGatedRequested.load());
    EXPECT_EQ (meter.integratedLufs.load(), LoudnessMeter::noLoudness);
    EXPECT_EQ (meter.loudnessRange.load(), LoudnessMeter::noRange);
    EXPECT_NEAR (meter.momentaryLufs.load(), fullScaleSineLufs, 0.01);

    feed (meter, quiet, 0, blockFrames);

    // Integrated from the one new block; momentary and short-term still span 4 and 30
    // blocks, all but one of them loud; the true peak is kept.
    const double quietLufs = fullScaleSineLufs - 10.0;
    EXPECT_NEAR (meter.integratedLufs.load(), quietLufs, 0.02);
    EXPECT_NEAR (meter.momentaryLufs.load(), fullScaleSineLufs + 10.0 * std::log10 ((3.0 + 0.1) / 4.0), 0.02);
    EXPECT_NEAR (meter.shortTermLufs.load(), fullScaleSineLufs + 10.0 * std::log10 ((29.0 + 0.1) / 30.0), 0.02);
    EXPECT_EQ (meter.truePeaks[0].load(), loudPeak);

    // The short-term entry count restarts too: the second entry comes with the 20th block
    // (with two entries both percentiles fall on the first, so the range reads 0).
    for (int block = 2; block <= 20; ++block)
    {
        feed (meter, quiet, (block - 1) * blockFrames, blockFrames);
        if (block < 20)
            ASSERT_EQ (meter.loudnessRange.load(), LoudnessMeter::noRange) << "block " << block;
        else
            EXPECT_EQ (meter.loudnessRange.load(), 0.0f);
    }
}

TEST (LoudnessMeter, FullResetRequestClearsEveryReadingBeforeTheNextBlock)
{
    LoudnessMeter meter (rate, 2);
    InterleavedSignal signal (2, 6 * rate);
    signal.sine (0, toneHz, 1.0, rate).noise (1, 0.1, 3);
    feed (meter, signal);
    ASSERT_NE (meter.loudnessRange.load(), LoudnessMeter::noRange);

    meter.resetAllRequested.store (true);
    meter.process (signal.frame (0), 0);

    const auto r = readingsOf (meter);
    EXPECT_EQ (r.momentary, LoudnessMeter::noLoudness);
    EXPECT_EQ (r.shortTerm, LoudnessMeter::noLoudness);
    EXPECT_EQ (r.integrated, LoudnessMeter::noLoudness);
    EXPECT_EQ (r.range, LoudnessMeter::noRange);
    for (const auto& peak : meter.truePeaks)
        EXPECT_EQ (peak.load(), 0.0f);
    EXPECT_FALSE (meter.resetAllRequested.load());
}

TEST (LoudnessMeter, TruePeakResetForgetsPeaksAndHistoryButNotLoudness)
{
    LoudnessMeter meter (rate, 2);
    const auto loud = tone (2, 0, 1.0);
    feed (meter, loud);
    const auto before = readingsOf (meter);

    // Silence right after the reset: had the loud samples stayed in the interpolation
    // history, the first eleven silent frames would raise the peak again.
    meter.resetTruePeakRequested.store (true);
    feed (meter, InterleavedSignal (2, blockFrames));

    EXPECT_EQ (meter.truePeaks[0].load(), 0.0f);
    EXPECT_FALSE (meter.resetTruePeakRequested.load());
    EXPECT_NEAR (meter.momentaryLufs.load(), before.momentary + 10.0 * std::log10 (3.0 / 4.0), 0.02);
    EXPECT_NEAR (meter.integratedLufs.load(), before.integrated, 0.01);

    const double quietGain = gainFor (-20.0);
    feed (meter, tone (2, 0, 1.0, quietGain));
    EXPECT_NEAR (meter.truePeaks[0].load(), quietGain * fullScaleToneTruePeak, 1.0e-5);
}

TEST (LoudnessMeter, HowTheInputIsSplitIntoCallsChangesNothing)
{
    constexpr int channels = 12;
    InterleavedSignal signal (channels, 7 * rate + 123);
    for (int c = 0; c < channels; ++c)
        signal.sine (c, 100.0 * (c + 1), 0.2, rate).noise (c, 0.05 * (c + 1), (unsigned) c);

    LoudnessMeter whole (rate, channels);
    whole.process (signal.frame (0), (size_t) signal.frames);

    LoudnessMeter pieces (rate, channels);
    std::mt19937 random (11);
    std::uniform_int_distribution<int> length (0, 7000);
    for (int frame = 0; frame < signal.frames;)
    {
        const int count = std::min (length (random), signal.frames - frame);
        pieces.process (signal.frame (frame), (size_t) count);
        frame += count;
    }

    const auto a = readingsOf (whole);
    const auto b = readingsOf (pieces);
    EXPECT_EQ (a.momentary, b.momentary);
    EXPECT_EQ (a.shortTerm, b.shortTerm);
    EXPECT_EQ (a.integrated, b.integrated);
    EXPECT_EQ (a.range, b.range);
    EXPECT_NE (a.range, LoudnessMeter::noRange);
    for (int c = 0; c < channels; ++c)
        EXPECT_EQ (whole.truePeaks[(size_t) c].load(), pieces.truePeaks[(size_t) c].load()) << "channel " << c;
}

TEST (LoudnessMeter, ChannelsDoNotLeakIntoEachOther)
{
    // Each channel of a 12-channel meter keeps the true peak that a mono meter reads from
    // that channel alone, to the bit.
    constexpr int channels = 12;
    InterleavedSignal signal (channels, rate / 2);
    for (int c = 0; c < channels; ++c)
        signal.noise (c, 0.02 * (c + 1), 100u + (unsigned) c);

    LoudnessMeter all (rate, channels);
    feed (all, signal);

    for (int c = 0; c < channels; ++c)
    {
        InterleavedSignal alone (1, signal.frames);
        for (int i = 0; i < signal.frames; ++i)
            alone.at (i, 0) = signal.at (i, c);

        LoudnessMeter mono (rate, 1);
        feed (mono, alone);
        EXPECT_EQ (all.truePeaks[(size_t) c].load(), mono.truePeaks[0].load()) << "channel " << c;
    }
}

TEST (LoudnessMeter, ANonFiniteSampleCountsAsSilenceAndTheReadingsGoOn)
{
    // One bad sample 1.2 s into a 6 s tone on both channels: every reading after it is the
    // one that a zero in its place gives, to the bit, and none of them stays stuck.
    const struct
    {
        const char* what;
        int channel;
        float value;
    } cases[] = {
        { "NaN", 0, std::numeric_limits<float>::quiet_NaN() },
        { "infinity", 1, std::numeric_limits<float>::infinity() },
        { "negative infinity", 0, -std::numeric_limits<float>::infinity() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto clean = tone (2, 0, 6.0, 0.5);
        clean.sine (1, 440.0, 0.25, rate);
        constexpr int badFrame = 12 * blockFrames + 7;
        clean.at (badFrame, c.channel) = 0.0f;
        auto spoilt = clean;
        spoilt.at (badFrame, c.channel) = c.value;

        LoudnessMeter expected (rate, 2), meter (rate, 2);
        feed (expected, clean);
        feed (meter, spoilt);

        const auto a = readingsOf (expected);
        const auto b = readingsOf (meter);
        EXPECT_EQ (b.momentary, a.momentary);
        EXPECT_EQ (b.shortTerm, a.shortTerm);
        EXPECT_EQ (b.integrated, a.integrated);
        EXPECT_EQ (b.range, a.range);
        EXPECT_GT (b.momentary, -10.0f);
        EXPECT_NE (b.range, LoudnessMeter::noRange);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (meter.truePeaks[(size_t) ch].load(), expected.truePeaks[(size_t) ch].load()) << "channel " << ch;
            EXPECT_LT (meter.truePeaks[(size_t) ch].load(), 1.0f) << "channel " << ch;
        }
    }
}

TEST (LoudnessMeter, RefusesChannelCountsItCannotHold)
{
    EXPECT_THROW (LoudnessMeter (rate, 0), std::invalid_argument);
    EXPECT_THROW (LoudnessMeter (rate, 13), std::invalid_argument);
    EXPECT_NO_THROW (LoudnessMeter (rate, 1));
    EXPECT_NO_THROW (LoudnessMeter (rate, 12));
}
