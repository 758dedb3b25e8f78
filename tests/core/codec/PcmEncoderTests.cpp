/*
 * Tests the PCM encoder, which writes each interleaved float as its 32-bit pattern, most
 * significant byte first. Finite and infinite values are clamped to [-1, 1], while NaN payloads,
 * negative zero and subnormals pass unchanged. Large blocks split at whole frames into payloads of
 * at most 61440 bytes, and zero frames still give one empty payload.
 */
#include "codec/PcmEncoder.h"
#include "PayloadDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <numeric>

namespace
{
std::vector<std::uint8_t> bytesOf (std::uint32_t bits)
{
    // For example, 0x3F800000 gives the bytes 3F 80 00 00.
    return { static_cast<std::uint8_t> (bits >> 24), static_cast<std::uint8_t> (bits >> 16),
             static_cast<std::uint8_t> (bits >> 8), static_cast<std::uint8_t> (bits) };
}

float floatWithBits (std::uint32_t bits)
{
    // memcpy builds a float from exact bits, so a NaN with a chosen payload can be fed in.
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}
} // namespace

TEST (PcmEncoder, ClampsAndWritesBigEndianBitPatterns)
{
    struct Case { float sample; std::uint32_t bits; };
    const Case cases[] = {
        { 1.5f, 0x3F800000 },
        { -3.0f, 0xBF800000 },
        { 1.0f, 0x3F800000 },
        { -1.0f, 0xBF800000 },
        { 0.5f, 0x3F000000 },
        { -0.0f, 0x80000000 },
        { std::numeric_limits<float>::infinity(), 0x3F800000 },
        { -std::numeric_limits<float>::infinity(), 0xBF800000 },
        { floatWithBits (0x7FC01234), 0x7FC01234 }, // a NaN passes with its own payload
        { floatWithBits (0xFFC00001), 0xFFC00001 },
        { floatWithBits (0x00000001), 0x00000001 }, // smallest subnormal
    };

    // All cases in one block of two channels, so the order of samples is checked too.
    std::vector<float> samples;
    std::vector<std::uint8_t> expected;
    for (const auto& c : cases)
    {
        samples.push_back (c.sample);
        const auto bytes = bytesOf (c.bits);
        expected.insert (expected.end(), bytes.begin(), bytes.end());
    }
    // Eleven cases plus this quarter make 12 samples, which is 6 whole frames of two channels.
    samples.push_back (0.25f);
    const auto quarter = bytesOf (0x3E800000);
    expected.insert (expected.end(), quarter.begin(), quarter.end());

    tonwick::PcmEncoder encoder;
    const auto payloads = encoder.encode (samples.data(), samples.size() / 2, 2);
    ASSERT_EQ (payloads.size(), 1u);
    EXPECT_EQ (payloads[0], expected);
}

TEST (PcmEncoder, SplitsLargeBlocksInWholeFrames)
{
    struct Case { std::size_t frames; int channels; std::vector<std::size_t> payloadFrames; };
    // A payload takes at most 15360 floats and whole frames only. So 9 channels give 1706 frames
    // (61416 bytes) with 214 left over, and 5 channels give 3072 + 768.
    const Case cases[] = {
        { 1920, 9, { 1706, 214 } },          // 96 kHz, 9 channels: 61416 and 7704 bytes
        { 1920, 8, { 1920 } },               // exactly 61440 bytes
        { 1921, 8, { 1920, 1 } },            // one frame more
        { 3840, 4, { 3840 } },               // 192 kHz, 4 channels: 61440 bytes
        { 3840, 5, { 3072, 768 } },
        { 3840, 12, { 1280, 1280, 1280 } },
        { 960, 12, { 960 } },                // 48 kHz never splits
        { 3, 1, { 3 } },
    };

    tonwick::PcmEncoder encoder;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (std::to_string (k.frames) + " frames of " + std::to_string (k.channels) + " channels");
        std::vector<float> samples (k.frames * static_cast<std::size_t> (k.channels));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float> (i % 65536) / 65536.0f;

        const auto payloads = encoder.encode (samples.data(), k.frames, k.channels);
        ASSERT_EQ (payloads.size(), k.payloadFrames.size());

        std::vector<float> joined;
        for (std::size_t p = 0; p < payloads.size(); ++p)
        {
            EXPECT_EQ (payloads[p].size(), k.payloadFrames[p] * static_cast<std::size_t> (k.channels) * 4) << "payload " << p;
            const auto decoded = tonwick::test::decodePcmPayload (payloads[p].data(), payloads[p].size());
            joined.insert (joined.end(), decoded.begin(), decoded.end());
        }
        EXPECT_EQ (joined, samples);
    }
}

TEST (PcmEncoder, ZeroFramesGiveOneEmptyPayload)
{
    tonwick::PcmEncoder encoder;
    // A null pointer is accepted when there are no frames to read.
    const auto payloads = encoder.encode (nullptr, 0, 2);
    ASSERT_EQ (payloads.size(), 1u);
    EXPECT_TRUE (payloads[0].empty());

    EXPECT_NE (tonwick::createPcmEncoder(), nullptr);
}
