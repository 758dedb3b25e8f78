// The pump thread pushes while the encoder thread drains, encodes and sends.
#include "codec/PcmEncoder.h"
#include "PayloadDecoder.h"
#include "PipelineTestSupport.h"
#include "RecordingTransport.h"
#include "stream/TransmitterPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace std::chrono_literals;
using tonwick::CodecKind;
using tonwick::TransmitterPipeline;

namespace
{
// Sample s of the stream: exact in 32-bit float and inside [-1, 1], so PCM carries it unchanged.
float sampleValue (std::size_t s)
{
    return static_cast<float> (s % (1u << 22)) / static_cast<float> (1u << 22);
}
} // namespace

TEST (TransmitterPipelineConcurrency, EveryPushedFrameArrivesInOrderUnchanged)
{
    // 3 channels at 8000 Hz: blocks of 160 frames, a ring of 2048, so it wraps many times.
    const tonwick::StreamConfig config { 8000, 3, 160, CodecKind::pcm, 0 };
    const std::size_t blocks = 400;
    const std::size_t totalFrames = blocks * 160;

    std::vector<float> audio (totalFrames * 3);
    for (std::size_t s = 0; s < audio.size(); ++s)
        audio[s] = sampleValue (s);

    auto transport = std::make_shared<tonwick::test::RecordingTransport>();
    TransmitterPipeline pipeline (transport, tonwick::createPcmEncoder(), config);
    pipeline.start();

    std::size_t pushed = 0;
    std::thread producer ([&]
    {
        // Chunks of uneven sizes, like pump passes of varying length.
        std::mt19937 random (1234);
        std::uniform_int_distribution<std::size_t> chunk (1, 700);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (pushed < totalFrames && std::chrono::steady_clock::now() < deadline)
        {
            const auto n = std::min (chunk (random), totalFrames - pushed);
            pushed += pipeline.push (audio.data() + pushed * 3, n, 3);
            if (random() % 4 == 0)
                std::this_thread::yield();
        }
    });
    producer.join();
    ASSERT_EQ (pushed, totalFrames);

    const auto packets = transport->waitFor (blocks);
    pipeline.stop();
    ASSERT_EQ (packets.size(), blocks);

    std::vector<float> heard;
    for (std::size_t i = 0; i < packets.size(); ++i)
    {
        ASSERT_EQ (packets[i].sequence, i);
        const auto pcm = tonwick::test::decodePcmPayload (packets[i].payload.data(), packets[i].payload.size());
        heard.insert (heard.end(), pcm.begin(), pcm.end());
    }
    EXPECT_TRUE (heard == audio);
}

TEST (TransmitterPipelineConcurrency, StopWhilePushingAndDestroyWhileWaiting)
{
    const tonwick::StreamConfig config { 8000, 2, 160, CodecKind::pcm, 0 };
    const std::vector<float> audio (500 * 2, 0.5f);

    for (int round = 0; round < 20; ++round)
    {
        auto transport = std::make_shared<tonwick::test::RecordingTransport>();
        auto pipeline = std::make_shared<TransmitterPipeline> (transport, tonwick::createPcmEncoder(), config);
        pipeline->start();

        std::atomic<bool> pushing { true };
        std::thread producer ([&, p = pipeline]
        {
            for (int i = 0; i < 100000 && pushing; ++i)
                p->push (audio.data(), 1 + static_cast<std::size_t> (i % 500), 2);
        });

        std::this_thread::sleep_for (std::chrono::milliseconds (round % 5));
        pipeline->stop(); // the producer may still push: frames just stay in the ring
        pushing = false;
        producer.join();
        pipeline.reset();
    }

    // Destroyed while the encoder thread is waiting for a block that never completes.
    auto transport = std::make_shared<tonwick::test::RecordingTransport>();
    TransmitterPipeline pipeline (transport, tonwick::createPcmEncoder(), config);
    pipeline.start();
    pipeline.push (audio.data(), 100, 2);
    std::this_thread::sleep_for (15ms);
}
