// The editor's 30 Hz tick, driven one tick at a time with the stream status set as the
// streaming engine sets it: button, dimming, status line and the listener heuristics.
#include "EditorTestSupport.h"
#include "Palette.h"
#include "ProcessorTestSupport.h"

using namespace tonwick::test;

namespace
{
const juce::String hint = "  |  Click wrench icon in the upper right to run diagnostics";
const juce::String trouble = "Listeners having trouble connecting | Click wrench icon for diagnostics";

class EditorTicks : public EditorOnScreen<>
{
protected:
    /** Runs `count` ticks with `listeners` listeners and returns the last status line. */
    juce::String ticks (int count, int listeners)
    {
        processor->totalListeners.exchange (listeners);
        for (int i = 0; i < count; ++i)
        {
            (*editor)->timerCallback();
            ++tickNumber;
        }
        return editor->statusText();
    }

    juce::String tick (int listeners) { return ticks (1, listeners); }

    /** A listener present for `present` ticks, then gone for one tick. */
    void listenerVisits (int present)
    {
        ticks (present, 1);
        tick (0);
    }

    int tickNumber = 0;
};
} // namespace

TEST_F (EditorTicks, StatusLineButtonAndDimmingFollowTheState)
{
    const juce::Colour muted = paletteMuted, accent = paletteAccent;
    const struct
    {
        StreamState state;
        int listeners;
        bool discoveryUnavailable;
        const char* line;
        juce::Colour colour;
        const char* button;
        bool busy;
    } cases[] = {
        { StreamState::stopped, 0, false, "Ready | Stereo", muted, "Start Streaming", false },
        { StreamState::connecting, 0, false, "Starting...", muted, "Starting...", true },
        { StreamState::reconnecting, 0, false, "Reconnecting...", statusWarningColour, "Reconnecting...", true },
        { StreamState::streaming, 0, false, "0 listeners | Opus 256k", accent, "Stop Streaming", true },
        { StreamState::streaming, 1, false, "1 listener | Opus 256k", accent, "Stop Streaming", true },
        { StreamState::streaming, 2, true, "2 listeners | Opus 256k | LAN discovery unavailable", accent, "Stop Streaming", true },
        { StreamState::error, 0, false, "Error: Server unreachable", statusErrorColour, "Start Streaming", false },
        { (StreamState) 9, 0, false, "Ready | Stereo", muted, "Start Streaming", false },
    };

    processor->errorKind.exchange ((int) StreamErrorKind::serverUnreachable);
    auto& button = editor->startButton();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        setState (*processor, c.state);
        processor->lanDiscoveryUnavailable.exchange (c.discoveryUnavailable);
        EXPECT_EQ (tick (c.listeners), c.line);
        EXPECT_EQ (editor->statusColour(), c.colour);
        EXPECT_EQ (button.getButtonText(), c.button);

        const bool streaming = c.state == StreamState::streaming;
        EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), streaming ? paletteAccent : paletteText);
        EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), streaming ? paletteAccentDeep : paletteBase);
        for (const char* control : { "nameEditor", "codecBox" })
        {
            auto& widget = editor->widget<juce::Component> (control);
            EXPECT_EQ (widget.isEnabled(), ! c.busy) << control;
            EXPECT_NEAR (widget.getAlpha(), c.busy ? 0.3f : 1.0f, 1.0f / 255.0f) << control;   // kept in 8 bits
        }
    }
}

TEST_F (EditorTicks, StatusLineNamesTheCodecChoiceAndTheInputLayout)
{
    setState (*processor, StreamState::streaming);
    const char* names[] = { "PCM Lossless", "Opus 64k", "Opus 96k", "Opus 128k", "Opus 192k", "Opus 256k", "Opus 320k" };
    for (int index = 0; index < 7; ++index)
    {
        processor->parameters.getParameter ("codec")->setValueNotifyingHost ((float) index / 6.0f);
        EXPECT_EQ (tick (3), juce::String ("3 listeners | ") + names[index]);
    }

    auto mono = makePreparedProcessor (48000.0, 1);
    ShownEditor monoEditor (*mono);
    monoEditor->stopTimer();
    monoEditor->timerCallback();
    EXPECT_EQ (monoEditor.statusText(), "Ready | Mono");

    auto twelve = makePreparedProcessor (48000.0, 12);
    ShownEditor twelveEditor (*twelve);
    twelveEditor->stopTimer();
    twelveEditor->timerCallback();
    EXPECT_EQ (twelveEditor.statusText(), "Ready | 12 ch");
}

TEST_F (EditorTicks, NoListenerHintFromTick1801UntilAListenerJoins)
{
    setState (*processor, StreamState::streaming);
    EXPECT_EQ (ticks (1800, 0), "0 listeners | Opus 256k");
    EXPECT_EQ (tick (0), "0 listeners | Opus 256k");             // tick 1801 sets the hint
    EXPECT_EQ (tick (0), "0 listeners | Opus 256k" + hint);      // shown from the next tick
    EXPECT_EQ (ticks (100, 0), "0 listeners | Opus 256k" + hint);

    EXPECT_EQ (tick (1), "1 listener | Opus 256k" + hint);       // this tick clears it
    EXPECT_EQ (tick (1), "1 listener | Opus 256k");

    // Counting starts again from zero.
    EXPECT_EQ (ticks (1801, 0), "0 listeners | Opus 256k");
    EXPECT_EQ (tick (0), "0 listeners | Opus 256k" + hint);
    // Stopping clears it on the first tick, whose own line still carries it.
    setState (*processor, StreamState::stopped);
    EXPECT_EQ (tick (0), "Ready | Stereo" + hint);
    EXPECT_EQ (tick (0), "Ready | Stereo");
}

TEST_F (EditorTicks, ThreeQuickDropsInTheWindowShowTheTroubleText)
{
    setState (*processor, StreamState::streaming);
    tick (0);

    listenerVisits (10);    // the first drop opens the window
    listenerVisits (59);    // 59 ticks present is still quick
    EXPECT_EQ (tick (0), "0 listeners | Opus 256k");
    listenerVisits (1);     // the third: trouble from the next tick on
    EXPECT_EQ (tick (0), trouble);
    EXPECT_EQ (editor->statusColour(), statusWarningColour);
    EXPECT_EQ (ticks (50, 2), trouble);
}

TEST_F (EditorTicks, ListenersStayingSixtyTicksOrFallingToOneAreNoDrops)
{
    setState (*processor, StreamState::streaming);
    tick (0);
    for (int i = 0; i < 5; ++i)
        listenerVisits (60);
    EXPECT_EQ (tick (0), "0 listeners | Opus 256k");

    for (int i = 0; i < 5; ++i)
    {
        ticks (5, 2);
        ticks (5, 1);
    }
    EXPECT_EQ (tick (1), "1 listener | Opus 256k");
}

TEST_F (EditorTicks, TheTroubleWindowClosesAfter900Ticks)
{
    setState (*processor, StreamState::streaming);
    tick (0);
    listenerVisits (5);
    const int firstDrop = tickNumber;   // opens the window
    listenerVisits (5);
    listenerVisits (5);
    EXPECT_EQ (tick (0), trouble);

    // The window's count passes 900 on the 899th tick after the first drop, which resets it
    // after writing its own line.
    EXPECT_EQ (ticks (firstDrop + 899 - tickNumber, 0), trouble);
    EXPECT_EQ (tick (0), "0 listeners | Opus 256k");

    // A fresh window needs three new drops.
    listenerVisits (5);
    listenerVisits (5);
    EXPECT_EQ (tick (0), "0 listeners | Opus 256k");
    listenerVisits (5);
    EXPECT_EQ (tick (0), trouble);
}

TEST_F (EditorTicks, LeavingStreamingResetsTheHeuristics)
{
    setState (*processor, StreamState::streaming);
    tick (0);
    for (int i = 0; i < 3; ++i)
        listenerVisits (3);
    EXPECT_EQ (tick (0), trouble);

    setState (*processor, StreamState::reconnecting);
    EXPECT_EQ (tick (0), trouble);          // this tick's line comes before the reset
    EXPECT_EQ (tick (0), "Reconnecting...");

    setState (*processor, StreamState::streaming);
    EXPECT_EQ (tick (0), "0 listeners | Opus 256k");
    listenerVisits (3);
    listenerVisits (3);
    EXPECT_EQ (tick (0), "0 listeners | Opus 256k");
}
