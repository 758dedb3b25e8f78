/*
 * Provide the shared pieces of the host checks. These are the table of bus layouts with the
 * answers the plug-in must give, a way to ask the plug-in about a layout, and a per-channel
 * harmonic tone generator with the list of its frequencies. The last piece runs one block and
 * compares the output with the input bit for bit.
 */
#include "HostChecks.h"

#include "PluginHost.h"

#include <cmath>
#include <cstring>

namespace tonwick::host
{

std::vector<LayoutCase> standardLayoutCases()
{
    std::vector<LayoutCase> cases;
    // For 1 to 12 channels, both matching input and output and a disabled output are accepted;
    // with the two refused cases that makes 26 cases.
    for (int channels = 1; channels <= 12; ++channels)
    {
        cases.push_back ({ channels, channels, true });
        cases.push_back ({ channels, 0, true });
    }
    cases.push_back ({ 13, 13, false });
    cases.push_back ({ 2, 1, false });
    return cases;
}

bool acceptsLayout (juce::AudioPluginInstance& plugin, const LayoutCase& layout)
{
    // A VST3 host disables an output bus that keeps its last arrangement, as a DAW does
    // after first configuring the track with matching input and output.
    if (layout.outputs == 0 && layout.inputs > 0)
        plugin.setBusesLayout (makeLayout (layout.inputs, layout.inputs));

    return plugin.checkBusesLayoutSupported (makeLayout (layout.inputs, layout.outputs));
}

void fillTone (juce::AudioBuffer<float>& buffer, double sampleRate, double frequency, double& phase)
{
    const double step = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, (float) (0.5 * std::sin (phase * (ch + 1))));
        phase += step;
    }
    // The wrap is a multiple of 2π times 1000, so every harmonic up to x1000 keeps its phase
    // continuous while the value stays small enough for double precision.
    phase = std::fmod (phase, juce::MathConstants<double>::twoPi * 1000.0);
}

std::vector<double> toneFrequencies (double frequency, int channels)
{
    std::vector<double> frequencies;
    for (int ch = 0; ch < channels; ++ch)
        frequencies.push_back (frequency * (ch + 1));
    return frequencies;
}

bool processAndComparePassThrough (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer,
                                   juce::AudioBuffer<float>& inputCopy, juce::MidiBuffer& midi)
{
    // The copy is taken first because processBlock works in place on `buffer`.
    inputCopy.makeCopyOf (buffer, true);
    plugin.processBlock (buffer, midi);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        if (std::memcmp (buffer.getReadPointer (ch), inputCopy.getReadPointer (ch),
                         sizeof (float) * (size_t) buffer.getNumSamples()) != 0)
            return false;
    return true;
}

} // namespace tonwick::host
