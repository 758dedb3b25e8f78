/*
 * Generates interleaved sine tones, and measures a tone's amplitude by correlating one channel
 * with a complex exponential at that frequency, which is a single DFT bin taken over every frame.
 */
#include "ToneSignals.h"

#include <cmath>
#include <complex>

namespace tonwick::test
{

namespace
{
constexpr double twoPi = 6.283185307179586476925;
}

std::vector<float> makeTones (int sampleRate, const std::vector<double>& frequencies, std::size_t frames,
                              float amplitude, std::size_t firstFrame)
{
    const std::size_t channels = frequencies.size();
    std::vector<float> out (frames * channels);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c)
        {
            // Time comes from the absolute frame index, so a call starting at firstFrame 960
            // continues the one that made frames 0 to 959.
            const double t = static_cast<double> (firstFrame + f) / sampleRate;
            out[f * channels + c] = amplitude * static_cast<float> (std::sin (twoPi * frequencies[c] * t));
        }
    return out;
}

double toneAmplitude (const std::vector<float>& interleaved, int channels, int channel,
                      double frequency, int sampleRate)
{
    const std::size_t stride = static_cast<std::size_t> (channels);
    const std::size_t frames = interleaved.size() / stride;
    // Empty input, or fewer samples than channels, gives 0 rather than dividing by zero.
    if (frames == 0)
        return 0.0;

    std::complex<double> sum;
    for (std::size_t f = 0; f < frames; ++f)
    {
        const double phase = twoPi * frequency * static_cast<double> (f) / sampleRate;
        sum += static_cast<double> (interleaved[f * stride + static_cast<std::size_t> (channel)])
               * std::polar (1.0, -phase);
    }
    // Scaled by 2 / frames because a sine of amplitude a puts a/2 into the bin: a = 0.5 over whole
    // cycles comes out at about 0.5.
    return 2.0 * std::abs (sum) / static_cast<double> (frames);
}

} // namespace tonwick::test
