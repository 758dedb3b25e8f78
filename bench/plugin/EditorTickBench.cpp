// The editor's 30 Hz tick on the message thread: the tick itself, and the tick with the
// repaint it asks for (the whole editor, meters included, drawn into an image as the
// window's repaint draws it). Reported as the share of the message thread's time at 30 Hz.
#include "TonwickEditor.h"
#include "TonwickProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
std::unique_ptr<TonwickProcessor> streamingProcessor (int channels)
{
    auto processor = std::make_unique<TonwickProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    const auto set = juce::AudioChannelSet::discreteChannels (channels);
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor->setBusesLayout (layout);
    processor->prepareToPlay (48000.0, 512);
    processor->streamState.exchange ((int) StreamState::streaming);
    processor->totalListeners.exchange (1);
    return processor;
}

/** Peaks as the audio thread leaves them between two ticks: a different level per channel. */
void raisePeaks (TonwickProcessor& processor, int channels, int tick)
{
    for (int ch = 0; ch < channels; ++ch)
        processor.channelPeaks[(size_t) ch].store (0.05f + 0.9f * (float) ((tick + ch * 7) % 30) / 30.0f);
}

void setMessageThreadCounter (benchmark::State& state)
{
    // Elapsed time per tick x 30 ticks a second, as a percentage of the message thread's time.
    state.counters["percent_of_message_thread"] = benchmark::Counter ((double) state.iterations() / 3000.0,
                                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void editorTick (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int channels = (int) state.range (0);
    auto processor = streamingProcessor (channels);
    TonwickEditor editor (*processor);
    editor.stopTimer();

    int tick = 0;
    for (auto _ : state)
    {
        raisePeaks (*processor, channels, ++tick);
        editor.timerCallback();
    }
    setMessageThreadCounter (state);
}

void editorTickAndRepaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int channels = (int) state.range (0);
    auto processor = streamingProcessor (channels);
    TonwickEditor editor (*processor);
    editor.stopTimer();
    juce::Image window (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);

    // The first paint loads the fonts; a window that is open has done that long ago.
    {
        juce::Graphics g (window);
        editor.paintEntireComponent (g, false);
    }

    int tick = 0;
    for (auto _ : state)
    {
        raisePeaks (*processor, channels, ++tick);
        editor.timerCallback();
        juce::Graphics g (window);
        editor.paintEntireComponent (g, false);
    }
    setMessageThreadCounter (state);
}
} // namespace

BENCHMARK (editorTick)->Arg (2)->Arg (12)->ArgName ("channels")->Unit (benchmark::kMicrosecond);
BENCHMARK (editorTickAndRepaint)->Arg (2)->Arg (12)->ArgName ("channels")->Unit (benchmark::kMicrosecond);
