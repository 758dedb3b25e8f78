/*
 * Checks how AudioPacketHeader::writeTo serialises a header into its fixed-size byte form, against
 * whole expected arrays and against the bytes at two offsets for the sequence and timestamp. Also
 * checks the fragment flags chosen for each position within a run of fragments.
 */
#include "stream/AudioPacketHeader.h"

#include <gtest/gtest.h>

#include <array>

using tonwick::AudioPacketHeader;
using tonwick::CodecKind;

namespace
{
using Bytes = std::array<std::uint8_t, AudioPacketHeader::size>;

Bytes bytesOf (const AudioPacketHeader& header)
{
    Bytes bytes;
    // Prefilling with 0xEE makes any byte that writeTo leaves untouched show up as a mismatch.
    bytes.fill (0xEE);
    header.writeTo (bytes.data());
    return bytes;
}

AudioPacketHeader opusStereoHeader (std::uint32_t sequence, std::uint32_t payloadLength)
{
    AudioPacketHeader h;
    h.codec = CodecKind::opus;
    h.channels = 2;
    h.sampleRate = 48000;
    h.sequence = sequence;
    // 960 samples per packet, so the timestamp wraps modulo 2^32 along with the unsigned multiply.
    h.timestamp = sequence * 960u;
    h.payloadLength = payloadLength;
    return h;
}
} // namespace

TEST (AudioPacketHeader, OpusStereoPacketFiveOf300Bytes)
{
    const Bytes expected { 0x01, 0x00, 0x01, 0x02, 0x00, 0x20, 0x00, 0x00, 0xBB, 0x80, 0x00,
                           0x00, 0x00, 0x05, 0x00, 0x00, 0x12, 0xC0, 0x00, 0x00, 0x01, 0x2C };
    EXPECT_EQ (bytesOf (opusStereoHeader (5, 300)), expected);
}

TEST (AudioPacketHeader, WritesEveryFieldBigEndian)
{
    AudioPacketHeader h;
    h.fragmentFlags = 0x0C;
    h.codec = CodecKind::pcm;
    h.channels = 12;
    h.sampleRate = 44100;
    h.sequence = 0x01020304;
    h.timestamp = 0xA0B0C0D0;
    h.payloadLength = 61440;
    const Bytes expected { 0x01, 0x0C, 0x00, 0x0C, 0x00, 0x20, 0x00, 0x00, 0xAC, 0x44, 0x01,
                           0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0, 0x00, 0x00, 0xF0, 0x00 };
    EXPECT_EQ (bytesOf (h), expected);
}

TEST (AudioPacketHeader, SequenceAndTimestampAcrossTheSignedAndUnsignedLimits)
{
    struct Case { std::uint32_t sequence; std::array<std::uint8_t, 4> seq; std::array<std::uint8_t, 4> ts; };
    // For 0x80000000, 960 × 2^31 is a multiple of 2^32, so the timestamp wraps to 0; for
    // 0xFFFFFFFF, 960 × (2^32 − 1) ≡ −960, which is 0xFFFFFC40.
    const Case cases[] = {
        { 0x7FFFFFFF, { 0x7F, 0xFF, 0xFF, 0xFF }, { 0xFF, 0xFF, 0xFC, 0x40 } }, // 960 * (2^31 - 1) mod 2^32
        { 0x80000000, { 0x80, 0x00, 0x00, 0x00 }, { 0x00, 0x00, 0x00, 0x00 } },
        { 0xFFFFFFFF, { 0xFF, 0xFF, 0xFF, 0xFF }, { 0xFF, 0xFF, 0xFC, 0x40 } },
        { 0x00000000, { 0x00, 0x00, 0x00, 0x00 }, { 0x00, 0x00, 0x00, 0x00 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sequence);
        const auto bytes = bytesOf (opusStereoHeader (c.sequence, 1));
        // Offsets 10 and 14 are where the sequence and timestamp are compared; the other fields
        // stay fixed by opusStereoHeader.
        EXPECT_TRUE (std::equal (c.seq.begin(), c.seq.end(), bytes.begin() + 10));
        EXPECT_TRUE (std::equal (c.ts.begin(), c.ts.end(), bytes.begin() + 14));
    }
}

TEST (AudioPacketHeader, FragmentFlagsByPosition)
{
    struct Case { std::size_t count; std::vector<std::uint8_t> flags; };
    // A lone fragment gets 0x00; in longer runs the first gets 0x0C, middle ones 0x04 and the last
    // 0x00.
    const Case cases[] = {
        { 1, { 0x00 } },
        { 2, { 0x0C, 0x00 } },
        { 3, { 0x0C, 0x04, 0x00 } },
        { 4, { 0x0C, 0x04, 0x04, 0x00 } },
    };
    for (const auto& c : cases)
        for (std::size_t i = 0; i < c.count; ++i)
            EXPECT_EQ (AudioPacketHeader::fragmentFlagsFor (i, c.count), c.flags[i]) << i << " of " << c.count;
}
