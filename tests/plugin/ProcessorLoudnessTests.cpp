// How the processor feeds its loudness meter.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using tonwick::LoudnessMeter;
using tonwick::test::makePreparedProcessor;
using tonwick::test::setStreaming;

namespace
{
// A different sound in every channel, so a channel mix-up in the interleaving shows.
float sampleAt (int channel, long frame)
{
    // Amplitude and frequency both grow with the channel: channel 0 is 0.1*sin(0.003*frame), and
    // channel 5 is 0.6*sin(0.008*frame).
    return 0.1f * (float) (channel + 1) * (float) std::sin (0.001 * (double) (channel + 3) * (double) frame);
}

// first continues the signal, so consecutive blocks join without a jump.
juce::AudioBuffer<float> blockOf (int channels, int frames, long first = 0)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, sampleAt (ch, first + i));
    return buffer;
}

void process (TonwickProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
} // namespace

TEST (ProcessorLoudness, NoMeterBeforeTheFirstPrepare)
{
    TonwickProcessor p;
    // Before prepareToPlay there is no meter and no interleave storage.
    EXPECT_EQ (p.loudnessMeter, nullptr);
    EXPECT_TRUE (p.interleaveBuffer.empty());
}

TEST (ProcessorLoudness, MeterSeesEveryBlockFrameMajor)
{
    // The processor's meter must read exactly what a meter fed the interleaved audio reads.
    constexpr int channels = 6;
    constexpr int block = 480;
    auto p = makePreparedProcessor (48000.0, channels, block);

    LoudnessMeter expected (48000, channels);
    std::vector<float> interleaved ((size_t) block * channels);

    // 60 blocks of 480 frames at 48 kHz are 28800 frames, or 0.6 s, long enough for momentary
    // loudness to rise above -100.
    for (int b = 0; b < 60; ++b)
    {
        auto buffer = blockOf (channels, block, (long) b * block);
        process (*p, buffer);

        // Frame-major order: frame i of channel ch goes to index i*channels+ch.
        for (int i = 0; i < block; ++i)
            for (int ch = 0; ch < channels; ++ch)
                interleaved[(size_t) (i * channels + ch)] = sampleAt (ch, (long) b * block + i);
        expected.process (interleaved.data(), (size_t) block);
    }

    const auto& meter = *p->loudnessMeter;
    ASSERT_GT (meter.momentaryLufs.load(), -100.0f);
    // Exact equality holds because both meters get the same samples in the same order.
    EXPECT_EQ (meter.momentaryLufs.load(), expected.momentaryLufs.load());
    EXPECT_EQ (meter.shortTermLufs.load(), expected.shortTermLufs.load());
    EXPECT_EQ (meter.integratedLufs.load(), expected.integratedLufs.load());
    for (int ch = 0; ch < channels; ++ch)
        EXPECT_EQ (meter.truePeaks[(size_t) ch].load(), expected.truePeaks[(size_t) ch].load()) << "channel " << ch;
}

TEST (ProcessorLoudness, EveryPrepareMakesAFreshMeterForTheNewRateAndLayout)
{
    auto p = makePreparedProcessor (48000.0, 2, 512);
    ASSERT_NE (p->loudnessMeter, nullptr);
    EXPECT_EQ (p->loudnessMeter->getSampleRate(), 48000);
    EXPECT_EQ (p->loudnessMeter->getNumChannels(), 2);
    // Storage is maxBlock*channels*4 floats: 512*2*4 = 4096.
    EXPECT_EQ (p->interleaveBuffer.size(), 512u * 2u * 4u);

    for (int b = 0; b < 20; ++b)
    {
        auto buffer = blockOf (2, 512, (long) b * 512);
        process (*p, buffer);
    }
    ASSERT_GT (p->loudnessMeter->truePeaks[0].load(), 0.0f);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (5));
    layout.outputBuses.add (juce::AudioChannelSet::discreteChannels (5));
    ASSERT_TRUE (p->setBusesLayout (layout));
    // A new layout of 5 channels and a fractional rate; the meter must be rebuilt rather than kept
    // with its old readings.
    p->prepareToPlay (44100.9, 256);

    const auto& meter = *p->loudnessMeter;
    EXPECT_EQ (meter.getSampleRate(), 44100) << "the rate is truncated";
    EXPECT_EQ (meter.getNumChannels(), 5);
    EXPECT_EQ (meter.truePeaks[0].load(), 0.0f);
    EXPECT_EQ (meter.momentaryLufs.load(), LoudnessMeter::noLoudness);
    EXPECT_EQ (p->interleaveBuffer.size(), 256u * 5u * 4u);
}

TEST (ProcessorLoudness, BlockLongerThanFourPreparedBlocksPassesUnmeteredAndUncaptured)
{
    constexpr int channels = 2;
    constexpr int maxBlock = 1200; // 4 x 1200 frames are exactly one 100 ms block at 48 kHz

    for (int extra : { 0, 1 })
    {
        SCOPED_TRACE (extra);
        auto p = makePreparedProcessor (48000.0, channels, maxBlock);
        setStreaming (*p, true);

        // The storage is 1200*2*4 = 9600 floats, which is 4800 frames. With extra 0 the 4800-frame
        // block just fits; with extra 1 its 4801 frames do not.
        const int frames = 4 * maxBlock + extra;
        auto buffer = blockOf (channels, frames);
        // A second copy built the same way serves as the reference, since processBlock may work on
        // buffer itself.
        const auto input = blockOf (channels, frames);
        process (*p, buffer);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i)) << "channel " << ch << " frame " << i;

        float peaks[16];
        p->readAndResetPeaks (peaks, 16);
        // Peaks are still taken from a block that is too long to meter.
        EXPECT_FLOAT_EQ (peaks[1], input.getMagnitude (1, 0, frames));

        std::vector<float> captured ((size_t) 4096 * channels);
        const auto& meter = *p->loudnessMeter;
        if (extra == 0)
        {
            // 4096 of the 4800 captured frames are asked for and all are there; the oversized
            // block leaves nothing to read.
            EXPECT_EQ (p->readInterleaved (captured.data(), 4096), 4096);
            EXPECT_GT (meter.truePeaks[1].load(), 0.0f);
            EXPECT_NE (meter.momentaryLufs.load(), LoudnessMeter::noLoudness);
        }
        else
        {
            EXPECT_EQ (p->readInterleaved (captured.data(), 4096), 0);
            EXPECT_EQ (meter.truePeaks[1].load(), 0.0f);
            EXPECT_EQ (meter.momentaryLufs.load(), LoudnessMeter::noLoudness);
        }
    }
}
