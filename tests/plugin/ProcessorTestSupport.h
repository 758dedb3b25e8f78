/*
 * Helpers that let tests set up and drive a TonwickProcessor without a host. makePreparedProcessor
 * picks mono, stereo or discrete channels from the count and uses the same set for input and
 * output. It then records the rate and block size and calls prepareToPlay. setStreaming writes the
 * stream state directly. processBlockOf builds one buffer from a per-sample callback and processes
 * it.
 */
#pragma once

#include "TonwickProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace tonwick::test
{

/** A processor prepared as a host prepares it: layout first, then prepareToPlay. */
inline std::unique_ptr<TonwickProcessor> makePreparedProcessor (double sampleRate, int channels, int maxBlock = 512)
{
    auto processor = std::make_unique<TonwickProcessor>();
    const auto set = channels == 1   ? juce::AudioChannelSet::mono()
                     : channels == 2 ? juce::AudioChannelSet::stereo()
                                     : juce::AudioChannelSet::discreteChannels (channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor->setBusesLayout (layout);
    // Records the rate and block size, so getSampleRate returns it, as HostFeeder needs, before
    // prepareToPlay runs.
    processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
    processor->prepareToPlay (sampleRate, maxBlock);
    return processor;
}

inline void setStreaming (TonwickProcessor& processor, bool streaming)
{
    // Sets only the state value, so a test can have the processor streaming without starting a
    // stream.
    processor.streamState.exchange (static_cast<int> (streaming ? StreamState::streaming : StreamState::stopped));
}

/** Runs one block whose samples come from sampleAt(channel, frame). */
inline void processBlockOf (TonwickProcessor& processor, int channels, int frames,
                            const std::function<float (int, int)>& sampleAt)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, sampleAt (ch, i));
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

} // namespace tonwick::test
