// The meter works across channels at once; a plain one-sample-at-a-time model of the same
// measurement must read exactly the same, bit for bit.
#include "dsp/LoudnessAnalyser.h"
#include "dsp/LoudnessHistogram.h"
#include "dsp/LoudnessMeter.h"
#include "LoudnessTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using tonwick::LoudnessAnalyser;
using tonwick::LoudnessHistogram;
using tonwick::LoudnessMeter;

namespace
{

// One second-order section in transposed direct form II: z1 and z2 carry the state from one call
// to the next, so every channel needs its own copy of each filter.
struct Biquad
{
    double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;

    double run (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

/** The measurement written out sample by sample and channel by channel. */
class PlainMeter
{
public:
    // The ring holds the per-channel mean squares of the last 30 blocks of rate / 10 frames each.
    // Both filters take K = tan(constant / fs) and are normalised by a0, so their coefficients
    // follow the sample rate.
    PlainMeter (int rate, int channelCount) : channels (channelCount), blockSize (rate / 10), ring (30)
    {
        const double fs = rate;
        double K = std::tan (5284.078578647628 / fs);
        const double Vh = std::pow (10.0, 0.19999219269866736), Vb = std::pow (Vh, 0.4996667741545416);
        double Q = 0.7071752369554196, a0 = 1.0 + K / Q + K * K;
        const Biquad shelf { (Vh + Vb * K / Q + K * K) / a0, 2.0 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0,
                             2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0 };
        K = std::tan (119.8061151453059 / fs);
        Q = 0.5003270373238773;
        a0 = 1.0 + K / Q + K * K;
        // The high-pass numerator stays 1, -2, 1; only its feedback coefficients depend on K and
        // Q.
        const Biquad highPass { 1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0 };

        // Each channel gets its own copies of both filters, so no channel's state feeds into
        // another's.
        for (int c = 0; c < channels; ++c)
        {
            shelves.push_back (shelf);
            highPasses.push_back (highPass);
        }
        sums.assign ((size_t) channels, 0.0);
        histories.assign ((size_t) channels, std::array<double, 12> {});
        writeIndices.assign ((size_t) channels, 0);
        peaks.assign ((size_t) channels, 0.0f);
    }

    void process (const float* data, int frames)
    {
        for (int f = 0; f < frames; ++f)
        {
            for (int c = 0; c < channels; ++c)
            {
                const float x = data[f * channels + c];
                auto& history = histories[(size_t) c];
                auto& w = writeIndices[(size_t) c];
                // history keeps each channel's 12 latest samples, starting as zeros. Tap k meets
                // the sample k steps back: with newest = 1, k = 3 reads slot (1 - 3 + 12) % 12 =
                // 10.
                history[(size_t) w] = (double) x;
                const int newest = w;
                w = (w + 1) % 12;

                // Starting from the sample's own magnitude keeps the true peak at or above the
                // sample peak; each phase adds one interpolated point.
                float p = std::abs (x);
                for (const auto& phase : LoudnessAnalyser::truePeakPhases)
                {
                    double y = 0.0;
                    for (int k = 0; k < 12; ++k)
                        y += phase[k] * history[(size_t) ((newest - k + 12) % 12)];
                    p = std::max (p, (float) std::abs (y));
                }
                if (p > peaks[(size_t) c])
                    peaks[(size_t) c] = p;

                // The shelf output is rounded to float before the high-pass, and the square
                // accumulates in double; the bit-for-bit comparison below holds the meter to these
                // same rounding points.
                const float y = (float) shelves[(size_t) c].run ((double) x);
                const float e = (float) highPasses[(size_t) c].run ((double) y);
                sums[(size_t) c] += (double) e * (double) e;
            }

            // A block ends after exactly rate / 10 frames (4410 at 44.1 kHz), whatever the frame
            // count of the call.
            if (++samplesInBlock == blockSize)
                finishBlock();
        }
    }

    // These starting values must equal the meter's readings before its first block, because the
    // test compares both meters after 1000 frames, before any block has ended.
    float momentary = -200.0f, shortTerm = -200.0f, integrated = -200.0f, range = -1.0f;
    std::vector<float> peaks;

private:
    // Channel c is weighted by its index alone.
    double weighted (const std::vector<double>& meanSquares) const
    {
        double energy = 0.0;
        for (int c = 0; c < channels; ++c)
            energy += LoudnessAnalyser::channelWeights[c] * meanSquares[(size_t) c];
        return energy;
    }

    // Averages the newest `blocks` entries of the ring per channel, stepping back from ringIndex:
    // with ringIndex 2, back = 3 reads entry 29.
    double windowEnergy (int blocks) const
    {
        std::vector<double> means ((size_t) channels);
        for (int c = 0; c < channels; ++c)
        {
            double sum = 0.0;
            for (int back = 1; back <= blocks; ++back)
                sum += ring[(size_t) ((ringIndex - back + 30) % 30)][(size_t) c];
            means[(size_t) c] = sum / blocks;
        }
        return weighted (means);
    }

    void finishBlock()
    {
        std::vector<double> meanSquares ((size_t) channels);
        for (int c = 0; c < channels; ++c)
        {
            meanSquares[(size_t) c] = sums[(size_t) c] / blockSize;
            sums[(size_t) c] = 0.0;
        }
        samplesInBlock = 0;
        ring[(size_t) ringIndex] = meanSquares;
        ringIndex = (ringIndex + 1) % 30;
        ringFill = std::min (ringFill + 1, 30);

        const double energy = weighted (meanSquares);
        // Silent blocks never enter the histogram, because only a positive energy is added.
        if (energy > 0.0)
            blocks.add (energy);

        // Until four blocks exist, momentary averages the blocks there are; short-term likewise
        // averages up to 30.
        momentary = (float) LoudnessHistogram::loudnessOf (windowEnergy (std::min (ringFill, 4)));
        const double shortTermEnergy = windowEnergy (ringFill);
        shortTerm = (float) LoudnessHistogram::loudnessOf (shortTermEnergy);

        // The && skips the counter until the ring is full: it reaches 1 at block 30 and 10 at
        // block 39, then every 10th block after that.
        if (ringFill == 30 && ++shortTermCounter == 10)
        {
            shortTermCounter = 0;
            if (shortTermEnergy > 0.0)
                shortTerms.add (shortTermEnergy);
        }
        // Both readings are recomputed from the histograms after every block; the range stays at
        // -1 until two short-term entries pass its gate.
        range = (float) shortTerms.loudnessRange();
        integrated = (float) blocks.integratedLoudness();
    }

    int channels, blockSize;
    std::vector<Biquad> shelves, highPasses;
    std::vector<double> sums;
    std::vector<std::array<double, 12>> histories;
    std::vector<int> writeIndices;
    int samplesInBlock = 0;
    std::vector<std::vector<double>> ring;
    int ringIndex = 0, ringFill = 0, shortTermCounter = 0;
    LoudnessHistogram blocks, shortTerms;
};
} // namespace

// 1000-frame calls fall across block ends, which come every 4410 or 4800 frames, and every reading
// is compared exactly after each call.
TEST (LoudnessMeterModel, ReadsExactlyWhatThePlainMeasurementReads)
{
    for (int channels : { 1, 3, 6, 12 })
    {
        for (int rate : { 44100, 48000 })
        {
            SCOPED_TRACE (testing::Message() << channels << " channels at " << rate);
            tonwick::test::InterleavedSignal signal (channels, 6 * rate + 77);
            for (int c = 0; c < channels; ++c)
                signal.noise (c, 0.03 * (c + 1), 50u + (unsigned) c).sine (c, 1000.0 + 700.0 * c, 0.3, rate);

            LoudnessMeter meter (rate, channels);
            PlainMeter plain (rate, channels);
            for (int frame = 0; frame < signal.frames; frame += 1000)
            {
                const int count = std::min (1000, signal.frames - frame);
                meter.process (signal.frame (frame), (size_t) count);
                plain.process (signal.frame (frame), count);

                ASSERT_EQ (meter.momentaryLufs.load(), plain.momentary) << "frame " << frame;
                ASSERT_EQ (meter.shortTermLufs.load(), plain.shortTerm) << "frame " << frame;
                ASSERT_EQ (meter.integratedLufs.load(), plain.integrated) << "frame " << frame;
                ASSERT_EQ (meter.loudnessRange.load(), plain.range) << "frame " << frame;
                for (int c = 0; c < channels; ++c)
                    ASSERT_EQ (meter.truePeaks[(size_t) c].load(), plain.peaks[(size_t) c]) << "frame " << frame << " channel " << c;
            }
            // Six seconds give short-term entries at blocks 39, 49 and 59, so the range must have
            // been reached.
            EXPECT_NE (plain.range, -1.0f);
        }
    }
}
