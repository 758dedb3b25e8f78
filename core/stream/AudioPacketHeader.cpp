/*
 * Serialises the fixed audio packet header byte by byte in big-endian order and works out the
 * fragment flags for a block split across several payloads.
 */
#include "AudioPacketHeader.h"

namespace tonwick
{

namespace
{
std::uint8_t* put16 (std::uint8_t* out, std::uint16_t value) noexcept
{
    out[0] = static_cast<std::uint8_t> (value >> 8);
    out[1] = static_cast<std::uint8_t> (value);
    return out + 2;
}

std::uint8_t* put32 (std::uint8_t* out, std::uint32_t value) noexcept
{
    out[0] = static_cast<std::uint8_t> (value >> 24);
    out[1] = static_cast<std::uint8_t> (value >> 16);
    out[2] = static_cast<std::uint8_t> (value >> 8);
    out[3] = static_cast<std::uint8_t> (value);
    return out + 4;
}
} // namespace

void AudioPacketHeader::writeTo (std::uint8_t* destination) const noexcept
{
    auto* out = destination;
    *out++ = version;
    *out++ = fragmentFlags;
    *out++ = static_cast<std::uint8_t> (codec);
    *out++ = channels;
    // Four single bytes, one 16-bit word and four 32-bit words make up the 22 bytes of size.
    out = put16 (out, fixedWord);
    out = put32 (out, sampleRate);
    out = put32 (out, sequence);
    out = put32 (out, timestamp);
    put32 (out, payloadLength);
}

std::uint8_t AudioPacketHeader::fragmentFlagsFor (std::size_t index, std::size_t count) noexcept
{
    if (count < 2)
        return 0;
    if (index == 0)
        return firstFragment | moreFragments;
    // For three payloads the flags are 0x0C, 0x04, then 0. A single payload gets 0 because it is
    // not fragmented.
    return index + 1 < count ? moreFragments : 0;
}

} // namespace tonwick
