#pragma once

#include "dsp/LoudnessHistogram.h"

#include <vector>

namespace tonwick
{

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
    static constexpr int maxChannels = 12;

    /** The true-peak interpolation phases: coefficient k applies to the sample k steps
        back. The second phase is the first one reversed. */
    static constexpr double truePeakPhases[3][historyLength] = {
        { 0.0015869140625, -0.0095703125, 0.0266723632812, -0.0544128417969, 0.0886840820312, 0.8984985351562,
          -0.0604858398438, 0.0216064453125, -0.0082397460938, 0.0032348632812, -0.0012817382812, 0.0003967285156 },
        { 0.0003967285156, -0.0012817382812, 0.0032348632812, -0.0082397460938, 0.0216064453125, -0.0604858398438,
          0.8984985351562, 0.0886840820312, -0.0544128417969, 0.0266723632812, -0.0095703125, 0.0015869140625 },
        { 0.0007171630859, -0.0024719238281, 0.0064697265625, -0.0169677734375, 0.0462646484375, -0.1375122070312,
          0.47119140625, 0.7123565673828, -0.1068115234375, 0.0373230285645, -0.0113220214844, 0.001708984375 },
    };

    /** Loudness weight per channel index: 3 (the LFE of 5.1) and everything from 6 on do not
        count; 4 and 5 count 1.41 times. */
    static constexpr double channelWeights[maxChannels] = { 1.0, 1.0, 1.0, 0.0, 1.41, 1.41, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 };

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

} // namespace tonwick
