// CPU cost of the transmitter pipeline's encoder thread against libopus alone.
//
// Counters, per second of stereo 48 kHz audio:
//   raw_ms       CPU ms of opus_encode_float alone on the same blocks, at the same pace
//   pipeline_ms  CPU ms of the pipeline's encoder thread (wait, ring read, encode, header, send)
//   ratio        pipeline_ms / raw_ms
// The reported time of each iteration is the encoder thread's CPU time (manual time).
// "Burst" pushes the audio as fast as the ring takes it; "Paced" pushes 240 frames every
// 5 ms as the audio pump does, so the thread also pays for its wake-ups.
#include "stream/AudioRingBuffer.h"
#include "codec/OpusEncoder.h"
#include "codec/PcmEncoder.h"
#include "stream/TransmitterPipeline.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <random>
#include <thread>

namespace
{
constexpr int sampleRate = 48000;
constexpr int channels = 2;
constexpr int frameSize = 960;

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double> (ts.tv_sec) + static_cast<double> (ts.tv_nsec) * 1e-9;
}

// Two tones over soft noise: enough content that Opus spends its bits.
std::vector<float> makeAudio (int seconds)
{
    const std::size_t frames = static_cast<std::size_t> (seconds * sampleRate);
    std::vector<float> audio (frames * channels);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    for (std::size_t f = 0; f < frames; ++f)
    {
        const double t = static_cast<double> (f) / sampleRate;
        audio[f * 2] = 0.4f * static_cast<float> (std::sin (2 * M_PI * 220.0 * t)) + noise (random);
        audio[f * 2 + 1] = 0.4f * static_cast<float> (std::sin (2 * M_PI * 330.0 * t + std::sin (3 * t))) + noise (random);
    }
    return audio;
}

const std::vector<float>& audioSeconds (int seconds)
{
    static const auto two = makeAudio (2);
    static const auto five = makeAudio (5);
    return seconds == 2 ? two : five;
}

// CPU seconds of libopus alone encoding every whole block of audio. Paced, it encodes one
// block per 20 ms and sleeps in between, as a live stream does, and counts only the encode
// calls: sporadic work runs on colder caches, so the pipeline is compared like with like.
double rawOpusCpu (const std::vector<float>& audio, int bitrate, bool paced)
{
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create (sampleRate, channels, OPUS_APPLICATION_AUDIO, &error);
    opus_encoder_ctl (encoder, OPUS_SET_BITRATE (bitrate));
    std::vector<unsigned char> packet (4000);

    const std::size_t blocks = audio.size() / (frameSize * channels);
    double cpu = 0.0;
    for (std::size_t b = 0; b < blocks; ++b)
    {
        if (paced)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        const double start = threadCpuSeconds();
        const int n = opus_encode_float (encoder, audio.data() + b * frameSize * channels, frameSize,
                                         packet.data(), 4000);
        benchmark::DoNotOptimize (n);
        cpu += threadCpuSeconds() - start;
    }
    opus_encoder_destroy (encoder);
    return cpu;
}

// Counts packets; the send that completes the stream reads the encoder thread's CPU clock.
class CpuStampTransport : public tonwick::IDataChannelTransport
{
public:
    explicit CpuStampTransport (std::size_t expectedPackets) : expected (expectedPackets) {}

    bool send (const std::uint8_t* data, std::size_t size) override
    {
        benchmark::DoNotOptimize (data[size - 1]);
        if (++count == expected)
        {
            encoderCpu = threadCpuSeconds();
            done = true;
        }
        return true;
    }

    std::atomic<bool> done { false };
    double encoderCpu = 0.0; // published by done

private:
    std::size_t expected;
    std::size_t count = 0;
};

// CPU seconds of a pipeline's encoder thread from its start to its last packet; negative
// when the packets did not all arrive within 30 s.
double pipelineCpu (const std::vector<float>& audio, std::unique_ptr<tonwick::IEncoder> encoder,
                    tonwick::CodecKind codec, int bitrate, bool paced)
{
    const std::size_t frames = audio.size() / channels;
    auto transport = std::make_shared<CpuStampTransport> (frames / frameSize);
    tonwick::TransmitterPipeline pipeline (transport, std::move (encoder),
                                           { sampleRate, channels, frameSize, codec, bitrate });
    pipeline.start();

    const std::size_t chunk = paced ? 240 : 4096;
    for (std::size_t done = 0; done < frames;)
    {
        done += pipeline.push (audio.data() + done * channels, std::min (chunk, frames - done), channels);
        if (paced)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        else if (done < frames)
            std::this_thread::sleep_for (std::chrono::microseconds (100)); // spinning would slow a sibling core
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! transport->done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    pipeline.stop();
    return transport->done ? transport->encoderCpu : -1.0;
}

void report (benchmark::State& state, double audioSecondsTotal, double rawTotal, double pipelineTotal)
{
    state.counters["pipeline_ms"] = 1000.0 * pipelineTotal / audioSecondsTotal;
    if (rawTotal > 0)
    {
        state.counters["raw_ms"] = 1000.0 * rawTotal / audioSecondsTotal;
        state.counters["ratio"] = pipelineTotal / rawTotal;
    }
}

// Opus runs are measured against libopus alone on the same blocks; PCM has no such reference.
void measurePipeline (benchmark::State& state, tonwick::CodecKind codec, bool paced)
{
    const bool opus = codec == tonwick::CodecKind::opus;
    const int bitrate = opus ? static_cast<int> (state.range (0)) : 0;
    const auto& audio = audioSeconds (paced ? 2 : 5);
    double raw = 0, piped = 0, seconds = 0;
    for (auto _ : state)
    {
        if (opus)
            raw += rawOpusCpu (audio, bitrate, paced);
        auto encoder = opus ? tonwick::createOpusEncoder (sampleRate, channels, bitrate, frameSize)
                            : tonwick::createPcmEncoder();
        const double cpu = pipelineCpu (audio, std::move (encoder), codec, bitrate, paced);
        if (cpu < 0)
        {
            state.SkipWithError ("the pipeline did not send every packet");
            return;
        }
        piped += cpu;
        seconds += static_cast<double> (audio.size() / channels) / sampleRate;
        state.SetIterationTime (cpu);
    }
    report (state, seconds, raw, piped);
}

void BM_OpusBurst (benchmark::State& state) { measurePipeline (state, tonwick::CodecKind::opus, false); }
void BM_OpusPaced (benchmark::State& state) { measurePipeline (state, tonwick::CodecKind::opus, true); }
void BM_PcmBurst (benchmark::State& state) { measurePipeline (state, tonwick::CodecKind::pcm, false); }
void BM_PcmPaced (benchmark::State& state) { measurePipeline (state, tonwick::CodecKind::pcm, true); }

// The pump's side: one 5 ms pass of stereo frames in and one block's worth out of the ring.
void BM_RingWriteRead (benchmark::State& state)
{
    tonwick::AudioRingBuffer ring (channels, frameSize);
    const auto& audio = audioSeconds (2);
    std::vector<float> block (240 * channels);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (ring.write (audio.data(), 240));
        benchmark::DoNotOptimize (ring.read (block.data(), 240));
    }
}
} // namespace

BENCHMARK (BM_OpusBurst)->Arg (256000)->Arg (128000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);
BENCHMARK (BM_OpusPaced)->Arg (256000)->Arg (128000)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_PcmBurst)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);
BENCHMARK (BM_PcmPaced)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_RingWriteRead);
