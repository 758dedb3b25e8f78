// The pump between the capture FIFO and a stream's pipeline, with a real processor, a real
// pipeline and PCM encoder, and a transport that records what it is given.
#include "AudioPump.h"
#include "EngineTestSupport.h"
#include "PayloadDecoder.h"
#include "codec/PcmEncoder.h"
#include "RecordingTransport.h"
#include "ToneSignals.h"

#include <gtest/gtest.h>

using tonwick::test::processBlockOf;

namespace
{
// One stream's path: a processor prepared at the host rate and channel count, a PCM pipeline over
// a recording transport at the stream's format, and a pump from one to the other. Members start in
// declaration order, so transport and config exist before the pipeline and pump are built from
// them.
struct PumpRig
{
    PumpRig (double hostRate, int hostChannels, int streamRate, int streamChannels)
        : processor (tonwick::test::makePreparedProcessor (hostRate, hostChannels)),
          config { streamRate, streamChannels, streamRate / 50, tonwick::CodecKind::pcm, 128000 },
          pipeline (transport, tonwick::createPcmEncoder(), config),
          pump ((int) hostRate, config)
    {
        // The processor captures into its FIFO only while streaming, so without this every pass
        // reads nothing.
        tonwick::test::setStreaming (*processor, true);
        pipeline.start();
    }

    /** Every sample the pipeline sent, interleaved with the stream's channel count. */
    std::vector<float> sent (size_t packets)
    {
        std::vector<float> all;
        for (const auto& packet : transport->waitFor (packets))
        {
            const auto samples = tonwick::test::decodePcmPayload (packet.payload.data(), packet.payload.size());
            all.insert (all.end(), samples.begin(), samples.end());
        }
        return all;
    }

    std::unique_ptr<TonwickProcessor> processor;
    std::shared_ptr<tonwick::test::RecordingTransport> transport = std::make_shared<tonwick::test::RecordingTransport>();
    tonwick::StreamConfig config;
    tonwick::TransmitterPipeline pipeline;
    AudioPump pump;
};

// Channel adds 0.1 per step and frame 1e-5 per step: channel 1, frame 3 gives 0.20003, so a
// swapped channel or frame shows.
float stamp (int channel, int frame) { return (float) (channel + 1) * 0.1f + (float) frame * 1.0e-5f; }
} // namespace

TEST (AudioPump, WithoutResamplingPushesEveryFrameUnchanged)
{
    PumpRig rig (48000.0, 2, 48000, 2);
    EXPECT_FALSE (rig.pump.resampling);
    EXPECT_EQ (rig.pump.resampleRatio, 1.0);

    // 1920 frames at equal rates are exactly two 960-frame packets, hence sent (2) and 3840
    // samples.
    processBlockOf (*rig.processor, 2, 1920, stamp);
    const auto result = rig.pump.pass (*rig.processor, rig.pipeline);
    EXPECT_EQ (result.framesRead, 1920);
    EXPECT_EQ (result.framesPushed, 1920);

    const auto samples = rig.sent (2);
    ASSERT_EQ (samples.size(), 1920u * 2);
    for (int f = 0; f < 1920; ++f)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (samples[(size_t) (f * 2 + ch)], stamp (ch, f));
}

TEST (AudioPump, ConvertedStreamKeepsPaceWithRealTime)
{
    // A pass takes whatever the FIFO holds; the stream must get hostFrames / ratio frames in
    // all, or listeners slowly run dry.
    const struct { double hostRate; double ratio; int passFrames; } cases[] = {
        { 44100.0, 0.91875, 220 },
        { 44100.0, 0.91875, 221 },
        { 96000.0, 2.0, 480 },
        { 96000.0, 2.0, 1 },
        { 192000.0, 4.0, 963 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.hostRate) + " Hz in passes of " + juce::String (c.passFrames));
        PumpRig rig (c.hostRate, 2, 48000, 2);
        EXPECT_TRUE (rig.pump.resampling);
        // The ratio is host rate over stream rate: 44100 / 48000 = 0.91875, 96000 / 48000 = 2,
        // 192000 / 48000 = 4.
        EXPECT_DOUBLE_EQ (rig.pump.resampleRatio, c.ratio);

        long read = 0, pushed = 0;
        // About one second of host audio; pass sizes such as 221 and 963 are no multiple of the
        // ratio, so a fractional position must carry over from pass to pass.
        while (read + c.passFrames <= (long) c.hostRate)
        {
            processBlockOf (*rig.processor, 2, c.passFrames, [] (int, int) { return 0.25f; });
            const auto result = rig.pump.pass (*rig.processor, rig.pipeline);
            ASSERT_EQ (result.framesRead, c.passFrames);
            // A single pass may not run ahead: 220 frames at 0.91875 give 239.45, so at most 241
            // frames.
            EXPECT_LE (result.framesPushed, (int) (c.passFrames / c.ratio) + 2);
            read += result.framesRead;
            pushed += result.framesPushed;
        }
        // Over the whole second the total must match; at 192 kHz the tolerance is 2 * 4 + 3 = 11
        // frames.
        EXPECT_NEAR ((double) pushed, (double) read / c.ratio, 2.0 * c.ratio + 3.0);
    }
}

TEST (AudioPump, ConvertedToneKeepsItsFrequencyAndLevel)
{
    PumpRig rig (44100.0, 1, 48000, 1);
    const auto tone = tonwick::test::makeTones (44100, { 1000.0 }, 44100, 0.5f);

    // Passes of 5 ms, as the pump thread makes them, never faster than the pipeline sends.
    long pushed = 0;
    // 220 frames at 44.1 kHz is 5 ms; 200 passes cover 44000 frames.
    for (int start = 0; start + 220 <= 44100; start += 220)
    {
        processBlockOf (*rig.processor, 1, 220, [&] (int, int i) { return tone[(size_t) (start + i)]; });
        pushed += rig.pump.pass (*rig.processor, rig.pipeline).framesPushed;
        // Waiting for every whole packet pushed so far keeps the passes from outrunning the
        // pipeline.
        rig.transport->waitFor ((size_t) (pushed / 960));
    }

    // 44000 host frames give about 47891 stream frames, more than the 45 packets waited for here.
    const auto received = rig.sent (45);
    ASSERT_GE (received.size(), 45u * 960);
    // The first packet is skipped so the converter's start-up does not count, leaving 44 packets.
    const std::vector<float> settled (received.begin() + 960, received.begin() + 45 * 960);
    EXPECT_NEAR (tonwick::test::toneAmplitude (settled, 1, 0, 1000.0, 48000), 0.5, 0.01);
    // About 918.75 Hz is where the tone would sound if the samples went out without conversion.
    EXPECT_LT (tonwick::test::toneAmplitude (settled, 1, 0, 1000.0 * 44100.0 / 48000.0, 48000), 0.05)
        << "the tone came out at the wrong pitch";
}

TEST (AudioPump, TakesABacklogInPassesOfAtMost4096Frames)
{
    PumpRig rig (48000.0, 2, 48000, 2);
    for (int block = 0; block < 20; ++block)
        processBlockOf (*rig.processor, 2, 500, [] (int, int) { return 0.1f; });

    // 20 blocks of 500 are 10000 frames, within the 15360-frame FIFO at 48 kHz: 4096 + 4096 +
    // 1808, then nothing.
    EXPECT_EQ (rig.pump.pass (*rig.processor, rig.pipeline).framesRead, 4096);
    EXPECT_EQ (rig.pump.pass (*rig.processor, rig.pipeline).framesRead, 4096);
    EXPECT_EQ (rig.pump.pass (*rig.processor, rig.pipeline).framesRead, 1808);
    EXPECT_EQ (rig.pump.pass (*rig.processor, rig.pipeline).framesRead, 0);
}

TEST (AudioPump, KeepsTheStreamsChannelsWhenTheHostChangesLayout)
{
    PumpRig rig (48000.0, 2, 48000, 2);

    const auto reprepare = [&] (int channels)
    {
        juce::AudioProcessor::BusesLayout layout;
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::discreteChannels (channels);
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (rig.processor->setBusesLayout (layout));
        // Same rate as before, so only the host's channel count changes while the pump keeps the
        // stream's two.
        rig.processor->prepareToPlay (48000.0, 512);
    };

    reprepare (6);
    processBlockOf (*rig.processor, 6, 960, stamp);
    EXPECT_EQ (rig.pump.pass (*rig.processor, rig.pipeline).framesPushed, 960);

    reprepare (1);
    processBlockOf (*rig.processor, 1, 960, stamp);
    EXPECT_EQ (rig.pump.pass (*rig.processor, rig.pipeline).framesPushed, 960);

    const auto samples = rig.sent (2);
    ASSERT_EQ (samples.size(), 2u * 960 * 2);
    for (int f = 0; f < 960; ++f)
    {
        // The second pass's samples start at index 960 * 2; the six-channel pass keeps its first
        // two channels, and the mono pass fills channel 1 with zeros.
        EXPECT_EQ (samples[(size_t) (f * 2)], stamp (0, f)) << "six channels: first kept";
        EXPECT_EQ (samples[(size_t) (f * 2 + 1)], stamp (1, f)) << "six channels: second kept";
        EXPECT_EQ (samples[(size_t) ((960 + f) * 2)], stamp (0, f)) << "mono: its channel kept";
        EXPECT_EQ (samples[(size_t) ((960 + f) * 2 + 1)], 0.0f) << "mono: the missing channel is silent";
    }
}
