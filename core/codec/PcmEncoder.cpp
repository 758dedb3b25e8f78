/*
 * Writes uncompressed float samples as big-endian bytes. A long block is split into payloads of
 * whole frames, each no larger than maxPayloadBytes. Encoding keeps no state, so setting a bitrate
 * or resetting changes nothing.
 */
#include "PcmEncoder.h"

#include <algorithm>
#include <cstring>

namespace tonwick
{

namespace
{
void writeBigEndian (std::uint8_t* out, float sample)
{
    // std::min keeps a NaN (its first argument) as it is.
    const float clamped = sample < -1.0f ? -1.0f : std::min (sample, 1.0f);
    std::uint32_t bits;
    // Copies the float's bit pattern into an integer so it can be split into bytes, most
    // significant first.
    std::memcpy (&bits, &clamped, sizeof bits);
    out[0] = static_cast<std::uint8_t> (bits >> 24);
    out[1] = static_cast<std::uint8_t> (bits >> 16);
    out[2] = static_cast<std::uint8_t> (bits >> 8);
    out[3] = static_cast<std::uint8_t> (bits);
}
} // namespace

std::vector<std::vector<std::uint8_t>> PcmEncoder::encode (const float* interleaved,
                                                           std::size_t frames,
                                                           int channels)
{
    const auto samplesPerFrame = static_cast<std::size_t> (channels);
    const std::size_t bytesPerFrame = samplesPerFrame * 4;

    // With 2 channels a frame is 8 bytes, so a payload holds at most 7680 frames; a 10000-frame
    // block becomes payloads of 7680 and 2320 frames.
    const std::size_t framesPerPayload = frames * bytesPerFrame <= maxPayloadBytes
                                             ? frames
                                             : std::max<std::size_t> (1, maxPayloadBytes / bytesPerFrame);

    std::vector<std::vector<std::uint8_t>> payloads;
    std::size_t frame = 0;
    // A do-while loop, so an empty block still yields one empty payload.
    do
    {
        const std::size_t count = std::min (framesPerPayload, frames - frame);
        auto& payload = payloads.emplace_back (count * bytesPerFrame);

        const float* samples = interleaved + frame * samplesPerFrame;
        for (std::size_t i = 0; i < count * samplesPerFrame; ++i)
            writeBigEndian (payload.data() + i * 4, samples[i]);

        // Advancing by count ends the loop after the last partial payload.
        frame += count;
    } while (frame < frames);

    return payloads;
}

void PcmEncoder::setBitrate (int) {}

void PcmEncoder::reset() {}

std::unique_ptr<IEncoder> createPcmEncoder()
{
    return std::make_unique<PcmEncoder>();
}

} // namespace tonwick
