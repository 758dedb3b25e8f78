#pragma once

#include <cstdint>

namespace tonwick
{

/** The stream's codec; the same number is the codec byte of every audio packet. */
enum class CodecKind : std::uint8_t
{
    pcm = 0,
    opus = 1
};

/** What a stream is, fixed when it starts. */
struct StreamConfig
{
    int sampleRate = 0;                  ///< Hz, the rate of the encoded audio
    int channels = 0;                    ///< samples per frame
    int frameSize = 0;                   ///< frames per block: sampleRate / 50 (20 ms)
    CodecKind codecKind = CodecKind::pcm;
    int bitrate = 0;                     ///< bits per second
};

} // namespace tonwick
