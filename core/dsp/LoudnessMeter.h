#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace tonwick
{

class LoudnessAnalyser;

/** Loudness and true-peak meter for interleaved audio: momentary (400 ms), short-term
    (3 s) and integrated loudness, loudness range and per-channel true peak, K-weighted
    for its sample rate and measured in 100 ms blocks.

    process() and reset() belong to the audio thread; any thread may raise a request flag
    or read a reading. All storage is made by the constructor: process() neither allocates
    nor locks. */
class LoudnessMeter
{
public:
    static constexpr int maxChannels = 12;

    /** Reading of a loudness that has not been measured yet, in LUFS. */
    static constexpr float noLoudness = -200.0f;
    /** Reading of a loudness range that has not been measured yet, in LU. */
    static constexpr float noRange = -1.0f;

    /** Throws std::invalid_argument unless numChannels is 1 to 12. */
    LoudnessMeter (int sampleRate, int numChannels);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    /** Measures numFrames frames of numChannels samples each, frame-major. Honours the
        pending requests first. A sample that is NaN or infinite is measured as 0. */
    void process (const float* interleaved, size_t numFrames) noexcept;

    /** Everything back to the state after construction. */
    void reset() noexcept;

    int getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }

private:
    std::unique_ptr<LoudnessAnalyser> analyser;
    int sampleRate;
    int numChannels;

public:
    /** Requests, raised by storing true and honoured at the start of the next process():
        a full reset, a reset of integrated loudness and loudness range, a reset of the
        true peaks. */
    std::atomic<bool> resetAllRequested { false };
    std::atomic<bool> resetGatedRequested { false };
    std::atomic<bool> resetTruePeakRequested { false };

    /** Loudness of the last 400 ms, LUFS. */
    std::atomic<float> momentaryLufs { noLoudness };
    /** Loudness of the last 3 s, LUFS. */
    std::atomic<float> shortTermLufs { noLoudness };
    /** Gated loudness since the last reset, LUFS. */
    std::atomic<float> integratedLufs { noLoudness };
    /** Loudness range since the last reset, LU. */
    std::atomic<float> loudnessRange { noRange };
    /** Largest true peak per channel since the last reset, 1.0 = full scale. */
    std::array<std::atomic<float>, maxChannels> truePeaks;

private:
    template <int lanes>
    void measureFrames (const float* interleaved, int numFrames) noexcept;
    void finishBlock() noexcept;
    void honourRequests() noexcept;
    void clearReadings() noexcept;
    void clearTruePeaks() noexcept;
    double weightedEnergy (const double* meanSquares) const noexcept;
};

} // namespace tonwick
