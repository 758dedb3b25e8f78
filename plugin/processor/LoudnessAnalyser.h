#pragma once

#include "LoudnessHistogram.h"

#include <vector>

/** The working state of a LoudnessMeter: K-weighting coefficients for one sample rate,
    filter and true-peak memories, the current 100 ms block, the ring of recent blocks and
    the two loudness histograms. All storage is made by the constructor.

    Per-channel sample state is stored channel-minor in `lanes` slots (the channel count
    rounded up to a multiple of four, spare slots fed silence), so that the per-sample work
    runs across all channels of a frame at once. */
class LoudnessAnalyser
{
public:
    static constexpr int ringBlocks = 30;
    static constexpr int historyLength = 12;

    /** Sample rate in Hz; numChannels samples per interleaved frame. */
    LoudnessAnalyser (int sampleRate, int numChannels);

    /** Everything back to zero: filters, current block, ring, histograms, true-peak history. */
    void clear() noexcept;

    /** Empties both histograms and restarts the short-term entry count. */
    void clearGated() noexcept;

    /** Forgets the true-peak interpolation history. */
    void clearTruePeakHistory() noexcept;

    /** Per-channel filter memory, one slot per lane. */
    struct BiquadState
    {
        std::vector<double> z1, z2;
    };

    const int sampleRate;
    const int numChannels;
    const int lanes;

    double shelfB0, shelfB1, shelfB2, shelfA1, shelfA2;
    double highPassB0, highPassB1, highPassB2, highPassA1, highPassA2;
    BiquadState shelfState;
    BiquadState highPassState;

    int blockSize;
    std::vector<double> sumSquares;
    int samplesInBlock = 0;

    std::vector<double> blockRing;
    int ringIndex = 0;
    int ringFill = 0;

    LoudnessHistogram blockHistogram;
    LoudnessHistogram shortTermHistogram;
    int shortTermCounter = 0;

    /** The last 12 samples of every lane, written twice (slot i and i + 12, lane-minor), so
        that the 12 most recent ones are always contiguous. */
    std::vector<double> truePeakHistory;
    /** Slot of the next sample; all channels advance together, so one index serves all. */
    int truePeakWriteIndex = 0;

    std::vector<double> blockMeanSquares;
    std::vector<double> windowSums;
};
