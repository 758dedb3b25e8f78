#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class TonwickProcessor;

/** What the diagnostic-information text tells support about one plug-in instance. */
struct DiagnosticInfo
{
    juce::String hostDescription;
    juce::String operatingSystem;
    double sampleRate = 0.0;
    int blockSize = 0;
    juce::String codecName;
    int port = 0;   // 0: the LAN server has not been opened
    int streamState = 0;
    int listeners = 0;
    juce::String relayUrl;
    juce::String sessionId;   // empty while no relay session is established
    bool pinSet = false;
    juce::String localIp;
};

/** Reads the instance as it is now; on the message thread. */
DiagnosticInfo readDiagnosticInfo (TonwickProcessor& processor);

/** The text, one item per line: 11 lines, or 13 with a relay session; no line break at the
    end. It never contains the PIN. */
juce::String formatDiagnosticInfo (const DiagnosticInfo& info);

/** readDiagnosticInfo, then formatDiagnosticInfo: the text that "Copy Diagnostic Info" copies. */
juce::String buildDiagnosticInfoText (TonwickProcessor& processor);

/** The name of the codec chosen in the "codec" parameter; "Unknown" when the parameter is
    missing (null) or is not a choice. */
juce::String describeCodecChoice (const juce::RangedAudioParameter* codec);
