// The loudness meter against libebur128 on steady tones and noise.
//
// Momentary and short-term loudness are the same measurement in both (same K-weighting,
// same windows once the windows are full), so they must agree closely. Integrated
// loudness, loudness range and true peak are measured differently on purpose; for each,
// the bound asserted below is derived from what differs.
#include "dsp/LoudnessAnalyser.h"
#include "dsp/LoudnessMeter.h"
#include "LoudnessTestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using tonwick::LoudnessAnalyser;
using tonwick::LoudnessMeter;
using tonwick::test::InterleavedSignal;

namespace
{
// Momentary and short-term: both meters filter the same samples with the same K-weighting
// and average the same 100 ms blocks, so only rounding separates them.
constexpr double windowTolerance = 0.1;

constexpr double seconds = 12.0;

struct Ebur128Deleter
{
    void operator() (ebur128_state* state) const { ebur128_destroy (&state); }
};
using Ebur128 = std::unique_ptr<ebur128_state, Ebur128Deleter>;

/** libebur128 with our channel weights: 1.0 for 0 to 2, unused 3, 1.41 for 4 and 5, unused from 6. */
Ebur128 makeReference (int channels, int rate)
{
    Ebur128 state (ebur128_init ((unsigned) channels, (unsigned long) rate,
                                 EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK));
    const int map[] = { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };
    for (int c = 0; c < channels; ++c)
        ebur128_set_channel (state.get(), (unsigned) c, c < 6 ? map[c] : EBUR128_UNUSED);
    return state;
}

struct Case
{
    std::string name;
    int rate;
    int channels;
    std::function<void (InterleavedSignal&, int rate)> fill;
    double toneHz = 0.0;      // steady tone of this frequency in every channel, or 0 for noise
    double toneAmplitude = 0.0;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (int rate : { 44100, 48000, 96000 })
    {
        for (double level : { 0.0, -20.0, -40.0 })
        {
            const double amplitude = std::pow (10.0, level / 20.0);
            all.push_back ({ "tone " + std::to_string ((int) level) + " dBFS at " + std::to_string (rate), rate, 2,
                             [amplitude] (InterleavedSignal& s, int r) { s.sine (0, 997.0, amplitude, r).sine (1, 997.0, amplitude, r); },
                             997.0, amplitude });
            all.push_back ({ "noise " + std::to_string ((int) level - 10) + " dBFS RMS at " + std::to_string (rate), rate, 2,
                             [amplitude] (InterleavedSignal& s, int) { s.noise (0, 0.3 * amplitude, 1).noise (1, 0.3 * amplitude, 2); } });
        }
        all.push_back ({ "6.1-channel noise at " + std::to_string (rate), rate, 7, [] (InterleavedSignal& s, int)
                         {
                             for (int c = 0; c < s.channels; ++c)
                                 s.noise (c, 0.05 * (c + 1), 10u + (unsigned) c);
                         } });
        all.push_back ({ "5 kHz tone -6 dBFS at " + std::to_string (rate), rate, 1,
                         [] (InterleavedSignal& s, int r) { s.sine (0, 5000.0, 0.5, r); }, 5000.0, 0.5 });
    }
    return all;
}

/** The uniform mean of B block energies and the mean over libebur128's 400 ms gating
    blocks (every 100 ms from the 4th block on, each the mean of its last four blocks)
    weigh the same blocks differently: the first and last three less. This is the total
    variation distance between the two weightings. */
double gatingWeightDistance (int blocks)
{
    const double gatingWeightTotal = 4.0 * (blocks - 3);
    double distance = 0.0;
    for (int b = 1; b <= blocks; ++b)
    {
        const int covering = std::min ({ b, blocks - b + 1, 4 });
        distance += std::abs (covering / gatingWeightTotal - 1.0 / blocks);
    }
    return distance / 2.0;
}


/** The largest gain of the three phases at a frequency: a steady tone of amplitude A comes
    out of phase p as a tone of amplitude A x gain_p. */
double largestPhaseGain (double frequency, int rate)
{
    double largest = 0.0;
    for (const auto& taps : LoudnessAnalyser::truePeakPhases)
    {
        std::complex<double> sum;
        for (int k = 0; k < 12; ++k)
            sum += taps[k] * std::polar (1.0, -tonwick::test::twoPi * frequency * k / rate);
        largest = std::max (largest, std::abs (sum));
    }
    return largest;
}

/** The largest sum of absolute coefficients of one phase: no phase output exceeds the
    largest sample by more than this factor. */
double largestPhaseNorm()
{
    double largest = 0.0;
    for (const auto& taps : LoudnessAnalyser::truePeakPhases)
    {
        double norm = 0.0;
        for (double tap : taps)
            norm += std::abs (tap);
        largest = std::max (largest, norm);
    }
    return largest;
}

/** Samples per repeat of the phase pattern of an integer frequency: within it the samples
    of a steady tone fall on every multiple of 2 pi / period. */
int phasePeriod (int frequency, int rate)
{
    int a = frequency, b = rate;
    while (b != 0)
        a = std::exchange (b, a % b);
    return rate / a;
}

/** Raises the start of every channel from silence over 10 ms (raised cosine), so that no
    filter sees an abrupt onset. */
void fadeIn (InterleavedSignal& signal, int rate)
{
    const int frames = rate / 100;
    for (int i = 0; i < frames; ++i)
    {
        const double gain = 0.5 - 0.5 * std::cos (tonwick::test::twoPi * 0.5 * i / frames);
        for (int c = 0; c < signal.channels; ++c)
            signal.at (i, c) = (float) (signal.at (i, c) * gain);
    }
}

/** What libebur128 reads next to ours, block by block and at the end. */
struct Comparison
{
    double momentaryDifference = 0.0;                    // largest, from the 4th block on
    double shortTermDifference = 0.0;                    // largest, from the 30th block on
    double blockMin = 1.0e9, blockMax = -1.0e9;          // libebur128's 100 ms loudness, every block
    double shortTermMin = 1.0e9, shortTermMax = -1.0e9;  // libebur128's short-term, from the 30th block on
    double integrated = 0.0, range = 0.0;
    std::vector<double> truePeaks, samplePeaks;
};

/** Feeds the signal to both meters in 100 ms blocks. */
Comparison measure (LoudnessMeter& ours, const InterleavedSignal& signal, int rate)
{
    auto reference = makeReference (signal.channels, rate);
    Comparison result;

    const int blockFrames = rate / 10;
    for (int b = 1; b * blockFrames <= signal.frames; ++b)
    {
        const float* frames = signal.frame ((b - 1) * blockFrames);
        ours.process (frames, (size_t) blockFrames);
        ebur128_add_frames_float (reference.get(), frames, (size_t) blockFrames);

        double momentary = 0.0, shortTerm = 0.0, block = 0.0;
        ebur128_loudness_momentary (reference.get(), &momentary);
        ebur128_loudness_shortterm (reference.get(), &shortTerm);
        ebur128_loudness_window (reference.get(), 100, &block);

        result.blockMin = std::min (result.blockMin, block);
        result.blockMax = std::max (result.blockMax, block);

        // libebur128's windows start out full of silence; ours average the blocks they have.
        if (b >= 4)
            result.momentaryDifference = std::max (result.momentaryDifference, std::abs (ours.momentaryLufs.load() - momentary));
        if (b >= 30)
        {
            result.shortTermDifference = std::max (result.shortTermDifference, std::abs (ours.shortTermLufs.load() - shortTerm));
            result.shortTermMin = std::min (result.shortTermMin, shortTerm);
            result.shortTermMax = std::max (result.shortTermMax, shortTerm);
        }
    }

    ebur128_loudness_global (reference.get(), &result.integrated);
    ebur128_loudness_range (reference.get(), &result.range);
    for (int c = 0; c < signal.channels; ++c)
    {
        double truePeak = 0.0, samplePeak = 0.0;
        ebur128_true_peak (reference.get(), (unsigned) c, &truePeak);
        ebur128_sample_peak (reference.get(), (unsigned) c, &samplePeak);
        result.truePeaks.push_back (truePeak);
        result.samplePeaks.push_back (samplePeak);
    }
    return result;
}

InterleavedSignal signalFor (const Case& c)
{
    InterleavedSignal signal (c.channels, (int) (seconds * c.rate));
    c.fill (signal, c.rate);
    fadeIn (signal, c.rate);
    return signal;
}
} // namespace

TEST (LoudnessAgainstEbur128, MomentaryShortTermIntegratedAndRange)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        LoudnessMeter ours (c.rate, c.channels);
        const auto ref = measure (ours, signalFor (c), c.rate);

        EXPECT_LE (ref.momentaryDifference, windowTolerance);
        EXPECT_LE (ref.shortTermDifference, windowTolerance);

        // Integrated: ours is the energy mean of all 100 ms blocks, libebur128's that of its
        // 400 ms gating blocks, which weigh the first and last three blocks less. On these
        // steady signals no block comes near either gate (checked first), so the whole-bin
        // gate changes nothing and the two means differ only through the weights: by at most
        // the weights' total variation distance times the spread of the block energies, plus
        // what separates the two filters (bounded by the momentary difference).
        ASSERT_LT (ref.blockMax - ref.blockMin, 10.0 - 0.1) << "a block near the relative gate";
        ASSERT_GT (ref.blockMin, -70.0 + 0.1) << "a block near the absolute gate";
        const int blocks = (int) (seconds * 10.0);
        const double energySpread = std::pow (10.0, (ref.blockMax - ref.blockMin) / 10.0) - 1.0;
        const double integratedBound = -10.0 * std::log10 (1.0 - gatingWeightDistance (blocks) * energySpread)
                                       + ref.momentaryDifference;
        EXPECT_NEAR (ours.integratedLufs.load(), ref.integrated, integratedBound);

        // Range: both rank 3 s short-term values taken on the 100 ms grid from 3 s on (ours
        // one a second from the 39th block, libebur128 one a second from the 30th), so each
        // range lies between 0 and the spread of all such values. Ours measures between the
        // centres of 0.1 LU bins, which adds at most one bin. Nothing is near the 20 LU gate.
        ASSERT_LT (ref.shortTermMax - ref.shortTermMin, 20.0 - 0.1);
        const double shortTermSpread = ref.shortTermMax - ref.shortTermMin + 2.0 * ref.shortTermDifference;
        EXPECT_GE (ours.loudnessRange.load(), 0.0f);
        EXPECT_LE (ours.loudnessRange.load(), shortTermSpread + 0.1);
        EXPECT_NEAR (ours.loudnessRange.load(), ref.range, shortTermSpread + 0.1);
    }
}

TEST (LoudnessAgainstEbur128, TruePeak)
{
    // Ours interpolates three points between samples with its own 12-tap phases; libebur128
    // oversamples 4x (2x at 96 kHz) with its own filter. Both read at least the sample peak.
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        LoudnessMeter ours (c.rate, c.channels);
        const auto ref = measure (ours, signalFor (c), c.rate);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            SCOPED_TRACE (ch);
            const double peak = ours.truePeaks[(size_t) ch].load();
            const double refPeak = ref.truePeaks[(size_t) ch];
            const double samplePeak = ref.samplePeaks[(size_t) ch];
            const double rounding = 1.0e-6 * samplePeak;

            EXPECT_GE (peak, samplePeak - rounding);
            EXPECT_GE (refPeak, samplePeak - rounding);

            if (c.toneHz > 0.0)
            {
                // A steady tone of amplitude A leaves phase p as a tone of amplitude A x gain_p,
                // and within one phase period its samples come within pi / period of every
                // crest. So ours reads A x max(1, largest gain), less at most a factor
                // cos(pi / period). libebur128 reads no less than that floor either (its
                // sample peak), and its in-band overshoot is no larger than ours: the two differ
                // by at most our reading's distance above the floor.
                const double amplitudeFloor = c.toneAmplitude * std::cos ((tonwick::test::twoPi / 2.0) / phasePeriod ((int) c.toneHz, c.rate));
                const double crest = c.toneAmplitude * std::max (1.0, largestPhaseGain (c.toneHz, c.rate));
                EXPECT_LE (peak, crest + rounding);
                EXPECT_GE (peak, crest / c.toneAmplitude * amplitudeFloor - rounding);
                EXPECT_NEAR (peak, refPeak, crest - amplitudeFloor + rounding);
            }
            else
            {
                // Broadband noise: no phase output exceeds the largest sample times the largest
                // sum of absolute coefficients. The two interpolators see different inter-sample
                // peaks here (our two outer phases pass only 0.907 of low frequencies, so ours
                // often reads the sample peak), so no closer bound follows.
                EXPECT_LE (peak, samplePeak * largestPhaseNorm() + rounding);
            }
        }
    }
}
