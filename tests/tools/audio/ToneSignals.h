#pragma once

#include <cstddef>
#include <vector>

namespace tonwick::test
{

/** Interleaved frames in which channel c is a sine of frequencies[c] Hz at amplitude,
    starting at frame firstFrame of the endless tone (so consecutive calls continue it). */
std::vector<float> makeTones (int sampleRate, const std::vector<double>& frequencies, std::size_t frames,
                              float amplitude = 0.5f, std::size_t firstFrame = 0);

/** The amplitude of one frequency in one channel of interleaved audio (a single-bin DFT
    over all frames); a sine of amplitude a at that frequency gives about a. */
double toneAmplitude (const std::vector<float>& interleaved, int channels, int channel,
                      double frequency, int sampleRate);

} // namespace tonwick::test
