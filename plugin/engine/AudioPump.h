#pragma once

#include "stream/StreamConfig.h"
#include "stream/TransmitterPipeline.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

class TonwickProcessor;

/** Moves captured audio from the processor's capture FIFO into a stream's pipeline,
    converting the rate when the stream's differs from the host's.

    Made for one stream on the starting thread, with every buffer it needs, and then used
    by the pump thread alone: a pass allocates nothing and takes no lock. */
class AudioPump
{
public:
    static constexpr int maxFramesPerPass = 4096;
    static constexpr int maxChannels = 12;

    /** hostRate is the host's sample rate in whole Hz; it must be above 0 when it differs
        from the stream's. */
    AudioPump (int hostRate, const tonwick::StreamConfig& config);

    struct PassResult
    {
        int framesRead = 0;     // from the capture FIFO, at the host's rate
        int framesPushed = 0;   // handed to the pipeline, at the stream's rate (a full ring drops some)
    };

    /** Reads what the capture FIFO holds (at most 4096 frames) and pushes it, converted,
        into the pipeline. Frames always carry the stream's channel count: when the host has
        changed its layout since the stream started, extra channels are dropped and missing
        ones are silent. */
    PassResult pass (TonwickProcessor& source, tonwick::TransmitterPipeline& pipeline);

    const double resampleRatio;   // host rate / stream rate; 1.0 when not resampling
    const bool resampling;

private:
    const float* toStreamChannels (int frames, int channelsPerFrame);
    int resample (const float* frames, int numFrames);

    const int streamChannels;
    const int outputCapacity;   // frames one pass may produce while resampling
    std::vector<juce::LagrangeInterpolator> resamplers;

    std::vector<float> input;          // 4096 frames of up to 12 channels, as read
    std::vector<float> streamFrames;   // the same frames with the stream's channel count
    std::vector<std::vector<float>> channelIn;   // per channel: inputs not yet converted, then the new ones
    int pendingInputs = 0;                       // leading inputs of channelIn kept from the last pass
    std::vector<float> channelOut;
    std::vector<float> output;         // converted frames, interleaved
};
