// Starting and stopping through the editor's button, with the real stream controller, a
// listener on loopback, and the lifetimes of editor, start thread and processor.
#include "EditorTestSupport.h"
#include "HostFeeder.h"
#include "LanTestListener.h"
#include "Palette.h"
#include "ProcessorTestSupport.h"
#include "StreamController.h"
#include "StreamStarter.h"

#include <cmath>

using namespace tonwick::test;

namespace
{
// Upper bound for each wait on the start thread, the listener or the status line; a wait that runs
// out fails its assertion.
constexpr auto waitLimit = std::chrono::milliseconds (20000);

// 440 Hz sine at amplitude 0.5 on channel 0, silence on every other channel, with the frame index
// turned into seconds at 48000 Hz; the listener checks this amplitude at 440 Hz.
float tone (int channel, long frame)
{
    return channel == 0 ? 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) frame / 48000.0)
                        : 0.0f;
}

class EditorStreams : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings start fresh, then mark the first stream as done, so that a start shows the
        // streaming line and not the first-start tip; the tip tests delete the file again.
        settingsFile().deleteFile();
        writeSettings ({ { "firstStreamDone", true } });
        // 48 kHz stereo, matching the rate that `tone` assumes.
        processor = makePreparedProcessor (48000.0, 2);
        // Built on the processor with `tone` as the source of its audio, so a listener hears a
        // known signal.
        host = std::make_unique<HostFeeder> (*processor, 480, tone);
    }

    void TearDown() override
    {
        // The feeder was built on the processor, so it goes before the processor is destroyed.
        host.reset();
    }

    /** Clicks the editor's start button and waits until the start thread has handed its result back. */
    void startThroughTheButton (ShownEditor& editor)
    {
        editor.click (editor.startButton());
        // The button is disabled while the start thread works and enabled again once its result is
        // handed back, so this marks the end of a start whether it succeeded or failed.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.startButton().isEnabled(); }, waitLimit));
    }

    bool waitForStatus (ShownEditor& editor, const juce::String& text)
    {
        return pumpMessagesUntil ([&] { return editor.statusText() == text; }, waitLimit);
    }

    // Port the stream controller's server listens on; a LAN listener connects here.
    std::uint16_t port() const { return processor->streamController->serverPort.load(); }

    /** The streaming status line; without a DNS-SD service on the machine it says so. */
    juce::String streamingLine (int listeners) const
    {
        // For example, 1 gives "1 listener | Opus 256k" and 0 gives "0 listeners | Opus 256k",
        // plus the discovery note when the processor reports it.
        return juce::String (listeners) + (listeners == 1 ? " listener" : " listeners") + " | Opus 256k"
               + (processor->lanDiscoveryUnavailable.load() ? " | LAN discovery unavailable" : "");
    }

    std::unique_ptr<TonwickProcessor> processor;
    std::unique_ptr<HostFeeder> host;
};
} // namespace

TEST_F (EditorStreams, StartAndStopThroughTheButtonWithAListener)
{
    ShownEditor editor (*processor);
    auto& field = editor.widget<juce::TextEditor> ("nameEditor");
    // Typed one character at a time, as a user would.
    for (auto c : juce::String ("Editor Test"))
        ShownEditor::type (field, c);

    editor.click (editor.startButton());
    // Checked straight after the click, before any messages are pumped: the start runs on its own
    // thread.
    EXPECT_FALSE (editor.startButton().isEnabled());
    EXPECT_EQ (editor.startButton().getButtonText(), "Starting...");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.startButton().isEnabled(); }, waitLimit));
    // On failure, the processor's status text is printed with the assertion.
    ASSERT_EQ (processor->streamState.load(), (int) StreamState::streaming) << processor->getStatusText();
    EXPECT_TRUE (waitForStatus (editor, streamingLine (0)));
    EXPECT_EQ (editor.startButton().getButtonText(), "Stop Streaming");

    // Joins the running stream on its server port.
    LanTestListener listener (port(), "default");
    ASSERT_TRUE (listener.waitUntilJoined (waitLimit));
    EXPECT_EQ (listener.streamName(), "Editor Test");
    EXPECT_TRUE (waitForStatus (editor, streamingLine (1)));
    EXPECT_EQ (editor.statusColour(), paletteAccent);

    // Sixty packets give enough decoded audio to measure the 440 Hz tone at about the 0.5 that
    // `tone` sends.
    ASSERT_TRUE (listener.waitForPackets (60, waitLimit));
    EXPECT_NEAR (listener.toneAmplitude (0, 440.0), 0.5, 0.05);

    editor.click (editor.startButton());
    // Stopping takes effect within the click itself, with no wait.
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::stopped);
    EXPECT_TRUE (listener.waitForText ("session_ended", waitLimit));
    EXPECT_TRUE (waitForStatus (editor, "Ready | Stereo"));
    EXPECT_EQ (editor.startButton().getButtonText(), "Start Streaming");
    EXPECT_TRUE (editor.startButton().isEnabled());
}

TEST_F (EditorStreams, AFailedStartShowsTheErrorInTheErrorColourAndCanBeRetried)
{
    // Not prepared by a host: there is no sample rate to stream at.
    auto unprepared = std::make_unique<TonwickProcessor>();
    ShownEditor editor (*unprepared);

    // The second round shows that the button works again after a failed start.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        startThroughTheButton (editor);
        ASSERT_EQ (unprepared->streamState.load(), (int) StreamState::error);
        EXPECT_TRUE (waitForStatus (editor, "Error: " + unprepared->getStatusText()));
        EXPECT_TRUE (editor.statusText().startsWith ("Error: "));
        EXPECT_EQ (editor.statusColour(), statusErrorColour);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.startButton().getButtonText() == "Start Streaming"; }));
    }
}

TEST_F (EditorStreams, TheFirstStartEverShowsTheTipFor450TicksAndIsRemembered)
{
    // No saved flag, so this start counts as the first ever.
    settingsFile().deleteFile();
    ShownEditor editor (*processor);
    // With the timer stopped, each tick is driven by hand and can be counted.
    editor->stopTimer();

    startThroughTheButton (editor);
    // The flag is saved when the start happens, not when the tip ends.
    EXPECT_EQ (savedSettings()["firstStreamDone"], "1");
    // Ticks 1 through 451 show the tip; the tick after them shows the streaming line.
    for (int tick = 1; tick <= 451; ++tick)
    {
        editor->timerCallback();
        ASSERT_EQ (editor.statusText(), "Tip: If macOS asks to allow incoming connections, click Allow") << "tick " << tick;
    }
    EXPECT_EQ (editor.statusColour(), paletteAccent);
    editor->timerCallback();
    EXPECT_EQ (editor.statusText(), streamingLine (0));

    // Every later start, from any editor, goes without it.
    editor.click (editor.startButton());
    // The stop comes before the close, so the reopened editor starts a new stream.
    editor.close();
    ShownEditor another (*processor);
    another->stopTimer();
    startThroughTheButton (another);
    another->timerCallback();
    EXPECT_EQ (another.statusText(), streamingLine (0));
}

TEST_F (EditorStreams, TheTipIsRememberedAlsoWhenTheFirstStartFails)
{
    settingsFile().deleteFile();
    auto unprepared = std::make_unique<TonwickProcessor>();
    ShownEditor editor (*unprepared);
    editor->stopTimer();

    startThroughTheButton (editor);
    editor->timerCallback();
    // While the state is error, the error line outranks the tip.
    EXPECT_TRUE (editor.statusText().startsWith ("Error: "));   // the tip waits out the error
    EXPECT_EQ (savedSettings()["firstStreamDone"], "1");

    // Once the error clears, the tip that was held back appears.
    setState (*unprepared, StreamState::stopped);
    editor->timerCallback();
    EXPECT_TRUE (editor.statusText().startsWith ("Tip: "));
}

TEST_F (EditorStreams, ABlankNameStartsAsTheTrackNameOrTheComputerName)
{
    // Blank or whitespace-only names fall back to the track name, or to the computer name plus "
    // Mix" when there is no track name; other names are trimmed.
    const struct { const char* trackName; const char* typed; juce::String expected; } cases[] = {
        { "Drum Bus", "", "Drum Bus" },
        { "Drum Bus", "   ", "Drum Bus" },
        { "", " ", juce::SystemStats::getComputerName() + " Mix" },
        { "Drum Bus", "  Live  ", "Live" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("typed '") + c.typed + "'");
        processor->trackName = c.trackName;
        // Cleared so that only the typed text ends up as the stream name.
        processor->streamName = "";
        ShownEditor editor (*processor);
        auto& field = editor.widget<juce::TextEditor> ("nameEditor");
        for (auto ch : juce::String (c.typed))
            ShownEditor::type (field, ch);
        // Typed text reaches the processor as typed, spaces included; trimming happens only when
        // the stream starts.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return processor->streamName == c.typed; }));

        startThroughTheButton (editor);
        ASSERT_EQ (processor->streamState.load(), (int) StreamState::streaming);
        LanTestListener listener (port(), "default");
        ASSERT_TRUE (listener.waitUntilJoined (waitLimit));
        EXPECT_EQ (juce::String (listener.streamName()), c.expected);

        // A blank field shows the name it started with; the saved name stays as typed.
        EXPECT_EQ (field.getText(), juce::String (c.typed).trim().isEmpty() ? c.expected : juce::String (c.typed));
        EXPECT_EQ (processor->streamName, c.typed);
        editor.click (editor.startButton());
    }
}

TEST_F (EditorStreams, DestroyingThePluginDuringAStart)
{
    // Repeated three times so the teardown meets the start thread at more than one point.
    for (int round = 0; round < 3; ++round)
    {
        auto plugin = makePreparedProcessor (48000.0, 2);
        auto editor = std::make_unique<ShownEditor> (*plugin);
        editor->click (editor->startButton());

        // The host closes the window and deletes the plug-in while the start thread is likely
        // still at work (a LAN start is quick; the pairing tests hold one at the relay).
        editor.reset();
        plugin.reset();
        // Lets any result already posted by the start thread run with neither editor nor plug-in
        // alive.
        pumpMessagesFor (std::chrono::milliseconds (50));   // the start's result finds no editor
    }
}

TEST_F (EditorStreams, ClosingTheEditorDuringAStartAndReopeningIt)
{
    auto editor = std::make_unique<ShownEditor> (*processor);
    editor->click (editor->startButton());
    // Still true right after the click, so the editor is destroyed while the start is under way.
    ASSERT_TRUE (processor->streamStarter->isStarting());
    editor.reset();

    // The stream still starts; its result is dropped with nobody to show it.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! processor->streamStarter->isStarting(); }, waitLimit));
    // Delivers the result with no editor to take it.
    pumpMessagesFor (std::chrono::milliseconds (50));
    ASSERT_EQ (processor->streamState.load(), (int) StreamState::streaming);

    ShownEditor reopened (*processor);
    EXPECT_TRUE (waitForStatus (reopened, streamingLine (0)));
    EXPECT_EQ (reopened.startButton().getButtonText(), "Stop Streaming");
    EXPECT_TRUE (reopened.startButton().isEnabled());
    // 314 is the local layout height, with no pairing code shown.
    EXPECT_EQ (reopened->getHeight(), 314);
    EXPECT_TRUE (reopened.widget<juce::Label> ("pairingCodeLabel").getText().isEmpty());

    reopened.click (reopened.startButton());
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::stopped);
}

TEST_F (EditorStreams, FiftyOpenCloseCyclesWhileStreaming)
{
    {
        // Scoped so that this editor closes while the stream keeps running.
        ShownEditor first (*processor);
        startThroughTheButton (first);
    }
    ASSERT_EQ (processor->streamState.load(), (int) StreamState::streaming);
    LanTestListener listener (port(), "default");
    ASSERT_TRUE (listener.waitUntilJoined (waitLimit));

    for (int cycle = 0; cycle < 50; ++cycle)
    {
        ShownEditor editor (*processor);
        // Each fresh editor has to find the running stream and its one listener.
        ASSERT_TRUE (waitForStatus (editor, streamingLine (1))) << "cycle " << cycle;
    }

    // Packets keep flowing after the fifty cycles: 25 more must arrive.
    const auto before = listener.packetsReceived();
    EXPECT_TRUE (listener.waitForPackets (before + 25, waitLimit));
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::streaming);
    // Stopped through the controller, since no editor is left open.
    processor->streamController->requestStop();
}
