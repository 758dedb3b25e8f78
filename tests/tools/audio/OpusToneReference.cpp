/*
 * Produces reference amplitudes for tones sent through libopus. The channel list is split into
 * pairs, and each pair, or a final single channel, gets its own encoder and decoder working in 20
 * ms frames. The last second of each decoded stream is measured per channel with toneAmplitude.
 * makeTones builds each frame from its absolute frame index, so successive frames join into one
 * continuous tone.
 */
#include "OpusToneReference.h"

#include "ToneSignals.h"

#include <opus.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace tonwick::test
{

namespace
{
// libopus reports failures as negative codes, while encode and decode return counts on success, so
// only negative results throw.
void check (const char* what, int result)
{
    if (result < 0)
        throw std::runtime_error (std::string (what) + ": " + opus_strerror (result));
}

struct EncoderDeleter
{
    void operator() (OpusEncoder* encoder) const { opus_encoder_destroy (encoder); }
};

struct DecoderDeleter
{
    void operator() (OpusDecoder* decoder) const { opus_decoder_destroy (decoder); }
};

/** One stream's tones through libopus and back, interleaved as they went in. */
std::vector<float> encodeAndDecode (int sampleRate, const std::vector<double>& frequencies, float amplitude,
                                    int bitrate, std::size_t totalFrames)
{
    const int channels = (int) frequencies.size();
    int error = OPUS_OK;
    const std::unique_ptr<OpusEncoder, EncoderDeleter> encoder (
        opus_encoder_create (sampleRate, channels, OPUS_APPLICATION_AUDIO, &error));
    check ("opus_encoder_create", error);
    const std::unique_ptr<OpusDecoder, DecoderDeleter> decoder (opus_decoder_create (sampleRate, channels, &error));
    check ("opus_decoder_create", error);
    check ("OPUS_SET_BITRATE", opus_encoder_ctl (encoder.get(), OPUS_SET_BITRATE (bitrate)));

    // 20 ms frames: at 48000 Hz that is 960 frames per call.
    const auto frameSize = (std::size_t) sampleRate / 50;
    std::vector<unsigned char> packet (4000);
    std::vector<float> frame (frameSize * (std::size_t) channels), decoded;
    // Only whole frames are encoded: at 48000 Hz and 1.01 s, 48480 frames give 50 packets and the
    // last 480 frames are dropped.
    for (std::size_t first = 0; first + frameSize <= totalFrames; first += frameSize)
    {
        const auto input = makeTones (sampleRate, frequencies, frameSize, amplitude, first);
        const int bytes = opus_encode_float (encoder.get(), input.data(), (int) frameSize, packet.data(), (int) packet.size());
        check ("opus_encode_float", bytes);
        const int frames = opus_decode_float (decoder.get(), packet.data(), bytes, frame.data(), (int) frameSize, 0);
        check ("opus_decode_float", frames);
        // Appends only what the decoder returned, frames times channels samples.
        decoded.insert (decoded.end(), frame.begin(), frame.begin() + frames * channels);
    }
    return decoded;
}
} // namespace

std::vector<double> opusToneAmplitudes (int sampleRate, const std::vector<double>& frequencies, float amplitude,
                                        int bitratePerStream, double seconds)
{
    // Truncates toward zero: 0.5 s at 44100 Hz gives 22050 frames.
    const auto totalFrames = (std::size_t) (seconds * sampleRate);
    std::vector<double> amplitudes;
    // Steps two channels at a time: five frequencies make the streams {0,1}, {2,3} and {4}.
    for (std::size_t first = 0; first < frequencies.size(); first += 2)
    {
        const std::vector<double> stream (frequencies.begin() + (std::ptrdiff_t) first,
                                          frequencies.begin() + (std::ptrdiff_t) std::min (first + 2, frequencies.size()));
        auto decoded = encodeAndDecode (sampleRate, stream, amplitude, bitratePerStream, totalFrames);

        // Keeps the last second, sampleRate frames per channel; shorter output is measured whole.
        const auto keep = (std::size_t) sampleRate * stream.size();
        if (decoded.size() > keep)
            decoded.erase (decoded.begin(), decoded.end() - (std::ptrdiff_t) keep);
        for (std::size_t c = 0; c < stream.size(); ++c)
            amplitudes.push_back (toneAmplitude (decoded, (int) stream.size(), (int) c, stream[c], sampleRate));
    }
    return amplitudes;
}

} // namespace tonwick::test
