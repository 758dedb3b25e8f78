#pragma once

#include <vector>

namespace tonwick::test
{

/** What libopus itself makes of tones at a bitrate: the channels are cut into streams as a
    multi-stream payload carries them (stereo pairs, the last stream mono when the count is
    odd), each stream is encoded in 20 ms frames at `bitratePerStream` with libopus's
    defaults otherwise, and decoded again. Returns, per channel, the amplitude of that
    channel's frequency in the last second of `seconds` of the tones. Throws
    std::runtime_error when libopus refuses the rate or a frame. */
std::vector<double> opusToneAmplitudes (int sampleRate, const std::vector<double>& frequencies, float amplitude,
                                        int bitratePerStream, double seconds);

} // namespace tonwick::test
