#include "AudioPump.h"

#include "TonwickProcessor.h"

#include <algorithm>

AudioPump::AudioPump (int hostRate, const tonwick::StreamConfig& config)
    : resampleRatio (config.sampleRate != hostRate && config.sampleRate != 0 ? (double) hostRate / (double) config.sampleRate : 1.0),
      resampling (config.sampleRate != hostRate && config.sampleRate != 0),
      streamChannels (std::clamp (config.channels, 0, maxChannels)),
      outputCapacity (resampling ? (int) (maxFramesPerPass / resampleRatio) + 64 : 0),
      resamplers ((size_t) (resampling ? streamChannels : 0)),
      input ((size_t) maxFramesPerPass * maxChannels),
      streamFrames ((size_t) maxFramesPerPass * (size_t) streamChannels),
      // A pass leaves fewer than 2 x ratio + 2 inputs pending.
      channelIn (resampling ? (size_t) streamChannels : 0,
                 std::vector<float> ((size_t) maxFramesPerPass + (size_t) (2.0 * resampleRatio) + 8)),
      channelOut ((size_t) outputCapacity),
      output ((size_t) outputCapacity * (size_t) streamChannels)
{
    jassert (! resampling || resampleRatio > 0.0);

    for (auto& resampler : resamplers)
        resampler.reset();
}

AudioPump::PassResult AudioPump::pass (TonwickProcessor& source, tonwick::TransmitterPipeline& pipeline)
{
    int channelsPerFrame = 0;
    const int read = source.readInterleaved (input.data(), maxFramesPerPass, &channelsPerFrame);
    if (read <= 0)
        return {};

    const float* frames = toStreamChannels (read, channelsPerFrame);
    const float* pushed = frames;
    int count = read;

    if (resampling)
    {
        count = resample (frames, read);
        pushed = output.data();
    }

    // What the ring cannot take is lost; the pump never retries.
    if (count > 0)
        pipeline.push (pushed, (size_t) count, streamChannels);
    return { read, count };
}

const float* AudioPump::toStreamChannels (int frames, int channelsPerFrame)
{
    if (channelsPerFrame == streamChannels)
        return input.data();

    const int kept = std::min (channelsPerFrame, streamChannels);
    for (int f = 0; f < frames; ++f)
    {
        const float* from = input.data() + (size_t) f * (size_t) channelsPerFrame;
        float* to = streamFrames.data() + (size_t) f * (size_t) streamChannels;
        std::copy (from, from + kept, to);
        std::fill (to + kept, to + streamChannels, 0.0f);
    }
    return streamFrames.data();
}

int AudioPump::resample (const float* frames, int numFrames)
{
    const int available = pendingInputs + numFrames;

    for (int c = 0; c < streamChannels; ++c)
    {
        float* in = channelIn[(size_t) c].data() + pendingInputs;
        for (int i = 0; i < numFrames; ++i)
            in[i] = frames[(size_t) i * (size_t) streamChannels + (size_t) c];
    }

    // One output short of what the inputs could give, so the interpolator never runs past
    // them (it would read zeros). Inputs it does not reach wait for the next pass: dropping
    // them would make the stream fall behind real time by a fraction of a frame every pass.
    const int produced = std::min (outputCapacity - 1, (int) ((available - 1) / resampleRatio) - 1);
    if (produced <= 0)
    {
        pendingInputs = available;
        return 0;
    }

    int used = 0;
    for (int c = 0; c < streamChannels; ++c)
    {
        auto& in = channelIn[(size_t) c];
        used = resamplers[(size_t) c].process (resampleRatio, in.data(), channelOut.data(), produced, available, 0);

        for (int j = 0; j < produced; ++j)
            output[(size_t) j * (size_t) streamChannels + (size_t) c] = channelOut[(size_t) j];

        std::copy (in.begin() + used, in.begin() + available, in.begin());
    }
    pendingInputs = available - used;
    return produced;
}
