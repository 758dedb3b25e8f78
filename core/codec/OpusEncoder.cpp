/*
 * Encodes audio with libopus by splitting the channels into pairs, with one encoder per pair and a
 * mono encoder for an odd last channel. The constructor creates every encoder and divides the
 * bitrate between them. encode() copies each stream's channels into a packed scratch buffer and
 * encodes exactly frameSize frames per stream. With more than one stream, it joins the packets
 * behind a count byte and 16-bit lengths. Both scratch buffers are reused on every call.
 */
#include "OpusEncoder.h"

#include "OpusError.h"

#include <opus.h>

#include <algorithm>

namespace tonwick
{

// Pairs channels into streams: 1 or 2 channels give 1 stream, 3 give 2, 6 give 3.
OpusEncoder_::OpusEncoder_ (int sampleRate, int channelCount, int bitrate, int blockFrames)
    : channels (channelCount),
      frameSize (blockFrames),
      streams (static_cast<std::size_t> ((channelCount + 1) / 2)),
      packetScratch (maxPacketBytes)
{
    // libopus answers OPUS_BAD_ARG for a stream without channels; so do we, before dividing by the stream count.
    if (channelCount < 1)
        throwOpusError ("opus_encoder_create", OPUS_BAD_ARG);

    const int streamCount = static_cast<int> (streams.size());
    // Integer share per stream, e.g. 192000 bit/s over 3 streams gives 64000 each; any remainder
    // is dropped.
    const int streamBitrate = bitrate / streamCount;

    try
    {
        for (int i = 0; i < streamCount; ++i)
        {
            auto& stream = streams[static_cast<std::size_t> (i)];
            // Only the last stream of an odd channel count is mono; with 5 channels the streams
            // carry 2, 2 and 1.
            stream.channels = (channels % 2 == 1 && i == streamCount - 1) ? 1 : 2;

            int error = OPUS_OK;
            stream.handle = opus_encoder_create (sampleRate, stream.channels, OPUS_APPLICATION_AUDIO, &error);
            if (error != OPUS_OK || stream.handle == nullptr)
                throwOpusError ("opus_encoder_create", error);

            opus_encoder_ctl (stream.handle, OPUS_SET_BITRATE (streamBitrate));
        }
    }
    catch (...)
    {
        // A constructor that throws runs no destructor, so the encoders already created are freed
        // here before the exception goes on.
        destroyStreams();
        throw;
    }

    // Sized for the widest stream, 2 channels; a single stream encodes straight from the caller's
    // buffer and needs no scratch.
    if (streamCount > 1)
        streamScratch.resize (static_cast<std::size_t> (frameSize) * 2);
}

OpusEncoder_::~OpusEncoder_()
{
    destroyStreams();
}

void OpusEncoder_::destroyStreams() noexcept
{
    for (auto& stream : streams)
    {
        if (stream.handle != nullptr)
            opus_encoder_destroy (stream.handle);
        // Nulled so that a later call skips the handle instead of freeing it twice.
        stream.handle = nullptr;
    }
}

std::vector<std::uint8_t> OpusEncoder_::encodeStream (const Stream& stream, const float* frames)
{
    // libopus returns the packet's byte count, or a negative error code.
    const int n = opus_encode_float (stream.handle, frames, frameSize,
                                     packetScratch.data(), maxPacketBytes);
    if (n < 0)
        throwOpusError ("opus_encode_float", n);

    // Copied out because packetScratch is overwritten by the next stream's encoding.
    return { packetScratch.begin(), packetScratch.begin() + n };
}

std::vector<std::vector<std::uint8_t>> OpusEncoder_::encode (const float* interleaved,
                                                             std::size_t,
                                                             int stride)
{
    // One stream reads the caller's buffer directly, and its packet is the only payload.
    if (streams.size() == 1)
        return { encodeStream (streams.front(), interleaved) };

    std::vector<std::vector<std::uint8_t>> packets;
    packets.reserve (streams.size());

    const auto step = static_cast<std::size_t> (stride);
    for (std::size_t i = 0; i < streams.size(); ++i)
    {
        const auto c = static_cast<std::size_t> (streams[i].channels);
        // Stream i begins at channel 2i; each frame copies its c channels from stride-spaced input
        // into a packed buffer, e.g. with 5 channels stream 2 takes channel 4 alone.
        const float* source = interleaved + 2 * i;
        for (std::size_t f = 0; f < static_cast<std::size_t> (frameSize); ++f)
            std::copy_n (source + f * step, c, streamScratch.data() + f * c);

        packets.push_back (encodeStream (streams[i], streamScratch.data()));
    }

    // One count byte, plus a 2-byte length and the bytes of each packet.
    std::size_t size = 1;
    for (const auto& packet : packets)
        size += 2 + packet.size();

    std::vector<std::uint8_t> multi;
    multi.reserve (size);
    multi.push_back (static_cast<std::uint8_t> (packets.size()));
    for (const auto& packet : packets)
    {
        // Length high byte first; a packet holds at most maxPacketBytes, which fits in 16 bits.
        multi.push_back (static_cast<std::uint8_t> (packet.size() >> 8));
        multi.push_back (static_cast<std::uint8_t> (packet.size()));
        multi.insert (multi.end(), packet.begin(), packet.end());
    }
    return { std::move (multi) };
}

void OpusEncoder_::setBitrate (int bitsPerSecond)
{
    // The max guards the division when there are no streams.
    const int streamBitrate = bitsPerSecond / std::max (static_cast<int> (streams.size()), 1);
    for (auto& stream : streams)
        if (stream.handle != nullptr)
            opus_encoder_ctl (stream.handle, OPUS_SET_BITRATE (streamBitrate));
}

void OpusEncoder_::reset()
{
    for (auto& stream : streams)
        if (stream.handle != nullptr)
            opus_encoder_ctl (stream.handle, OPUS_RESET_STATE);
}

std::unique_ptr<IEncoder> createOpusEncoder (int sampleRate, int channels, int bitrate, int frameSize)
{
    return std::make_unique<OpusEncoder_> (sampleRate, channels, bitrate, frameSize);
}

} // namespace tonwick
