#pragma once

#include "StreamConfig.h"

#include <cstddef>
#include <cstdint>

namespace tonwick
{

/** The 22-byte header before every audio payload; every field is written big-endian. */
struct AudioPacketHeader
{
    static constexpr std::size_t size = 22;
    static constexpr std::uint8_t currentVersion = 1;
    static constexpr std::uint16_t fixedWord = 0x0020;

    /** Set on the first fragment of a block cut into several payloads. */
    static constexpr std::uint8_t firstFragment = 0x08;
    /** Set on every fragment of a block but its last. */
    static constexpr std::uint8_t moreFragments = 0x04;

    std::uint8_t version = currentVersion;
    std::uint8_t fragmentFlags = 0;
    CodecKind codec = CodecKind::pcm;
    std::uint8_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t sequence = 0;
    std::uint32_t timestamp = 0;   ///< sequence * frameSize, modulo 2^32
    std::uint32_t payloadLength = 0;

    /** Writes the header's size bytes to destination. */
    void writeTo (std::uint8_t* destination) const noexcept;

    /** The fragment flags of payload index (from 0) of a block of count payloads. */
    static std::uint8_t fragmentFlagsFor (std::size_t index, std::size_t count) noexcept;
};

} // namespace tonwick
