// The loudness meter against libebur128 (momentary, short-term, integrated, range and
// true peak) on the same 12-channel 48 kHz input, fed in host-sized blocks.
#include "dsp/LoudnessMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using tonwick::LoudnessMeter;

namespace
{
// The input is ten seconds at 48 kHz in 12 interleaved channels, so 480000 frames or 5,760,000
// floats, and every benchmark here reads the same buffer.
constexpr int sampleRate = 48000;
constexpr int channels = 12;
// Each process call gets 512 frames, as a host would pass them. 480000 is not a multiple of 512,
// so the last call gets the remaining 256 frames.
constexpr int hostBlock = 512;
constexpr int seconds = 10;
constexpr double twoPi = 6.283185307179586;

/** Ten seconds of programme-like material: a different tone plus noise in every channel. */
const std::vector<float>& input()
{
    // The buffer is built once, on the first call. The fixed seed 7 makes the noise the same on
    // every run.
    static const std::vector<float> samples = []
    {
        std::vector<float> data ((size_t) sampleRate * seconds * channels);
        std::mt19937 random (7);
        std::normal_distribution<float> noise (0.0f, 0.05f);
        // Samples are frame-major. Channel c carries a tone at 110 × (c + 1) Hz, so 110 Hz in
        // channel 0 up to 1320 Hz in channel 11.
        for (size_t frame = 0; frame < data.size() / channels; ++frame)
            for (int c = 0; c < channels; ++c)
                data[frame * channels + (size_t) c] = 0.3f * (float) std::sin (twoPi * (110.0 * (c + 1)) * (double) frame / sampleRate)
                                                      + noise (random);
        return data;
    }();
    return samples;
}

using Clock = std::chrono::steady_clock;

// The clock covers only the calls to process, on wall time. The result feeds SetIterationTime, so
// reading results afterwards is not counted.
double secondsToMeasure (const std::function<void (const float*, size_t)>& process)
{
    const auto& data = input();
    const size_t frames = data.size() / channels;
    const auto start = Clock::now();
    for (size_t frame = 0; frame < frames; frame += hostBlock)
        process (data.data() + frame * channels, std::min ((size_t) hostBlock, frames - frame));
    return std::chrono::duration<double> (Clock::now() - start).count();
}

struct Ebur128Deleter
{
    // ebur128_destroy takes the address of the pointer, so it is given a local copy of it.
    void operator() (ebur128_state* state) const { ebur128_destroy (&state); }
};

std::unique_ptr<ebur128_state, Ebur128Deleter> makeReference()
{
    const int mode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK;
    return std::unique_ptr<ebur128_state, Ebur128Deleter> (ebur128_init (channels, sampleRate, mode));
}

void BM_LoudnessMeter (benchmark::State& state)
{
    // This builds the static input before the loop, so the first iteration's time does not include
    // generating it.
    input();
    for (auto _ : state)
    {
        // A new meter each iteration starts its integrated and range history empty, as the
        // reference does at 283.
        LoudnessMeter meter (sampleRate, channels);
        state.SetIterationTime (secondsToMeasure ([&] (const float* d, size_t n) { meter.process (d, n); }));
        benchmark::DoNotOptimize (meter.integratedLufs.load());
    }
    // Each iteration counts 480000 frames as items.
    state.SetItemsProcessed (state.iterations() * (int64_t) sampleRate * seconds);
}
BENCHMARK (BM_LoudnessMeter)->UseManualTime()->Unit (benchmark::kMillisecond);

void BM_Ebur128 (benchmark::State& state)
{
    input();
    for (auto _ : state)
    {
        auto reference = makeReference();
        state.SetIterationTime (secondsToMeasure ([&] (const float* d, size_t n) { ebur128_add_frames_float (reference.get(), d, n); }));
        double integrated = 0.0;
        // The integrated result is read after timing ends and kept alive, so the measured span
        // holds only the feeding.
        ebur128_loudness_global (reference.get(), &integrated);
        benchmark::DoNotOptimize (integrated);
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) sampleRate * seconds);
}
BENCHMARK (BM_Ebur128)->UseManualTime()->Unit (benchmark::kMillisecond);

/** Both meters in every iteration; the counter is how many times faster ours is. */
void BM_LoudnessMeterSpeedUpOverEbur128 (benchmark::State& state)
{
    input();
    double ours = 0.0;
    double reference = 0.0;

    for (auto _ : state)
    {
        LoudnessMeter meter (sampleRate, channels);
        auto ref = makeReference();
        const double oursNow = secondsToMeasure ([&] (const float* d, size_t n) { meter.process (d, n); });
        // Both meters run in the same iteration on the same data, with ours first.
        const double referenceNow = secondsToMeasure ([&] (const float* d, size_t n) { ebur128_add_frames_float (ref.get(), d, n); });
        ours += oursNow;
        reference += referenceNow;
        state.SetIterationTime (oursNow + referenceNow);
    }

    // The speedup is reference time over ours. For example, 0.20 s against 0.05 s gives 4.
    state.counters["speedup"] = reference / ours;
    // This divides by iterations × 10 s of audio, giving ms of wall time per second of audio.
    state.counters["ours_ms_per_s"] = 1000.0 * ours / ((double) state.iterations() * seconds);
    state.counters["ebur128_ms_per_s"] = 1000.0 * reference / ((double) state.iterations() * seconds);
}
BENCHMARK (BM_LoudnessMeterSpeedUpOverEbur128)->UseManualTime()->Iterations (5);
} // namespace
