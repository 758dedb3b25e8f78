#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tonwick::host
{

/** Loads a VST3 plug-in from disk as a DAW does, through JUCE's VST3 hosting. */
class PluginHost
{
public:
    PluginHost();

    /** The description of the first plug-in in the bundle; false when there is none. */
    bool describe (const juce::File& bundle, juce::PluginDescription& description);

    /** A new instance, or null with `error` set. */
    std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                     juce::String& error);

private:
    juce::AudioPluginFormatManager formats;
};

/** Finds a host parameter by its name; null when there is none. */
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& name);

/** A host state (what the DAW saves) whose component chunk is `processorState`, so tests can
    hand arbitrary bytes to the plug-in's setStateInformation. */
juce::MemoryBlock makeHostState (const juce::MemoryBlock& processorState);

/** The plug-in's own saved XML inside a host state, or null when there is none. */
std::unique_ptr<juce::XmlElement> extractProcessorState (const juce::MemoryBlock& hostState);

/** A layout with `inputs` input channels and `outputs` output channels (0 = disabled). */
juce::AudioProcessor::BusesLayout makeLayout (int inputs, int outputs);

} // namespace tonwick::host
