// processBlock on the audio thread: the share of each block's real time that it takes.
#include "TonwickProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
void processBlockWhileStreaming (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int channels = (int) state.range (0);
    constexpr int frames = 512;
    constexpr double sampleRate = 48000.0;

    TonwickProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    const auto set = juce::AudioChannelSet::discreteChannels (channels);
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.prepareToPlay (sampleRate, frames);
    processor.streamState.exchange ((int) StreamState::streaming);

    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, 0.5f * std::sin (0.01f * (float) (i * (ch + 1))));
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);

        // Stands in for the engine's reader, so every block takes the capture path.
        if (processor.captureFifo.getFreeSpace() < frames)
        {
            state.PauseTiming();
            processor.captureFifo.reset();
            state.ResumeTiming();
        }
    }

    // Elapsed time as a percentage of the audio time processed.
    state.counters["percent_of_realtime"] = benchmark::Counter ((double) state.iterations() * frames / sampleRate / 100.0,
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (processBlockWhileStreaming)->Arg (2)->Arg (12)->ArgName ("channels")->Unit (benchmark::kMicrosecond);
