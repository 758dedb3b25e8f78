#pragma once

#include "AudioPacket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct OpusDecoder;

namespace tonwick::test
{

/** The samples of a PCM payload (big-endian 32-bit floats), in order. Throws
    std::invalid_argument when the size is not a multiple of 4. */
std::vector<float> decodePcmPayload (const std::uint8_t* data, std::size_t size);

/** The per-stream Opus packets of a multi-stream payload (count byte, then a 16-bit
    big-endian length and the packet per stream). Throws std::invalid_argument when the
    lengths do not add up to the payload. */
std::vector<std::vector<std::uint8_t>> splitOpusMultiPacket (const std::uint8_t* data, std::size_t size);

/** Decodes the Opus payloads of one stream with libopus: a bare packet for 1 or 2 channels,
    a multi-stream payload (stereo pairs, the last stream mono when the count is odd) for
    more. Keeps the decoders' state from payload to payload. */
class OpusPayloadDecoder
{
public:
    /** Throws std::runtime_error when libopus refuses the rate or channel count. */
    OpusPayloadDecoder (int sampleRate, int channels);
    ~OpusPayloadDecoder();

    OpusPayloadDecoder (const OpusPayloadDecoder&) = delete;
    OpusPayloadDecoder& operator= (const OpusPayloadDecoder&) = delete;

    /** Interleaved frames of every channel; throws std::runtime_error on a payload libopus
        cannot decode or whose streams disagree on the frame count. */
    std::vector<float> decode (const std::uint8_t* data, std::size_t size);

    int getChannels() const { return channels; }

private:
    struct Stream
    {
        OpusDecoder* decoder = nullptr;
        int channels = 0;
    };

    std::vector<float> decodeStream (const Stream& stream, const std::uint8_t* data, std::size_t size);

    int channels;
    std::vector<Stream> streams;
};

/** Decodes whole audio packets of any codec to interleaved floats, keeping an Opus decoder
    for as long as the packets' rate and channel count stay the same. */
class AudioPacketDecoder
{
public:
    AudioPacketDecoder();
    ~AudioPacketDecoder();

    /** The frames of one packet (of a PCM fragment: the fragment's frames). Throws
        std::invalid_argument for an unknown codec. */
    std::vector<float> decode (const AudioPacket& packet);

private:
    std::unique_ptr<OpusPayloadDecoder> opus;
    std::uint32_t opusRate = 0;
};

} // namespace tonwick::test
