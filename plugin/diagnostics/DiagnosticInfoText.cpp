/*
 * Gathers one plug-in instance's state into a DiagnosticInfo and formats it as the plain-text
 * block that support reads. Reading and formatting are kept apart, so the formatting works on a
 * filled-in struct alone.
 */
#include "DiagnosticInfoText.h"

#include "NetworkProbes.h"
#include "RelayEndpoint.h"
#include "StreamController.h"
#include "TonwickProcessor.h"

namespace
{
// Maps the processor's streamState numbers to names; any value outside 0 to 4 reads as Unknown.
juce::String describeStreamState (int state)
{
    switch (state)
    {
        case 0:  return "Stopped";
        case 1:  return "Connecting";
        case 2:  return "Reconnecting";
        case 3:  return "Streaming";
        case 4:  return "Error";
        default: return "Unknown";
    }
}
} // namespace

juce::String describeCodecChoice (const juce::RangedAudioParameter* codec)
{
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (codec))
        return TonwickProcessor::getCodecChoices()[choice->getIndex()];
    return "Unknown";
}

DiagnosticInfo readDiagnosticInfo (TonwickProcessor& processor)
{
    DiagnosticInfo info;
    info.hostDescription = juce::PluginHostType().getHostDescription();
    info.operatingSystem = juce::SystemStats::getOperatingSystemName();
    info.sampleRate = processor.getSampleRate();
    info.blockSize = processor.getBlockSize();
    info.codecName = describeCodecChoice (processor.parameters.getParameter ("codec"));
    // These are atomic loads, so each value written by another thread is read whole, though the
    // values together are not one consistent snapshot.
    info.port = processor.streamController->serverPort.load();
    info.streamState = processor.streamState.load();
    info.listeners = processor.totalListeners.load();
    // The relay that the session id belongs to: TONWICK_RELAY_URL, when set, takes the
    // built-in endpoint's place for every stream of the plug-in.
    info.relayUrl = relayEndpointUrl();
    info.sessionId = processor.streamController->getSessionId();
    info.pinSet = processor.streamPin.isNotEmpty();
    info.localIp = findLocalIPv4Address();
    return info;
}

juce::String formatDiagnosticInfo (const DiagnosticInfo& info)
{
    juce::StringArray lines;
    lines.add ("Tonwick v" JucePlugin_VersionString);
    lines.add ("DAW: " + info.hostDescription);
    lines.add ("OS: " + info.operatingSystem);
    // Truncated to whole hertz: 44100.0 shows as 44100 and 88200.5 as 88200.
    lines.add ("Sample Rate: " + juce::String (static_cast<int> (info.sampleRate)) + " Hz");
    lines.add ("Buffer Size: " + juce::String (info.blockSize) + " samples");
    lines.add ("Codec: " + info.codecName);
    // Port 0 means the server was never opened.
    lines.add ("Port: " + (info.port != 0 ? juce::String (info.port) : juce::String ("not started")));
    lines.add ("State: " + describeStreamState (info.streamState));
    lines.add ("Listeners: " + juce::String (info.listeners));
    // The relay URL and the session id appear together, and only with a session, which gives the
    // 11 or 13 lines.
    if (info.sessionId.isNotEmpty())
    {
        lines.add ("Relay URL: " + info.relayUrl);
        lines.add ("Session ID: " + info.sessionId);
    }
    // Only whether a PIN is set is written.
    lines.add (juce::String ("PIN: ") + (info.pinSet ? "Set" : "Not set"));
    lines.add ("Local IP: " + info.localIp);
    return lines.joinIntoString ("\n");
}

juce::String buildDiagnosticInfoText (TonwickProcessor& processor)
{
    return formatDiagnosticInfo (readDiagnosticInfo (processor));
}
