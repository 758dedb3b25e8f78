#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace tonwick::test
{

constexpr double twoPi = 6.283185307179586;

/** Interleaved test audio: frames x channels floats, silent until something is added. */
struct InterleavedSignal
{
    InterleavedSignal (int channelCount, int frameCount)
        : channels (channelCount), frames (frameCount), samples ((size_t) channelCount * (size_t) frameCount)
    {
    }

    float& at (int frame, int channel) { return samples[(size_t) frame * (size_t) channels + (size_t) channel]; }
    const float* frame (int index) const { return samples.data() + (size_t) index * (size_t) channels; }

    /** Adds amplitude x sin(2 pi f t), t counted from firstFrame, to one channel. */
    InterleavedSignal& sine (int channel, double frequency, double amplitude, int sampleRate, long firstFrame = 0)
    {
        for (int i = 0; i < frames; ++i)
            at (i, channel) += (float) (amplitude * std::sin (twoPi * frequency * (double) (firstFrame + i) / sampleRate));
        return *this;
    }

    /** Adds Gaussian noise of the given RMS to one channel. */
    InterleavedSignal& noise (int channel, double rms, unsigned seed)
    {
        std::mt19937 random (seed);
        std::normal_distribution<double> gauss (0.0, rms);
        for (int i = 0; i < frames; ++i)
            at (i, channel) += (float) gauss (random);
        return *this;
    }

    int channels;
    int frames;
    std::vector<float> samples;
};

} // namespace tonwick::test
