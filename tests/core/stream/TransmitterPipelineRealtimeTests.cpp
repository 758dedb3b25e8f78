// The pump's push must neither allocate nor lock.
#include "codec/OpusEncoder.h"
#include "RealtimeGuard.h"
#include "RecordingTransport.h"
#include "stream/TransmitterPipeline.h"

#include <gtest/gtest.h>

#include <thread>

using tonwick::CodecKind;
using tonwick::TransmitterPipeline;

TEST (TransmitterPipelineRealtime, PushNeitherAllocatesNorLocks)
{
    const tonwick::StreamConfig config { 48000, 2, 960, CodecKind::opus, 128000 };
    const std::vector<float> audio (4096 * 2, 0.25f);

    // Running: every push wakes the encoder thread, which encodes and sends meanwhile.
    auto transport = std::make_shared<tonwick::test::RecordingTransport>();
    TransmitterPipeline running (transport, tonwick::createOpusEncoder (48000, 2, 128000, 960), config);
    running.start();

    // Not running: the ring fills up, so the full-ring path is covered too.
    TransmitterPipeline stopped (nullptr, tonwick::createOpusEncoder (48000, 2, 128000, 960), config);

    std::size_t taken = 0;
    {
        tonwick::test::RealtimeGuard guard;
        for (int pass = 0; pass < 30; ++pass)
        {
            taken += running.push (audio.data(), 240, 2);
            stopped.push (audio.data(), 4096, 2);
            stopped.push (audio.data(), 0, 2);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        EXPECT_EQ (guard.allocations(), 0u);
        EXPECT_EQ (guard.locks(), 0u);
    }

    EXPECT_EQ (taken, 30u * 240) << "fits the ring even if the encoder thread never ran";
    EXPECT_EQ (transport->waitFor (7).size(), 7u) << "the encoder thread was really running";
    running.stop();
}
