#pragma once

#include "IEncoder.h"

#include <memory>

namespace tonwick
{

/** Uncompressed payloads: each sample clamped to [-1, 1] (NaN passes) and written as a
    big-endian IEEE-754 float. A block above maxPayloadBytes is cut into several payloads
    of whole frames. */
class PcmEncoder : public IEncoder
{
public:
    static constexpr std::size_t maxPayloadBytes = 61440;

    PcmEncoder() = default;

    std::vector<std::vector<std::uint8_t>> encode (const float* interleaved,
                                                   std::size_t frames,
                                                   int channels) override;
    void setBitrate (int bitsPerSecond) override;
    void reset() override;
};

/** A new PcmEncoder. */
std::unique_ptr<IEncoder> createPcmEncoder();

} // namespace tonwick
