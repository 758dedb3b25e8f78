/*
 * Parses one binary audio message into an AudioPacket: four single-byte fields, then big-endian
 * 16- and 32-bit fields at fixed offsets, then the payload, which must match the length the header
 * declares.
 */
#include "AudioPacket.h"

#include <stdexcept>
#include <string>

namespace tonwick::test
{

namespace
{
// Folds bytes most significant first: bytes 0x01 0x02 give 0x0102, which is 258.
std::uint32_t readBigEndian (const std::uint8_t* p, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}
} // namespace

AudioPacket parseAudioPacket (const std::uint8_t* data, std::size_t size)
{
    if (size < AudioPacket::headerSize)
        throw std::invalid_argument ("audio packet of " + std::to_string (size) + " bytes has no full header");

    AudioPacket packet;
    packet.version = data[0];
    packet.fragmentFlags = data[1];
    packet.codec = data[2];
    packet.channels = data[3];
    packet.fixedWord = static_cast<std::uint16_t> (readBigEndian (data + 4, 2));
    packet.sampleRate = readBigEndian (data + 6, 4);
    packet.sequence = readBigEndian (data + 10, 4);
    packet.timestamp = readBigEndian (data + 14, 4);
    packet.payloadLength = readBigEndian (data + 18, 4);

    // The length must match exactly: a 30-byte message must declare 8 payload bytes, and both
    // trailing and missing bytes throw.
    if (packet.payloadLength != size - AudioPacket::headerSize)
        throw std::invalid_argument ("audio packet says " + std::to_string (packet.payloadLength)
                                     + " payload bytes but carries " + std::to_string (size - AudioPacket::headerSize));

    packet.payload.assign (data + AudioPacket::headerSize, data + size);
    return packet;
}

AudioPacket parseAudioPacket (const std::vector<std::uint8_t>& message)
{
    return parseAudioPacket (message.data(), message.size());
}

} // namespace tonwick::test
