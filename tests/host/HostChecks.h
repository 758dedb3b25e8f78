#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace tonwick::host
{

struct LayoutCase
{
    int inputs;
    int outputs;   // 0: output bus disabled
    bool expected;
};

/** The bus layouts a DAW may propose, with what the plug-in must answer. */
std::vector<LayoutCase> standardLayoutCases();

/** Whether the plug-in accepts the layout, asked through the host as a DAW asks. */
bool acceptsLayout (juce::AudioPluginInstance& plugin, const LayoutCase& layout);

/** Fills a block with a sine per channel (channel c at frequency x (c + 1)), continuing from `phase`. */
void fillTone (juce::AudioBuffer<float>& buffer, double sampleRate, double frequency, double& phase);

/** The frequency of each channel's sine in fillTone's blocks. */
std::vector<double> toneFrequencies (double frequency, int channels);

/** Runs one block through the plug-in; true when the output equals the input bit for bit. */
bool processAndComparePassThrough (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer,
                                   juce::AudioBuffer<float>& inputCopy, juce::MidiBuffer& midi);

} // namespace tonwick::host
