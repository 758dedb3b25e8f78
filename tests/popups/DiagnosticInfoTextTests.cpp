// The diagnostic-information text that "Copy Diagnostic Info" puts on the clipboard: its
// lines from a record, and from a real plug-in instance before and after the host prepares
// it and a stream starts and stops.
#include "DiagnosticInfoText.h"
#include "EditorTestSupport.h"
#include "EngineTestSupport.h"
#include "FakePlatform.h"
#include "RelayEndpoint.h"

#include <gtest/gtest.h>


using namespace tonwick::test;

namespace
{
// Baseline record: a stopped stream with port 0, no listeners, no session id and no PIN. Each case
// and loop below starts from a fresh copy and changes only what it tests.
DiagnosticInfo someInfo()
{
    DiagnosticInfo info;
    info.hostDescription = "Reaper";
    info.operatingSystem = "Linux";
    info.sampleRate = 48000.0;
    info.blockSize = 512;
    info.codecName = "Opus 256k";
    info.port = 0;
    info.streamState = 0;
    info.listeners = 0;
    info.relayUrl = "wss://relay.harrowbend.example/ws";
    info.pinSet = false;
    info.localIp = "192.168.1.20";
    return info;
}

// One row of the table: a label printed on failure, an edit applied to the baseline, and the exact
// text expected for it.
struct TextCase
{
    const char* what;
    std::function<void (DiagnosticInfo&)> change;
    const char* text;
};

TEST (DiagnosticInfoText, LinesFromTheRecord)
{
    // The first row shows that a relay URL alone adds no lines: "Relay URL" and "Session ID"
    // appear only in the second row, which also sets a session id. Port 0 reads "not started".
    const std::vector<TextCase> cases {
        { "stopped, never started",
          [] (DiagnosticInfo&) {},
          "Tonwick v1.0.3\nDAW: Reaper\nOS: Linux\nSample Rate: 48000 Hz\nBuffer Size: 512 samples\nCodec: Opus 256k\n"
          "Port: not started\nState: Stopped\nListeners: 0\nPIN: Not set\nLocal IP: 192.168.1.20" },
        { "streaming with a relay session",
          [] (DiagnosticInfo& i) {
              i.port = 51234;
              // State 3 is the value the state-name test below maps to "Streaming".
              i.streamState = 3;
              i.listeners = 2;
              i.sessionId = "a1b2c3";
              i.pinSet = true;
          },
          "Tonwick v1.0.3\nDAW: Reaper\nOS: Linux\nSample Rate: 48000 Hz\nBuffer Size: 512 samples\nCodec: Opus 256k\n"
          "Port: 51234\nState: Streaming\nListeners: 2\nRelay URL: wss://relay.harrowbend.example/ws\nSession ID: a1b2c3\n"
          "PIN: Set\nLocal IP: 192.168.1.20" },
        { "before the host prepared it",
          [] (DiagnosticInfo& i) {
              i.sampleRate = 0.0;
              i.blockSize = 0;
              i.codecName = "Unknown";
              i.localIp = "127.0.0.1";
          },
          "Tonwick v1.0.3\nDAW: Reaper\nOS: Linux\nSample Rate: 0 Hz\nBuffer Size: 0 samples\nCodec: Unknown\n"
          "Port: not started\nState: Stopped\nListeners: 0\nPIN: Not set\nLocal IP: 127.0.0.1" },
    };
    // A fresh baseline per row keeps one row's edits from leaking into the next.
    for (const auto& c : cases)
    {
        auto info = someInfo();
        c.change (info);
        EXPECT_EQ (formatDiagnosticInfo (info), c.text) << c.what;
    }
}

TEST (DiagnosticInfoText, RatesAreTruncatedAndStatesNamed)
{
    // The rate is truncated, not rounded: 44100.99 gives 44100 and 88199.5 gives 88199.
    for (const auto& [rate, line] : std::vector<std::pair<double, const char*>> {
             { 44100.0, "Sample Rate: 44100 Hz" }, { 44100.99, "Sample Rate: 44100 Hz" }, { 88199.5, "Sample Rate: 88199 Hz" } })
    {
        auto info = someInfo();
        info.sampleRate = rate;
        EXPECT_TRUE (juce::StringArray::fromLines (formatDiagnosticInfo (info)).contains (line)) << rate;
    }

    // States 0 to 4 have names; anything outside that range, such as 5 or -1, reads "Unknown".
    for (const auto& [state, line] : std::vector<std::pair<int, const char*>> {
             { 0, "State: Stopped" }, { 1, "State: Connecting" }, { 2, "State: Reconnecting" }, { 3, "State: Streaming" },
             { 4, "State: Error" }, { 5, "State: Unknown" }, { -1, "State: Unknown" } })
    {
        auto info = someInfo();
        info.streamState = state;
        EXPECT_TRUE (juce::StringArray::fromLines (formatDiagnosticInfo (info)).contains (line)) << state;
    }
}

TEST (DiagnosticInfoText, CodecNameFromTheParameter)
{
    // A null parameter and a parameter that is not a choice both give "Unknown".
    EXPECT_EQ (describeCodecChoice (nullptr), "Unknown");

    juce::AudioParameterFloat notAChoice { juce::ParameterID { "codec", 1 }, "Codec", 0.0f, 6.0f, 3.0f };
    EXPECT_EQ (describeCodecChoice (&notAChoice), "Unknown");

    // The choice parameter starts at index 2, "Opus 96k". Setting its normalised value to 1.0
    // moves it to the last choice, "Opus 320k".
    juce::AudioParameterChoice choice { juce::ParameterID { "codec", 1 }, "Codec", TonwickProcessor::getCodecChoices(), 2 };
    EXPECT_EQ (describeCodecChoice (&choice), "Opus 96k");
    choice.setValueNotifyingHost (1.0f);
    EXPECT_EQ (describeCodecChoice (&choice), "Opus 320k");
}

// ---------------------------------------------------------------------------------------
// From a plug-in instance

/** The lines of the instance's text, with the check that there is no line break at its end. */
juce::StringArray linesOf (TonwickProcessor& processor)
{
    // Tokenising on "\n" alone keeps an empty line as its own token, so the indexes used below
    // match the formatted lines.
    const auto text = buildDiagnosticInfoText (processor);
    EXPECT_FALSE (text.endsWith ("\n"));
    return juce::StringArray::fromTokens (text, "\n", "");
}

class InstanceText : public ::testing::Test
{
protected:
    // No private address on any adapter.
    platform::ScopedAdapterWalk adapters { fixedAdapters (
        std::vector { adapter ("lo", true, { "127.0.0.1" }), adapter ("eth0", true, { "100.64.0.7" }) }) };
};

TEST_F (InstanceText, BeforeTheHostPreparesIt)
{
    TonwickProcessor processor;
    const auto lines = linesOf (processor);

    // An unprepared instance reports rate and block size 0 and "DAW: Unknown", and its codec line
    // shows the parameter's initial choice.
    const juce::StringArray expected { "Tonwick v1.0.3",
                                       "DAW: Unknown",
                                       "OS: " + juce::SystemStats::getOperatingSystemName(),
                                       "Sample Rate: 0 Hz",
                                       "Buffer Size: 0 samples",
                                       "Codec: Opus 256k",
                                       "Port: not started",
                                       "State: Stopped",
                                       "Listeners: 0",
                                       "PIN: Not set",
                                       "Local IP: 127.0.0.1" };
    EXPECT_EQ (lines, expected);
}

TEST_F (InstanceText, PreparedRatesBlockSizesAndCodec)
{
    // A fractional prepared rate is truncated as well: 47999.75 gives "47999 Hz".
    for (const auto& [rate, block, rateLine, blockLine] : std::vector<std::tuple<double, int, const char*, const char*>> {
             { 44100.0, 256, "Sample Rate: 44100 Hz", "Buffer Size: 256 samples" },
             { 47999.75, 480, "Sample Rate: 47999 Hz", "Buffer Size: 480 samples" } })
    {
        const auto processor = makePreparedProcessor (rate, 2, block);
        // Codec index 0 reads "PCM Lossless".
        setCodec (*processor, 0);
        const auto lines = linesOf (*processor);
        EXPECT_EQ (lines[3], rateLine);
        EXPECT_EQ (lines[4], blockLine);
        EXPECT_EQ (lines[5], "Codec: PCM Lossless");
    }
}

TEST_F (InstanceText, PinIsOnlySaidToBeSet)
{
    TonwickProcessor processor;
    // The PIN's digits must never reach text that goes to the clipboard; only whether one is set
    // is reported.
    processor.streamPin = "4821";
    const auto text = buildDiagnosticInfoText (processor);
    EXPECT_TRUE (juce::StringArray::fromLines (text).contains ("PIN: Set"));
    EXPECT_FALSE (text.contains ("4821"));
}

TEST_F (InstanceText, LocalAddressIsTheFirstPrivateOne)
{
    const platform::ScopedAdapterWalk lan (fixedAdapters (
        std::vector { adapter ("eth0", true, { "169.254.3.3", "10.1.2.3" }) }));
    TonwickProcessor processor;
    // Without relay lines the text has 11 lines, and the local address is the last of them, index
    // 10.
    EXPECT_EQ (linesOf (processor)[10], "Local IP: 10.1.2.3");
}

TEST_F (InstanceText, PortStaysAfterTheStreamStops)
{
    const auto processor = makePreparedProcessor (48000.0, 2);
    processor->streamController->start ("Port Test", false, {});
    ASSERT_EQ (processor->streamState.load(), (int) StreamState::streaming) << processor->getStatusText();
    // The port is read while streaming so the check after the stop can show that the port line
    // still reports it.
    const auto port = juce::String (processor->streamController->serverPort.load());

    auto lines = linesOf (*processor);
    EXPECT_EQ (lines[6], "Port: " + port);
    EXPECT_EQ (lines[7], "State: Streaming");
    // A relay session adds "Relay URL" and "Session ID", which would make 13 lines.
    EXPECT_EQ (lines.size(), 11) << "no relay session in local mode";

    processor->streamController->requestStop();
    lines = linesOf (*processor);
    EXPECT_EQ (lines[6], "Port: " + port);
    EXPECT_EQ (lines[7], "State: Stopped");
}

TEST_F (InstanceText, RelayUrlIsTheEndpointInUse)
{
    // The inner scope ends the unset override before the explicit one is installed. With no URL
    // set, the record carries defaultRelayUrl.
    TonwickProcessor processor;
    {
        const ScopedRelayUrl unset ({});
        EXPECT_EQ (readDiagnosticInfo (processor).relayUrl, defaultRelayUrl);
    }
    const ScopedRelayUrl overridden ("wss://127.0.0.1:9443/ws");
    EXPECT_EQ (readDiagnosticInfo (processor).relayUrl, "wss://127.0.0.1:9443/ws");
}
} // namespace
