#pragma once

#include "IEncoder.h"

#include <memory>

struct OpusEncoder;

namespace tonwick
{

/** Opus payloads from one libopus stream per channel pair (the last one mono when the
    channel count is odd).

    With one stream (1 or 2 channels) a payload is that stream's Opus packet. With more it
    is one multi-stream packet: a stream-count byte, then per stream a 16-bit big-endian
    length and that stream's packet. Not safe for concurrent use. */
class OpusEncoder_ : public IEncoder
{
public:
    /** Largest Opus packet one stream may produce per block. */
    static constexpr int maxPacketBytes = 4000;

    /** Builds every libopus stream; throws std::runtime_error ("opus_encoder_create: ...")
        when libopus refuses. bitrate is in bits per second, shared evenly by the streams. */
    OpusEncoder_ (int sampleRate, int channels, int bitrate, int frameSize);
    ~OpusEncoder_() override;

    OpusEncoder_ (const OpusEncoder_&) = delete;
    OpusEncoder_& operator= (const OpusEncoder_&) = delete;

    /** Encodes exactly frameSize frames, whatever frames says; channels is the stride. */
    std::vector<std::vector<std::uint8_t>> encode (const float* interleaved,
                                                   std::size_t frames,
                                                   int channels) override;
    void setBitrate (int bitsPerSecond) override;
    void reset() override;

    struct Stream
    {
        ::OpusEncoder* handle = nullptr;
        int channels = 0;
    };

private:
    std::vector<std::uint8_t> encodeStream (const Stream& stream, const float* frames);
    void destroyStreams() noexcept;

    int channels;
    int frameSize;
    std::vector<Stream> streams;

    std::vector<float> streamScratch;        // one stream's frames, de-interleaved
    std::vector<std::uint8_t> packetScratch;  // libopus output before it is copied out
};

/** A new OpusEncoder_; its constructor's exceptions pass to the caller. */
std::unique_ptr<IEncoder> createOpusEncoder (int sampleRate, int channels, int bitrate, int frameSize);

} // namespace tonwick
