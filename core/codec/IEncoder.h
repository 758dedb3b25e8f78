#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonwick
{

/** Turns one block of interleaved float audio into the payloads of audio packets. */
class IEncoder
{
public:
    virtual ~IEncoder() = default;

    /** Encodes one block (frame-major: frame f, channel c at f * channels + c) and returns
        its payloads in sending order. */
    virtual std::vector<std::vector<std::uint8_t>> encode (const float* interleaved,
                                                           std::size_t frames,
                                                           int channels) = 0;

    /** Changes the target bitrate of a running encoder. */
    virtual void setBitrate (int bitsPerSecond) = 0;

    /** Clears the codec's running state. */
    virtual void reset() = 0;
};

} // namespace tonwick
