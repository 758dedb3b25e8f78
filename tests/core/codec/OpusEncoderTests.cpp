/*
 * Tests the Opus encoder by encoding blocks of per-channel tones and decoding them again with
 * libopus through the test decoder. One or two channels must give one bare Opus packet per block.
 * Three or more must give one payload whose first byte is the stream count, which
 * splitOpusMultiPacket cuts into per-stream packets. Further tests fix the frame size consumed,
 * check reset and setBitrate, and pin the exact error text whose prefix the processor's status
 * text looks for.
 */
#include "codec/OpusEncoder.h"
#include "codec/OpusError.h"
#include "PayloadDecoder.h"
#include "ToneSignals.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <stdexcept>
#include <string>

using tonwick::test::makeTones;
using tonwick::test::toneAmplitude;

namespace
{
// Returns what() of a thrown std::runtime_error, or "(nothing thrown)"; other exception types
// escape and fail the test.
template <typename Fn>
std::string runtimeErrorText (Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "(nothing thrown)";
}

// Channel c gets its own frequency, so a swapped or shifted channel shows.
std::vector<double> distinctFrequencies (int channels)
{
    // 300 Hz plus 270 Hz per channel: 3 channels give 300, 570 and 840 Hz, and 12 channels reach
    // 3270 Hz.
    std::vector<double> frequencies;
    for (int c = 0; c < channels; ++c)
        frequencies.push_back (300.0 + 270.0 * c);
    return frequencies;
}

struct EncodedRun
{
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<float> decoded; // of the blocks after the codec has settled
};

// Encodes `blocks` blocks of distinct tones and decodes them again with libopus.
EncodedRun encodeAndDecodeTones (int sampleRate, int channels, int bitrate, int blocks)
{
    // One block is sampleRate / 50 frames: 960 at 48 kHz, 320 at 16 kHz.
    const int frameSize = sampleRate / 50;
    const auto frequencies = distinctFrequencies (channels);
    auto encoder = tonwick::createOpusEncoder (sampleRate, channels, bitrate, frameSize);
    tonwick::test::OpusPayloadDecoder decoder (sampleRate, channels);

    EncodedRun run;
    for (int b = 0; b < blocks; ++b)
    {
        // Block b gets b * frameSize as its last argument (2880 for block 3 at 48 kHz) and
        // amplitude 0.5.
        const auto audio = makeTones (sampleRate, frequencies, static_cast<std::size_t> (frameSize), 0.5f,
                                      static_cast<std::size_t> (b * frameSize));
        auto payloads = encoder->encode (audio.data(), static_cast<std::size_t> (frameSize), channels);
        EXPECT_EQ (payloads.size(), 1u) << "one payload per block";
        const auto pcm = decoder.decode (payloads.front().data(), payloads.front().size());
        EXPECT_EQ (pcm.size(), static_cast<std::size_t> (frameSize * channels));
        // Blocks 0 to 4 are decoded but dropped, so a 20-block run keeps 15 blocks for the tone
        // checks.
        if (b >= 5)
            run.decoded.insert (run.decoded.end(), pcm.begin(), pcm.end());
        run.payloads.push_back (std::move (payloads.front()));
    }
    return run;
}

// Each decoded channel carries its own tone and hardly any of the others'.
void expectChannelsCarryTheirOwnTones (const std::vector<float>& decoded, int channels, int sampleRate)
{
    const auto frequencies = distinctFrequencies (channels);
    for (int c = 0; c < channels; ++c)
    {
        SCOPED_TRACE ("channel " + std::to_string (c));
        const double own = toneAmplitude (decoded, channels, c, frequencies[static_cast<std::size_t> (c)], sampleRate);
        // The tones were written at 0.5, so above 0.3 means the channel kept most of its tone.
        // Each foreign tone must stay under a twentieth of it.
        EXPECT_GT (own, 0.3);
        for (int other = 0; other < channels; ++other)
        {
            if (other != c)
            {
                EXPECT_LT (toneAmplitude (decoded, channels, c, frequencies[static_cast<std::size_t> (other)], sampleRate),
                           own / 20.0)
                    << "tone of channel " << other;
            }
        }
    }
}
} // namespace

TEST (OpusEncoder, OneOrTwoChannelsGiveBareOpusPackets)
{
    struct Case { int sampleRate; int channels; int bitrate; };
    // Covers mono, stereo at a high bitrate, and stereo at 16 kHz, where a frame is 320 samples.
    for (const auto& k : { Case { 48000, 1, 64000 }, Case { 48000, 2, 256000 }, Case { 16000, 2, 64000 } })
    {
        SCOPED_TRACE (std::to_string (k.sampleRate) + " Hz, " + std::to_string (k.channels) + " channels");
        const auto run = encodeAndDecodeTones (k.sampleRate, k.channels, k.bitrate, 20);

        for (const auto& packet : run.payloads)
        {
            ASSERT_FALSE (packet.empty());
            // The payload starts with the Opus TOC byte itself, not with a stream count.
            EXPECT_EQ (opus_packet_get_nb_channels (packet.data()), k.channels);
            // Each packet holds exactly one frame of sampleRate / 50 samples.
            EXPECT_EQ (opus_packet_get_nb_frames (packet.data(), static_cast<opus_int32> (packet.size())), 1);
            EXPECT_EQ (opus_packet_get_samples_per_frame (packet.data(), k.sampleRate), k.sampleRate / 50);
        }
        expectChannelsCarryTheirOwnTones (run.decoded, k.channels, k.sampleRate);
    }
}

TEST (OpusEncoder, ThreeOrMoreChannelsGiveOneMultiStreamPayload)
{
    for (const int channels : { 3, 12 })
    {
        SCOPED_TRACE (std::to_string (channels) + " channels");
        // Channels pair into streams, and an odd one is left mono: 3 channels give 2 streams and
        // 12 give 6. At 96000 per stream, the bitrates here are 192000 and 576000.
        const int streamCount = (channels + 1) / 2;
        const auto run = encodeAndDecodeTones (48000, channels, 96000 * streamCount, 20);

        for (const auto& payload : run.payloads)
        {
            ASSERT_FALSE (payload.empty());
            EXPECT_EQ (payload[0], streamCount);

            const auto packets = tonwick::test::splitOpusMultiPacket (payload.data(), payload.size());
            ASSERT_EQ (packets.size(), static_cast<std::size_t> (streamCount));
            for (int s = 0; s < streamCount; ++s)
            {
                // With 3 channels, stream 0 is stereo and stream 1 mono; with 12, every stream is
                // stereo.
                const bool monoLast = channels % 2 == 1 && s == streamCount - 1;
                const auto& packet = packets[static_cast<std::size_t> (s)];
                ASSERT_FALSE (packet.empty());
                EXPECT_EQ (opus_packet_get_nb_channels (packet.data()), monoLast ? 1 : 2) << "stream " << s;
                EXPECT_EQ (opus_packet_get_samples_per_frame (packet.data(), 48000), 960);
            }
        }
        expectChannelsCarryTheirOwnTones (run.decoded, channels, 48000);
    }
}

TEST (OpusEncoder, AlwaysConsumesItsFrameSize)
{
    // The frames argument is ignored: two encoders fed the same audio give the same bytes.
    for (const int channels : { 2, 3 })
    {
        SCOPED_TRACE (channels);
        const auto audio = makeTones (48000, distinctFrequencies (channels), 960);
        auto reference = tonwick::createOpusEncoder (48000, channels, 128000, 960);
        auto other = tonwick::createOpusEncoder (48000, channels, 128000, 960);

        // Both encoders get the same audio on every pass and stay in step, so only the frames
        // argument differs: 0, 10 and 500 must give the bytes that 960 gives.
        for (const std::size_t frames : { std::size_t { 960 }, std::size_t { 0 }, std::size_t { 10 }, std::size_t { 500 } })
            EXPECT_EQ (other->encode (audio.data(), frames, channels), reference->encode (audio.data(), 960, channels))
                << "frames " << frames;
    }
}

TEST (OpusEncoder, ResetClearsHistoryAndBitrateChangesPacketSize)
{
    const auto audio = makeTones (48000, distinctFrequencies (3), 960 * 10);
    auto blockAt = [&] (int b) { return audio.data() + b * 960 * 3; };

    auto used = tonwick::createOpusEncoder (48000, 3, 384000, 960);
    // Five blocks build history in used; after reset, its output for block 5 must match a new
    // encoder's first output.
    for (int b = 0; b < 5; ++b)
        used->encode (blockAt (b), 960, 3);
    used->reset();

    auto fresh = tonwick::createOpusEncoder (48000, 3, 384000, 960);
    EXPECT_EQ (used->encode (blockAt (5), 960, 3), fresh->encode (blockAt (5), 960, 3));

    auto bytesOf = [&] (int first, int last)
    {
        std::size_t bytes = 0;
        for (int b = first; b <= last; ++b)
            bytes += fresh->encode (blockAt (b), 960, 3).front().size();
        return bytes;
    };
    // Blocks 6 and 7 at 384000 bps against blocks 8 and 9 at 24000 bps is a 16-fold drop; the test
    // asks only for over four times fewer bytes.
    const auto highBytes = bytesOf (6, 7);
    fresh->setBitrate (24000);
    const auto lowBytes = bytesOf (8, 9);
    EXPECT_LT (lowBytes * 4, highBytes);
}

TEST (OpusEncoder, RefusedConfigurationThrowsWithLibopusText)
{
    // The test expects 44100 Hz with 882-frame frames to be refused with OPUS_BAD_ARG. The 1-, 2-
    // and 5-channel cases must all report it with the opus_encoder_create prefix.
    const std::string expected = std::string ("opus_encoder_create: ") + opus_strerror (OPUS_BAD_ARG);
    for (const int channels : { 1, 2, 5 })
        EXPECT_EQ (runtimeErrorText ([&] { tonwick::createOpusEncoder (44100, channels, 128000, 882); }), expected)
            << channels << " channels";

    // A host may deactivate the input bus: no channels must fail the same way, not divide by zero.
    EXPECT_EQ (runtimeErrorText ([] { tonwick::createOpusEncoder (48000, 0, 128000, 960); }), expected);
}

TEST (OpusError, TextIsPrefixPlusLibopusText)
{
    // The text is the given prefix, a colon and a space, then opus_strerror of the code.
    EXPECT_EQ (runtimeErrorText ([] { tonwick::throwOpusError ("opus_encode_float", OPUS_BUFFER_TOO_SMALL); }),
               std::string ("opus_encode_float: ") + opus_strerror (OPUS_BUFFER_TOO_SMALL));
}
