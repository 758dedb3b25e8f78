#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonwick::test
{

/** One audio message as a listener reads it: the 22-byte big-endian header and the payload.
    Written independently of the product's own header code, so the two check each other. */
struct AudioPacket
{
    static constexpr std::size_t headerSize = 22;

    std::uint8_t version = 0;
    std::uint8_t fragmentFlags = 0;
    std::uint8_t codec = 0;        ///< 0 PCM, 1 Opus
    std::uint8_t channels = 0;
    std::uint16_t fixedWord = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t payloadLength = 0;
    std::vector<std::uint8_t> payload;
};

/** Parses one binary message; throws std::invalid_argument when it is shorter than a header
    or its payload length does not match the bytes that follow. */
AudioPacket parseAudioPacket (const std::uint8_t* data, std::size_t size);
AudioPacket parseAudioPacket (const std::vector<std::uint8_t>& message);

} // namespace tonwick::test
