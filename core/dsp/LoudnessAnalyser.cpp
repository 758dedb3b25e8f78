/*
 * Sets up the meter's working state. It computes the shelf and high-pass coefficients of
 * K-weighting for one sample rate and sizes every buffer once, so measuring never allocates.
 * clear() returns filter memories, the current block, the ring, the histograms and the true-peak
 * history to zero. It keeps the coefficients and sizes.
 */
#include "dsp/LoudnessAnalyser.h"

#include <algorithm>
#include <cmath>

namespace tonwick
{

namespace
{
int lanesFor (int numChannels)
{
    // Rounds up to a multiple of four: 1 channel gives 4 lanes, 6 gives 8, 12 gives 12.
    return (numChannels + 3) / 4 * 4;
}

void zero (std::vector<double>& values)
{
    std::fill (values.begin(), values.end(), 0.0);
}
} // namespace

// Buffers that the per-lane loop copies whole are lanes long; the ring, block means and window
// sums are indexed by real channels only. At 48000 Hz a block is 4800 frames (100 ms), and the
// ring of 30 blocks spans 3 s.
LoudnessAnalyser::LoudnessAnalyser (int rate, int channels)
    : sampleRate (rate),
      numChannels (channels),
      lanes (lanesFor (channels)),
      shelfState { std::vector<double> ((size_t) lanes), std::vector<double> ((size_t) lanes) },
      highPassState { std::vector<double> ((size_t) lanes), std::vector<double> ((size_t) lanes) },
      // A rate below 10 Hz would give empty blocks that never finish.
      blockSize (std::max (1, rate / 10)),
      sumSquares ((size_t) lanes),
      blockRing ((size_t) (ringBlocks * channels)),
      truePeakHistory ((size_t) (2 * historyLength * lanes)),
      blockMeanSquares ((size_t) channels),
      windowSums ((size_t) channels)
{
    const double fs = static_cast<double> (rate);

    {
        // High shelf at 1681.974450955533 Hz, +3.999843853973347 dB.
        const double K = std::tan (5284.078578647628 / fs);
        const double Vh = std::pow (10.0, 0.19999219269866736);
        const double Vb = std::pow (Vh, 0.4996667741545416);
        const double Q = 0.7071752369554196;
        // Every coefficient is divided by a0, so the filter loop, which applies only b0 to b2, a1
        // and a2, treats the leading denominator term as 1.
        const double a0 = 1.0 + K / Q + K * K;
        shelfB0 = (Vh + Vb * K / Q + K * K) / a0;
        shelfB1 = 2.0 * (K * K - Vh) / a0;
        shelfB2 = (Vh - Vb * K / Q + K * K) / a0;
        shelfA1 = 2.0 * (K * K - 1.0) / a0;
        shelfA2 = (1.0 - K / Q + K * K) / a0;
    }

    {
        // High-pass at 38.13547087602444 Hz; its numerator is left unnormalised.
        const double K = std::tan (119.8061151453059 / fs);
        const double Q = 0.5003270373238773;
        // Same a0 form as the shelf; here only the feedback terms are divided by it.
        const double a0 = 1.0 + K / Q + K * K;
        highPassB0 = 1.0;
        highPassB1 = -2.0;
        highPassB2 = 1.0;
        highPassA1 = 2.0 * (K * K - 1.0) / a0;
        highPassA2 = (1.0 - K / Q + K * K) / a0;
    }
}

void LoudnessAnalyser::clear() noexcept
{
    for (auto* state : { &shelfState, &highPassState })
    {
        zero (state->z1);
        zero (state->z2);
    }

    zero (sumSquares);
    samplesInBlock = 0;
    zero (blockRing);
    ringIndex = 0;
    ringFill = 0;
    // Histograms and the short-term counter, as in a gated-only reset.
    clearGated();
    clearTruePeakHistory();
    zero (blockMeanSquares);
    zero (windowSums);
}

void LoudnessAnalyser::clearGated() noexcept
{
    blockHistogram.clear();
    shortTermHistogram.clear();
    shortTermCounter = 0;
}

void LoudnessAnalyser::clearTruePeakHistory() noexcept
{
    zero (truePeakHistory);
    truePeakWriteIndex = 0;
}

} // namespace tonwick
