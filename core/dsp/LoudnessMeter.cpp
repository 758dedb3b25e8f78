/*
 * Measures loudness in 100 ms blocks and publishes the readings through atomics. process() first
 * honours pending reset requests. It then cuts the input into runs that end at a block boundary.
 * measureFrames, instantiated for 4, 8 or 12 lanes, updates true peaks, filters each sample
 * through the shelf and high-pass and adds its square to the block sum. finishBlock turns a full
 * block into mean squares and pushes them into the ring and histograms. It then stores the
 * momentary, short-term, integrated and range readings. All working state lives in the
 * LoudnessAnalyser that the constructor creates.
 */
#include "dsp/LoudnessMeter.h"

#include "dsp/LoudnessAnalyser.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tonwick
{

namespace
{
constexpr int historyLength = LoudnessAnalyser::historyLength;

// One short-term entry per 10 blocks, which is once per second of audio with 100 ms blocks, and
// only after the ring is full.
constexpr int shortTermEntryInterval = 10;

// One phase's output for one lane: coefficient k times the sample k frames back, summed
// from k = 0 upward. Spelt out so that the sum stays in a register.
template <int lanes, size_t... k>
inline double interpolate (const double (&phase)[historyLength], const double* newest, std::index_sequence<k...>) noexcept
{
    // newest points at lane c of the latest frame; stepping back `lanes` doubles reaches earlier
    // frames of the same lane, and the mirrored history keeps all 12 inside the buffer.
    double sum = 0.0;
    ((sum += phase[k] * newest[-(std::ptrdiff_t) (k * lanes)]), ...);
    return sum;
}
// Four 100 ms blocks form the 400 ms momentary window.
constexpr int momentaryBlocks = 4;
} // namespace

LoudnessMeter::LoudnessMeter (int rate, int channels)
    : sampleRate (rate),
      numChannels (channels)
{
    // Checked before the analyser is built: the weight table and the lane cases in process() cover
    // only 1 to 12 channels.
    if (channels < 1 || channels > maxChannels)
        throw std::invalid_argument ("LoudnessMeter: channel count must be 1 to 12");

    analyser = std::make_unique<LoudnessAnalyser> (rate, channels);
    clearReadings();
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::reset() noexcept
{
    analyser->clear();
    clearReadings();
}

void LoudnessMeter::clearReadings() noexcept
{
    momentaryLufs.store (noLoudness, std::memory_order_release);
    shortTermLufs.store (noLoudness, std::memory_order_release);
    integratedLufs.store (noLoudness, std::memory_order_release);
    loudnessRange.store (noRange, std::memory_order_release);
    clearTruePeaks();
}

void LoudnessMeter::clearTruePeaks() noexcept
{
    for (auto& peak : truePeaks)
        peak.store (0.0f, std::memory_order_release);
}

void LoudnessMeter::honourRequests() noexcept
{
    // Taken before acting, so that a request raised meanwhile waits for the next call.
    const auto take = [] (std::atomic<bool>& request)
    {
        // The plain load skips the read-modify-write when nothing is pending; the exchange clears
        // the flag so that each request is acted on once.
        return request.load (std::memory_order_acquire) && request.exchange (false, std::memory_order_acq_rel);
    };

    // The full reset runs first; a gated or true-peak request taken in the same call then clears
    // state that is already empty.
    if (take (resetAllRequested))
        reset();

    if (take (resetGatedRequested))
    {
        analyser->clearGated();
        integratedLufs.store (noLoudness, std::memory_order_release);
        loudnessRange.store (noRange, std::memory_order_release);
    }

    if (take (resetTruePeakRequested))
    {
        analyser->clearTruePeakHistory();
        clearTruePeaks();
    }
}

void LoudnessMeter::process (const float* interleaved, size_t numFrames) noexcept
{
    honourRequests();

    auto& a = *analyser;
    size_t done = 0;

    while (done < numFrames)
    {
        // Runs never cross a block boundary, so finishBlock sees exactly blockSize frames. E.g.
        // with 4800-frame blocks, 4000 frames already in the block and 1000 arriving, the first
        // run is 800 frames; the remaining 200 start the next block.
        const size_t roomInBlock = (size_t) (a.blockSize - a.samplesInBlock);
        const int run = (int) std::min (numFrames - done, roomInBlock);
        const float* frames = interleaved + done * (size_t) numChannels;

        // lanes is 4, 8 or 12 for 1 to 12 channels, so the default case serves 12.
        switch (a.lanes)
        {
            case 4:  measureFrames<4> (frames, run); break;
            case 8:  measureFrames<8> (frames, run); break;
            default: measureFrames<12> (frames, run); break;
        }

        done += (size_t) run;
        a.samplesInBlock += run;

        // finishBlock sets samplesInBlock back to 0 for the next run.
        if (a.samplesInBlock == a.blockSize)
            finishBlock();
    }
}

// The per-sample work: true peak, then the two K-weighting biquads and the block's sum of
// squares. Every lane runs the same arithmetic in the same order, so the compiler can work
// across channels without changing a single result.
template <int lanes>
void LoudnessMeter::measureFrames (const float* interleaved, int numFrames) noexcept
{
    auto& a = *analyser;
    const int channels = numChannels;

    const double sB0 = a.shelfB0, sB1 = a.shelfB1, sB2 = a.shelfB2, sA1 = a.shelfA1, sA2 = a.shelfA2;
    const double hB0 = a.highPassB0, hB1 = a.highPassB1, hB2 = a.highPassB2, hA1 = a.highPassA1, hA2 = a.highPassA2;
    double* const history = a.truePeakHistory.data();

    // Local copies: the compiler knows they alias nothing, so it keeps them in registers.
    double shelfZ1[lanes], shelfZ2[lanes], highPassZ1[lanes], highPassZ2[lanes], sumSquares[lanes];
    std::copy_n (a.shelfState.z1.data(), lanes, shelfZ1);
    std::copy_n (a.shelfState.z2.data(), lanes, shelfZ2);
    std::copy_n (a.highPassState.z1.data(), lanes, highPassZ1);
    std::copy_n (a.highPassState.z2.data(), lanes, highPassZ2);
    std::copy_n (a.sumSquares.data(), lanes, sumSquares);
    int writeIndex = a.truePeakWriteIndex;

    // Peaks start from the published values, so the local maximum can only raise them; spare lanes
    // start at 0.
    float peaks[lanes] = {};
    for (int c = 0; c < channels; ++c)
        peaks[c] = truePeaks[(size_t) c].load (std::memory_order_relaxed);

    // Lanes from channels upward are never written and stay 0, feeding silence to their filters
    // and history.
    float x[lanes] = {};

    for (int frame = 0; frame < numFrames; ++frame)
    {
        // A sample that is not a number, or is infinite, counts as silence: in the filter
        // memories and the true-peak history it would poison every reading from then on.
        const float* samples = interleaved + (size_t) frame * (size_t) channels;
        for (int c = 0; c < channels; ++c)
            x[c] = std::isfinite (samples[c]) ? samples[c] : 0.0f;

        // Each sample goes to slot writeIndex and slot writeIndex + 12, and newest is always the
        // upper copy, so the 11 samples before it lie below without wrapping. E.g. writeIndex 0
        // writes slots 0 and 12; 11 frames back from newest is slot 1, which holds the sample
        // written 11 frames earlier.
        double* const newest = history + (writeIndex + historyLength) * lanes;
        double* const mirror = history + writeIndex * lanes;
        for (int c = 0; c < lanes; ++c)
            newest[c] = mirror[c] = (double) x[c];
        writeIndex = writeIndex + 1 == historyLength ? 0 : writeIndex + 1;

        for (int c = 0; c < lanes; ++c)
        {
            const auto taps = std::make_index_sequence<historyLength>();
            // Candidates are the sample itself and the three interpolated values from the history;
            // the largest magnitude can raise the peak.
            float p = std::abs (x[c]);
            p = std::max (p, (float) std::abs (interpolate<lanes> (LoudnessAnalyser::truePeakPhases[0], newest + c, taps)));
            p = std::max (p, (float) std::abs (interpolate<lanes> (LoudnessAnalyser::truePeakPhases[1], newest + c, taps)));
            p = std::max (p, (float) std::abs (interpolate<lanes> (LoudnessAnalyser::truePeakPhases[2], newest + c, taps)));
            peaks[c] = p > peaks[c] ? p : peaks[c];
        }

        for (int c = 0; c < lanes; ++c)
        {
            const double xd = x[c];
            // Transposed direct form II: the output comes from b0 and the first memory, then both
            // memories are updated from the input and this output.
            const double shelved = sB0 * xd + shelfZ1[c];
            shelfZ1[c] = sB1 * xd - sA1 * shelved + shelfZ2[c];
            shelfZ2[c] = sB2 * xd - sA2 * shelved;

            // The shelf output is rounded to float precision before the high-pass, and the
            // high-pass output likewise before squaring.
            const double yd = (float) shelved;
            const double weighted = hB0 * yd + highPassZ1[c];
            highPassZ1[c] = hB1 * yd - hA1 * weighted + highPassZ2[c];
            highPassZ2[c] = hB2 * yd - hA2 * weighted;

            const double e = (float) weighted;
            // Accumulates per lane until finishBlock divides by blockSize.
            sumSquares[c] += e * e;
        }
    }

    // Writing the locals back lets the next call continue the same filters, history and block.
    a.truePeakWriteIndex = writeIndex;
    std::copy_n (shelfZ1, lanes, a.shelfState.z1.data());
    std::copy_n (shelfZ2, lanes, a.shelfState.z2.data());
    std::copy_n (highPassZ1, lanes, a.highPassState.z1.data());
    std::copy_n (highPassZ2, lanes, a.highPassState.z2.data());
    std::copy_n (sumSquares, lanes, a.sumSquares.data());

    // Only a larger peak is stored, so a published peak only rises until a reset clears it.
    for (int c = 0; c < channels; ++c)
        if (peaks[c] > truePeaks[(size_t) c].load (std::memory_order_relaxed))
            truePeaks[(size_t) c].store (peaks[c], std::memory_order_release);
}

double LoudnessMeter::weightedEnergy (const double* meanSquares) const noexcept
{
    double energy = 0.0;
    // Only real channels are weighted; spare lanes never enter. E.g. 5.1 with every mean square
    // 0.01 gives 3·0.01 + 2·1.41·0.01 = 0.0582, and channel 3 adds nothing.
    for (int c = 0; c < numChannels; ++c)
        energy += LoudnessAnalyser::channelWeights[c] * meanSquares[c];
    return energy;
}

void LoudnessMeter::finishBlock() noexcept
{
    auto& a = *analyser;
    const int channels = numChannels;
    constexpr int ringBlocks = LoudnessAnalyser::ringBlocks;

    for (int c = 0; c < channels; ++c)
    {
        // Mean square per channel over the block; the running sum is zeroed for the next block.
        a.blockMeanSquares[(size_t) c] = a.sumSquares[(size_t) c] / a.blockSize;
        a.sumSquares[(size_t) c] = 0.0;
    }
    a.samplesInBlock = 0;

    // Each block occupies `channels` consecutive ring slots, starting at ringIndex · channels.
    std::copy (a.blockMeanSquares.begin(), a.blockMeanSquares.end(), a.blockRing.begin() + a.ringIndex * channels);
    a.ringIndex = (a.ringIndex + 1) % ringBlocks;
    // Saturates at 30 once 3 s of blocks are stored.
    a.ringFill = std::min (a.ringFill + 1, ringBlocks);

    const double blockEnergy = weightedEnergy (a.blockMeanSquares.data());
    // Silent blocks are not entered; add would drop them anyway, since they map to noLoudness.
    if (blockEnergy > 0.0)
        a.blockHistogram.add (blockEnergy);

    // Mean of each channel over the most recent blocks, newest first.
    const auto windowEnergy = [&] (int blocks)
    {
        for (int c = 0; c < channels; ++c)
        {
            double sum = 0.0;
            for (int back = 1; back <= blocks; ++back)
                sum += a.blockRing[(size_t) (((a.ringIndex - back + ringBlocks) % ringBlocks) * channels + c)];
            a.windowSums[(size_t) c] = sum / blocks;
        }
        return weightedEnergy (a.windowSums.data());
    };

    // For the first 3 blocks the momentary window covers only the blocks so far; ringFill is at
    // least 1 here, so the division in windowEnergy never sees zero.
    const double momentaryEnergy = windowEnergy (std::min (a.ringFill, momentaryBlocks));
    momentaryLufs.store ((float) LoudnessHistogram::loudnessOf (momentaryEnergy), std::memory_order_release);

    // Short-term averages every stored block, up to 30.
    const double shortTermEnergy = windowEnergy (a.ringFill);
    shortTermLufs.store ((float) LoudnessHistogram::loudnessOf (shortTermEnergy), std::memory_order_release);

    // The counter advances only once the ring is full, because && skips the increment until then.
    if (a.ringFill == ringBlocks && ++a.shortTermCounter == shortTermEntryInterval)
    {
        a.shortTermCounter = 0;
        if (shortTermEnergy > 0.0)
            a.shortTermHistogram.add (shortTermEnergy);
    }

    // Both gated readings are recomputed from the histograms after every block.
    loudnessRange.store ((float) a.shortTermHistogram.loudnessRange(), std::memory_order_release);
    integratedLufs.store ((float) a.blockHistogram.integratedLoudness(), std::memory_order_release);
}

} // namespace tonwick
