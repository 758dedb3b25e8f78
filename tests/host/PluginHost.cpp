/*
 * Hosts VST3 plug-ins for the tests through JUCE: the format manager knows only the VST3 format,
 * describe scans a bundle for plug-in types, and load turns the first type found into a running
 * instance. The free helpers find a parameter by its name, wrap a plug-in chunk in the XML that
 * the JUCE VST3 host saves or unwrap it again, and build one-bus layouts from channel counts.
 */
#include "PluginHost.h"

namespace tonwick::host
{

PluginHost::PluginHost()
{
    // The format manager takes ownership of the raw pointer.
    formats.addFormat (new juce::VST3PluginFormat());
}

bool PluginHost::describe (const juce::File& bundle, juce::PluginDescription& description)
{
    juce::OwnedArray<juce::PluginDescription> found;
    // Results are appended to found; with only VST3 registered, just that format scans the file.
    for (auto* format : formats.getFormats())
        format->findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
        return false;

    // Only the first type is kept, and any other types in the bundle are ignored.
    description = *found.getFirst();
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::load (const juce::File& bundle, double sampleRate,
                                                             int blockSize, juce::String& error)
{
    juce::PluginDescription description;
    if (! describe (bundle, description))
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    // On failure JUCE returns null and fills in error.
    return formats.createPluginInstance (description, sampleRate, blockSize, error);
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (256) == name)
            return parameter;
    return nullptr;
}

// The JUCE VST3 host keeps each VST3 state chunk base64-encoded in one XML element.
juce::MemoryBlock makeHostState (const juce::MemoryBlock& processorState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (processorState.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (state, result);
    return result;
}

std::unique_ptr<juce::XmlElement> extractProcessorState (const juce::MemoryBlock& hostState)
{
    // Bytes that are not binary XML, including an empty block, give null here.
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (head == nullptr)
        return nullptr;

    auto* component = head->getChildByName ("IComponent");
    juce::MemoryBlock chunk;
    // A missing IComponent child and text that fails base64 decoding both give null.
    if (component == nullptr || ! chunk.fromBase64Encoding (component->getAllSubText()))
        return nullptr;

    // The wrapper may append its own data after the plug-in's binary XML.
    return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
}

juce::AudioProcessor::BusesLayout makeLayout (int inputs, int outputs)
{
    // Zero channels give a disabled bus; for any other count the first named set JUCE lists wins
    // over discreteChannels, so 2 channels gets a speaker arrangement rather than two discrete
    // channels.
    const auto setOf = [] (int channels)
    {
        if (channels == 0)
            return juce::AudioChannelSet::disabled();
        // A named set where one exists: VST3 speaks in speaker arrangements, not discrete channels.
        for (const auto& set : juce::AudioChannelSet::channelSetsWithNumberOfChannels (channels))
            if (! set.isDiscreteLayout())
                return set;
        return juce::AudioChannelSet::discreteChannels (channels);
    };

    // Exactly one input bus and one output bus.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (setOf (inputs));
    layout.outputBuses.add (setOf (outputs));
    return layout;
}

} // namespace tonwick::host
