/*
 * Turns audio packet payloads back into interleaved float samples. PCM payloads are read as
 * big-endian 32-bit floats. Opus payloads go to an OpusPayloadDecoder, which holds one libopus
 * decoder per stream and, for more than two channels, splits the multi-stream payload and weaves
 * each stream's channels back into place. AudioPacketDecoder picks the path by codec byte and
 * keeps its Opus decoder, and with it the decoders' state, until a packet's rate or channel count
 * changes.
 */
#include "PayloadDecoder.h"

#include <opus.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace tonwick::test
{

std::vector<float> decodePcmPayload (const std::uint8_t* data, std::size_t size)
{
    // Each sample takes exactly four bytes; 10 bytes would leave half a float, so they throw.
    if (size % 4 != 0)
        throw std::invalid_argument ("PCM payload of " + std::to_string (size) + " bytes is not whole floats");

    std::vector<float> samples (size / 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        const auto* p = data + i * 4;
        // Assembles the bytes most significant first, then copies the bit pattern into the float,
        // so the host's byte order does not matter.
        const std::uint32_t bits = (std::uint32_t { p[0] } << 24) | (std::uint32_t { p[1] } << 16)
                                   | (std::uint32_t { p[2] } << 8) | std::uint32_t { p[3] };
        std::memcpy (&samples[i], &bits, sizeof bits);
    }
    return samples;
}

std::vector<std::vector<std::uint8_t>> splitOpusMultiPacket (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        throw std::invalid_argument ("multi-stream payload is empty");

    // The first byte is the stream count, so at most 255 streams; a count of 0 needs the payload
    // to be that byte alone.
    const std::size_t count = data[0];
    std::vector<std::vector<std::uint8_t>> packets;
    std::size_t offset = 1;
    for (std::size_t i = 0; i < count; ++i)
    {
        // Each bounds check comes before the read it guards, so a truncated payload throws rather
        // than reading past size.
        if (offset + 2 > size)
            throw std::invalid_argument ("multi-stream payload ends before the length of stream " + std::to_string (i));
        const std::size_t length = (std::size_t { data[offset] } << 8) | data[offset + 1];
        offset += 2;
        if (offset + length > size)
            throw std::invalid_argument ("multi-stream payload ends inside stream " + std::to_string (i));
        packets.emplace_back (data + offset, data + offset + length);
        offset += length;
    }
    // Leftover bytes after the counted streams also throw, so the lengths must cover the payload
    // exactly.
    if (offset != size)
        throw std::invalid_argument ("multi-stream payload has " + std::to_string (size - offset) + " bytes after its streams");
    return packets;
}

OpusPayloadDecoder::OpusPayloadDecoder (int sampleRate, int channelCount) : channels (channelCount)
{
    // One stream per pair of channels, rounded up: 5 channels give 3 streams of 2, 2 and 1
    // channels.
    const int count = (channels + 1) / 2;
    for (int i = 0; i < count; ++i)
    {
        Stream stream;
        stream.channels = (channels % 2 == 1 && i == count - 1) ? 1 : 2;
        int error = OPUS_OK;
        stream.decoder = opus_decoder_create (sampleRate, stream.channels, &error);
        // The decoders made so far are destroyed here, because the destructor does not run when a
        // constructor throws.
        if (error != OPUS_OK || stream.decoder == nullptr)
        {
            for (auto& s : streams)
                opus_decoder_destroy (s.decoder);
            throw std::runtime_error (std::string ("opus_decoder_create: ") + opus_strerror (error));
        }
        streams.push_back (stream);
    }
}

OpusPayloadDecoder::~OpusPayloadDecoder()
{
    for (auto& stream : streams)
        opus_decoder_destroy (stream.decoder);
}

std::vector<float> OpusPayloadDecoder::decodeStream (const Stream& stream, const std::uint8_t* data, std::size_t size)
{
    constexpr int maxFrames = 5760; // 120 ms at 48 kHz, the longest Opus packet
    // Sized for the longest packet, so any valid packet fits, then shrunk to what was decoded.
    std::vector<float> pcm (static_cast<std::size_t> (maxFrames * stream.channels));
    const int frames = opus_decode_float (stream.decoder, data, static_cast<opus_int32> (size),
                                          pcm.data(), maxFrames, 0);
    if (frames < 0)
        throw std::runtime_error (std::string ("opus_decode_float: ") + opus_strerror (frames));
    pcm.resize (static_cast<std::size_t> (frames * stream.channels));
    return pcm;
}

std::vector<float> OpusPayloadDecoder::decode (const std::uint8_t* data, std::size_t size)
{
    // A single stream, for 1 or 2 channels, takes the payload as a bare Opus packet with no count
    // or length bytes.
    if (streams.size() == 1)
        return decodeStream (streams.front(), data, size);

    const auto packets = splitOpusMultiPacket (data, size);
    if (packets.size() != streams.size())
        throw std::runtime_error ("multi-stream payload has " + std::to_string (packets.size())
                                  + " streams, expected " + std::to_string (streams.size()));

    std::vector<float> interleaved;
    std::size_t frames = 0;
    for (std::size_t i = 0; i < streams.size(); ++i)
    {
        const auto c = static_cast<std::size_t> (streams[i].channels);
        const auto pcm = decodeStream (streams[i], packets[i].data(), packets[i].size());
        // The first stream fixes the frame count and sizes the output; every later stream must
        // decode to the same count.
        if (i == 0)
        {
            frames = pcm.size() / c;
            interleaved.assign (frames * static_cast<std::size_t> (channels), 0.0f);
        }
        else if (pcm.size() / c != frames)
        {
            throw std::runtime_error ("stream " + std::to_string (i) + " decodes to " + std::to_string (pcm.size() / c)
                                      + " frames, stream 0 to " + std::to_string (frames));
        }

        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t k = 0; k < c; ++k)
                interleaved[f * static_cast<std::size_t> (channels) + 2 * i + k] = pcm[f * c + k];
    }
    return interleaved;
}

AudioPacketDecoder::AudioPacketDecoder() = default;
AudioPacketDecoder::~AudioPacketDecoder() = default;

std::vector<float> AudioPacketDecoder::decode (const AudioPacket& packet)
{
    switch (packet.codec)
    {
        case 0:
            return decodePcmPayload (packet.payload.data(), packet.payload.size());
        case 1:
            // A new decoder replaces the old one, and its state, whenever the rate or channel
            // count differs from that of the last Opus packet.
            if (opus == nullptr || opusRate != packet.sampleRate || opus->getChannels() != packet.channels)
            {
                opus = std::make_unique<OpusPayloadDecoder> (static_cast<int> (packet.sampleRate), packet.channels);
                opusRate = packet.sampleRate;
            }
            return opus->decode (packet.payload.data(), packet.payload.size());
        default:
            throw std::invalid_argument ("unknown codec byte " + std::to_string (packet.codec));
    }
}

} // namespace tonwick::test
