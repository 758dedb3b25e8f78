/*
 * Builds each TransmitterPipeline from a transport, an encoder and a StreamConfig, then runs it
 * through start(), push of interleaved float frames, a wait on the transport for a packet count,
 * and stop(). The transport is a RecordingTransport that keeps the parsed packets, or null. The
 * encoder is a real Opus or PCM one, or a ScriptedEncoder whose lambda is told the call number and
 * returns that block's payloads. The checks cover header fields, sequence and timestamp numbering,
 * fragment flags, round trips back to the input, how much a push takes, and what goes to stderr
 * when encoding or sending fails.
 */
#include "codec/OpusEncoder.h"
#include "PayloadDecoder.h"
#include "codec/PcmEncoder.h"
#include "PipelineTestSupport.h"
#include "RecordingTransport.h"
#include "ToneSignals.h"
#include "stream/TransmitterPipeline.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

using namespace std::chrono_literals;
using tonwick::CodecKind;
using tonwick::StreamConfig;
using tonwick::TransmitterPipeline;
using tonwick::test::AudioPacket;
using tonwick::test::RecordingTransport;
using tonwick::test::ScriptedEncoder;

namespace
{
// Blocks are always 20 ms (sampleRate / 50): 48000 gives 960 frames, 8000 gives 160, 192000 gives
// 3840.
StreamConfig configFor (int sampleRate, int channels, CodecKind codec, int bitrate = 128000)
{
    return { sampleRate, channels, sampleRate / 50, codec, bitrate };
}

// Each sample is its index (modulo 1000000) times scale, so neighbouring samples differ and the
// exact comparisons of decoded PCM catch any dropped, repeated or reordered sample.
std::vector<float> rampFrames (std::size_t frames, int channels, float scale)
{
    std::vector<float> out (frames * static_cast<std::size_t> (channels));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float> (i % 1000000) * scale;
    return out;
}

// An encoder giving one one-byte payload per block.
std::unique_ptr<tonwick::IEncoder> tinyEncoder()
{
    // Every call returns the same single payload, so each block becomes exactly one packet.
    return std::make_unique<ScriptedEncoder> ([] (int) { return std::vector<std::vector<std::uint8_t>> { { 0x5A } }; });
}

// The timestamp is derived from the sequence, not counted separately, and both use uint32
// arithmetic. Example: first 0 and frameSize 960 make packet 3 carry sequence 3 and timestamp
// 2880.
void expectNumbering (const std::vector<AudioPacket>& packets, std::uint32_t firstSequence, int frameSize)
{
    for (std::size_t i = 0; i < packets.size(); ++i)
    {
        const std::uint32_t sequence = firstSequence + static_cast<std::uint32_t> (i);
        EXPECT_EQ (packets[i].sequence, sequence) << "packet " << i;
        EXPECT_EQ (packets[i].timestamp, sequence * static_cast<std::uint32_t> (frameSize)) << "packet " << i;
    }
}
} // namespace

// Puts a 440 Hz tone on the left channel and a 1250 Hz tone on the right, streams 25 Opus blocks,
// decodes them, and checks that each channel carries only its own tone.
TEST (TransmitterPipeline, StreamsOpusStereoPacketsThatDecodeToTheInput)
{
    const auto config = configFor (48000, 2, CodecKind::opus);
    auto transport = std::make_shared<RecordingTransport>();
    auto pipeline = std::make_shared<TransmitterPipeline> (
        transport, tonwick::createOpusEncoder (48000, 2, 128000, 960), config);
    pipeline->start();

    const std::vector<double> tones { 440.0, 1250.0 };
    const auto audio = tonwick::test::makeTones (48000, tones, 25 * 960);
    // pushAll returns the number of frames taken; here 240-frame pushes must take all 24000
    // frames.
    ASSERT_EQ (tonwick::test::pushAll (*pipeline, audio.data(), 25 * 960, 2, 240), 25u * 960);

    const auto packets = transport->waitFor (25);
    pipeline->stop();
    ASSERT_EQ (packets.size(), 25u);
    expectNumbering (packets, 0, 960);

    tonwick::test::AudioPacketDecoder decoder;
    std::vector<float> decoded;
    for (std::size_t i = 0; i < packets.size(); ++i)
    {
        const auto& p = packets[i];
        // These header values are the same for every packet of a stereo 48 kHz Opus stream; an
        // unfragmented packet has flags 0.
        EXPECT_EQ (p.version, 1);
        EXPECT_EQ (p.fragmentFlags, 0x00);
        EXPECT_EQ (p.codec, 1);
        EXPECT_EQ (p.channels, 2);
        EXPECT_EQ (p.fixedWord, 0x0020);
        EXPECT_EQ (p.sampleRate, 48000u);
        const auto pcm = decoder.decode (p);
        ASSERT_EQ (pcm.size(), 960u * 2);
        // Only blocks from the sixth onward go into the tone measurement; the first five are
        // decoded but not measured.
        if (i >= 5)
            decoded.insert (decoded.end(), pcm.begin(), pcm.end());
    }
    for (int c = 0; c < 2; ++c)
    {
        // Above 0.3 for the channel's own tone and below 0.02 for the other channel's tone, so
        // swapped or mixed channels fail.
        EXPECT_GT (tonwick::test::toneAmplitude (decoded, 2, c, tones[static_cast<std::size_t> (c)], 48000), 0.3);
        EXPECT_LT (tonwick::test::toneAmplitude (decoded, 2, c, tones[static_cast<std::size_t> (1 - c)], 48000), 0.02);
    }
}

TEST (TransmitterPipeline, PcmBlocksGoOutAsFlaggedConsecutiveFragments)
{
    struct Case { int sampleRate; int channels; std::vector<std::uint8_t> flags; std::array<std::uint8_t, 4> rateBytes; };
    // For each case, flags lists the fragment flags of one block in order, so its length is the
    // number of packets per block. rateBytes are the four bytes expected at offset 6 of the first
    // raw packet.
    const Case cases[] = {
        { 192000, 12, { 0x0C, 0x04, 0x00 }, { 0x00, 0x02, 0xEE, 0x00 } },
        { 96000, 9, { 0x0C, 0x00 }, { 0x00, 0x01, 0x77, 0x00 } },
        { 44100, 1, { 0x00 }, { 0x00, 0x00, 0xAC, 0x44 } },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (std::to_string (k.sampleRate) + " Hz, " + std::to_string (k.channels) + " channels");
        const auto config = configFor (k.sampleRate, k.channels, CodecKind::pcm);
        // Two blocks, for example 2 × 3840 = 7680 frames at 192000 Hz.
        const auto frames = static_cast<std::size_t> (config.frameSize) * 2;
        const auto audio = rampFrames (frames, k.channels, 1.0f / 1048576.0f);

        auto transport = std::make_shared<RecordingTransport>();
        TransmitterPipeline pipeline (transport, tonwick::createPcmEncoder(), config);
        pipeline.start();
        // The chunk size equals the whole length, so both blocks arrive in a single push.
        ASSERT_EQ (tonwick::test::pushAll (pipeline, audio.data(), frames, k.channels, frames), frames);

        // Two blocks times the fragments per block: 6 packets at 192000 Hz with 12 channels, 2 at
        // 44100 Hz mono.
        const auto expectedPackets = 2 * k.flags.size();
        const auto packets = transport->waitFor (expectedPackets);
        pipeline.stop();
        ASSERT_EQ (packets.size(), expectedPackets);
        // Each fragment takes its own sequence number, and the timestamp steps by frameSize per
        // packet, not per block.
        expectNumbering (packets, 0, config.frameSize);

        std::vector<float> joined;
        for (std::size_t i = 0; i < packets.size(); ++i)
        {
            // i % flags.size() restarts the flag pattern at each block's first fragment.
            EXPECT_EQ (packets[i].fragmentFlags, k.flags[i % k.flags.size()]) << "packet " << i;
            EXPECT_EQ (packets[i].codec, 0);
            EXPECT_EQ (packets[i].channels, k.channels);
            const auto pcm = tonwick::test::decodePcmPayload (packets[i].payload.data(), packets[i].payload.size());
            joined.insert (joined.end(), pcm.begin(), pcm.end());
        }
        // Joining the payloads in sequence order must give back the input exactly.
        EXPECT_EQ (joined, audio);

        const auto raw = transport->rawPackets();
        EXPECT_TRUE (std::equal (k.rateBytes.begin(), k.rateBytes.end(), raw.front().begin() + 6));
    }
}

TEST (TransmitterPipeline, EmptyPayloadsAreSkippedButCountForFragmentPosition)
{
    auto transport = std::make_shared<RecordingTransport>();
    auto encoder = std::make_unique<ScriptedEncoder> ([] (int)
    {
        // Each call yields four payloads, two of them empty. 320 mono frames at 8000 Hz make two
        // calls, so four packets in total.
        return std::vector<std::vector<std::uint8_t>> { {}, { 0xAA }, {}, { 0xBB, 0xCC } };
    });
    TransmitterPipeline pipeline (transport, std::move (encoder), configFor (8000, 1, CodecKind::pcm));
    pipeline.start();

    const std::vector<float> audio (320, 0.0f);
    ASSERT_EQ (pipeline.push (audio.data(), 320, 1), 320u);
    const auto packets = transport->waitFor (4);
    pipeline.stop();

    ASSERT_EQ (packets.size(), 4u);
    // The empty payloads take no sequence number: the four sent packets still number 0 to 3
    // without gaps.
    expectNumbering (packets, 0, 160);
    // The flags still reflect each payload's position among the encoder's four payloads, empty
    // ones included, so the sent packets alternate 0x04 and 0x00.
    const std::uint8_t flags[] = { 0x04, 0x00, 0x04, 0x00 };
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (packets[i].fragmentFlags, flags[i]) << i;
        const auto expected = i % 2 == 0 ? std::vector<std::uint8_t> { 0xAA } : std::vector<std::uint8_t> { 0xBB, 0xCC };
        EXPECT_EQ (packets[i].payload, expected);
    }
}

TEST (TransmitterPipeline, SequenceAndTimestampWrapModulo2To32)
{
    // The fourth constructor argument is the first sequence number. One start value crosses 2^31
    // and the other crosses 2^32.
    for (const std::uint32_t first : { 0x7FFFFFFEu, 0xFFFFFFFEu })
    {
        SCOPED_TRACE (first);
        auto transport = std::make_shared<RecordingTransport>();
        TransmitterPipeline pipeline (transport, tinyEncoder(), configFor (48000, 2, CodecKind::opus), first);
        pipeline.start();
        const std::vector<float> audio (4 * 960 * 2, 0.0f);
        ASSERT_EQ (pipeline.push (audio.data(), 4 * 960, 2), 4u * 960);
        const auto packets = transport->waitFor (4);
        pipeline.stop();

        ASSERT_EQ (packets.size(), 4u);
        expectNumbering (packets, first, 960); // unsigned arithmetic: wraps like the stream does
        if (first == 0xFFFFFFFEu)
        {
            EXPECT_EQ (packets[2].sequence, 0u);
            EXPECT_EQ (packets[2].timestamp, 0u);
            // Packet 1 has sequence 0xFFFFFFFF, and 0xFFFFFFFF × 960 mod 2^32 = 2^32 − 960 =
            // 0xFFFFFC40. Packet 2 wraps to sequence 0 with timestamp 0.
            EXPECT_EQ (packets[1].timestamp, 0xFFFFFC40u);
        }
    }
}

// A stereo block at 8000 Hz is 160 frames. 159 frames must produce nothing, one more frame must
// produce exactly one packet, and nothing may follow it.
TEST (TransmitterPipeline, EncodesOnlyWholeBlocks)
{
    auto transport = std::make_shared<RecordingTransport>();
    TransmitterPipeline pipeline (transport, tinyEncoder(), configFor (8000, 2, CodecKind::pcm));
    pipeline.start();

    const std::vector<float> audio (160 * 2, 0.0f);
    ASSERT_EQ (pipeline.push (audio.data(), 159, 2), 159u);
    std::this_thread::sleep_for (50ms); // several 10 ms wake-ups
    EXPECT_EQ (transport->count(), 0u);

    ASSERT_EQ (pipeline.push (audio.data(), 1, 2), 1u);
    EXPECT_EQ (transport->waitFor (1).size(), 1u);
    std::this_thread::sleep_for (30ms);
    EXPECT_EQ (transport->count(), 1u);
}

TEST (TransmitterPipeline, PushTakesWhatFitsAndDropsTheNewestFrames)
{
    // Mono PCM at 8000 Hz: blocks of 160 frames, a ring of 2048.
    auto transport = std::make_shared<RecordingTransport>();
    TransmitterPipeline pipeline (transport, tonwick::createPcmEncoder(), configFor (8000, 1, CodecKind::pcm));
    const auto audio = rampFrames (3000, 1, 1.0f / 4096.0f);

    // A push of zero frames, or with a channel count other than the stream's, takes nothing.
    EXPECT_EQ (pipeline.push (audio.data(), 0, 1), 0u);
    EXPECT_EQ (pipeline.push (audio.data(), 10, 2), 0u) << "a channel count that is not the stream's";
    // The pipeline is not started, so nothing drains the ring: 2048 of the 2100 frames are taken
    // and the last 52 are dropped.
    EXPECT_EQ (pipeline.push (audio.data(), 2100, 1), 2048u);
    EXPECT_EQ (pipeline.push (audio.data() + 2048, 1, 1), 0u) << "full";

    // Starting now encodes 2048 / 160 = 12 whole blocks (1920 frames) from what the ring already
    // holds.
    pipeline.start();
    const auto packets = transport->waitFor (12);
    ASSERT_EQ (packets.size(), 12u);
    std::vector<float> heard;
    for (const auto& p : packets)
    {
        const auto pcm = tonwick::test::decodePcmPayload (p.payload.data(), p.payload.size());
        heard.insert (heard.end(), pcm.begin(), pcm.end());
    }
    EXPECT_TRUE (std::equal (heard.begin(), heard.end(), audio.begin())) << "the oldest 12 blocks, in order";

    // 128 frames are still buffered; 32 more complete the next block.
    EXPECT_EQ (pipeline.push (audio.data() + 2048, 32, 1), 32u);
    const auto more = transport->waitFor (13);
    ASSERT_EQ (more.size(), 13u);
    const auto last = tonwick::test::decodePcmPayload (more[12].payload.data(), more[12].payload.size());
    // The 13th block is ramp samples 1920 to 2079: the 128 buffered samples (1920 to 2047)
    // followed by the 32 just pushed from offset 2048.
    EXPECT_TRUE (std::equal (last.begin(), last.end(), audio.begin() + 1920));
    pipeline.stop();
}

TEST (TransmitterPipeline, StartAndStopAreIdempotent)
{
    const auto config = configFor (48000, 2, CodecKind::opus);
    const std::vector<float> audio (960 * 2, 0.0f);

    { TransmitterPipeline neverStarted (nullptr, tinyEncoder(), config); }

    {
        TransmitterPipeline pipeline (std::make_shared<RecordingTransport>(), tinyEncoder(), config);
        // stop() before any start(), a second start() and a second stop() must all be harmless.
        pipeline.stop();
        pipeline.start();
        pipeline.start();
        pipeline.stop();
        pipeline.stop();
    } // destroyed after stop

    {
        // No transport: encodes and sends nowhere.
        TransmitterPipeline pipeline (nullptr, tonwick::createOpusEncoder (48000, 2, 128000, 960), config);
        pipeline.start();
        // With a null transport the encoded packets go nowhere, and destroying the pipeline while
        // it runs must still shut it down.
        pipeline.push (audio.data(), 960, 2);
        std::this_thread::sleep_for (20ms);
    } // destroyed while running

    // Restart after stop numbers on.
    auto transport = std::make_shared<RecordingTransport>();
    TransmitterPipeline pipeline (transport, tinyEncoder(), config);
    pipeline.start();
    pipeline.push (audio.data(), 960, 2);
    ASSERT_EQ (transport->waitFor (1).size(), 1u);
    pipeline.stop();
    pipeline.start();
    pipeline.push (audio.data(), 960, 2);
    const auto packets = transport->waitFor (2);
    pipeline.stop();
    ASSERT_EQ (packets.size(), 2u);
    // Numbering is kept across stop and start: the second packet is sequence 1, not 0 again.
    expectNumbering (packets, 0, 960);
}

TEST (TransmitterPipeline, BlockThatFailsToEncodeIsDroppedAndStreamingGoesOn)
{
    auto transport = std::make_shared<RecordingTransport>();
    auto encoder = std::make_unique<ScriptedEncoder> ([] (int call) -> std::vector<std::vector<std::uint8_t>>
    {
        // Call 1 throws a std::runtime_error and call 3 throws an int. Six blocks make calls 0 to
        // 5, so the payloads that reach the transport are those of calls 0, 2, 4 and 5.
        if (call == 1)
            throw std::runtime_error ("opus_encode_float: internal error");
        if (call == 3)
            throw 42; // not even a std::exception
        return { { static_cast<std::uint8_t> (call) } };
    });

    testing::internal::CaptureStderr();
    {
        TransmitterPipeline pipeline (transport, std::move (encoder), configFor (8000, 1, CodecKind::opus));
        pipeline.start();
        const std::vector<float> audio (6 * 160, 0.0f);
        ASSERT_EQ (tonwick::test::pushAll (pipeline, audio.data(), 6 * 160, 1, 160), 6u * 160);

        const auto packets = transport->waitFor (4);
        ASSERT_EQ (packets.size(), 4u);
        expectNumbering (packets, 0, 160); // a dropped block takes no number
        const std::uint8_t calls[] = { 0, 2, 4, 5 };
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ (packets[i].payload, std::vector<std::uint8_t> { calls[i] });
    }
    const auto log = testing::internal::GetCapturedStderr();
    // Only the std::exception gets a line with its message. By the time the pipeline is destroyed,
    // a summary line counts both dropped blocks.
    EXPECT_EQ (log, "[Tonwick] Dropped a block of audio: opus_encode_float: internal error\n"
                    "[Tonwick] 2 blocks of audio were dropped in this stream\n");
}

TEST (TransmitterPipeline, TransportThatThrowsDoesNotStopTheStream)
{
    struct FlakyTransport : RecordingTransport
    {
        bool send (const std::uint8_t* data, std::size_t size) override
        {
            // Only the first send throws.
            if (calls++ == 0)
                throw std::runtime_error ("socket closed");
            return RecordingTransport::send (data, size);
        }
        int calls = 0;
    };

    auto transport = std::make_shared<FlakyTransport>();
    testing::internal::CaptureStderr();
    {
        TransmitterPipeline pipeline (transport, tinyEncoder(), configFor (8000, 1, CodecKind::opus));
        pipeline.start();
        const std::vector<float> audio (3 * 160, 0.0f);
        ASSERT_EQ (tonwick::test::pushAll (pipeline, audio.data(), 3 * 160, 1, 160), 3u * 160);
        const auto packets = transport->waitFor (2);
        ASSERT_EQ (packets.size(), 2u);
        // The packet whose send threw still used sequence 0, unlike a block that fails to encode,
        // so the packets that arrive start at 1. The expected log has no summary line.
        EXPECT_EQ (packets[0].sequence, 1u);
        EXPECT_EQ (packets[1].sequence, 2u);
    }
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "[Tonwick] Dropped a block of audio: socket closed\n");
}
