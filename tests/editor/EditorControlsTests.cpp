// The LOCAL/REMOTE toggle and the stream name field, used through the real widgets: mouse
// clicks delivered through the editor's window and key presses into the text field.
#include "EditorTestSupport.h"
#include "Palette.h"
#include "ProcessorTestSupport.h"

using namespace tonwick::test;

namespace
{
// Drives a prepared processor and its real editor. Tests call open() themselves so they can set
// processor fields before the editor is built.
class EditorControls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Deleting the settings file first keeps values saved by an earlier test from leaking into
        // this one.
        settingsFile().deleteFile();
        processor = makePreparedProcessor (48000.0, 2);
    }

    void open()
    {
        // The timer is stopped so that state changes reach the editor only when a test calls
        // timerCallback.
        editor = std::make_unique<ShownEditor> (*processor);
        (*editor)->stopTimer();
    }

    bool remoteSelected() const
    {
        // Moving the mouse away first keeps a hover highlight from changing the sampled pixel. The
        // point (460, 78) lies in the REMOTE half, which is drawn in the raised colour when
        // selected.
        editor->moveMouseAway();
        return editor->snapshot().getPixelAt (460, 78) == paletteRaised;
    }

    void setCodecIndex (int index)
    {
        // The codec parameter is normalised over seven choices, so index 2 is sent as 2 / 6 ≈
        // 0.333.
        processor->parameters.getParameter ("codec")->setValueNotifyingHost ((float) index / 6.0f);
    }

    std::unique_ptr<TonwickProcessor> processor;
    std::unique_ptr<ShownEditor> editor;
};
} // namespace

TEST_F (EditorControls, ToggleClicksByPositionAndState)
{
    open();
    // At width 620 the toggle spans x 24..471 and y 64..91; x 248 and right of it is REMOTE.
    const struct
    {
        int x, y;
        StreamState state;
        int codecBefore;
        bool remoteAfter;
        int codecAfter;
        // Whether this click wrote remoteMode to the settings file.
        bool saved;
    } clicks[] = {
        { 100, 78, StreamState::stopped, 2, false, 2, true },    // LOCAL again: saved, codec left alone
        { 247, 78, StreamState::stopped, 2, false, 2, true },
        { 248, 78, StreamState::stopped, 2, true, 4, true },     // to REMOTE: Opus 192k
        { 471, 91, StreamState::stopped, 1, true, 1, true },     // REMOTE again: the user's choice stays
        { 472, 78, StreamState::stopped, 1, true, 1, false },    // right of the toggle
        { 300, 63, StreamState::stopped, 1, true, 1, false },    // above it
        { 300, 92, StreamState::stopped, 1, true, 1, false },    // below it
        { 24, 64, StreamState::error, 1, false, 5, true },       // to LOCAL, also after an error: Opus 256k
        { 300, 78, StreamState::connecting, 5, false, 5, false },
        { 300, 78, StreamState::reconnecting, 5, false, 5, false },
        { 300, 78, StreamState::streaming, 5, false, 5, false },
        { 300, 78, StreamState::stopped, 5, true, 4, true },
    };

    for (const auto& c : clicks)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y) + " in state " + juce::String ((int) c.state));
        setState (*processor, c.state);
        setCodecIndex (c.codecBefore);
        // The file is deleted before every click, so a saved key can only come from that click.
        settingsFile().deleteFile();

        editor->clickEditorAt (c.x, c.y);

        EXPECT_EQ (remoteSelected(), c.remoteAfter);
        EXPECT_EQ (codecIndex (*processor), c.codecAfter);
        // Combo box item IDs are the codec index plus one.
        EXPECT_EQ (editor->widget<juce::ComboBox> ("codecBox").getSelectedId(), c.codecAfter + 1);
        const auto saved = savedSettings();
        EXPECT_EQ (saved.count ("remoteMode") == 1, c.saved);
        if (c.saved)
        {
            EXPECT_EQ (saved.at ("remoteMode"), c.remoteAfter ? "1" : "0");
        }
    }

    setState (*processor, StreamState::stopped);
    (*editor)->timerCallback();
    // The last row left REMOTE selected, and the next tick shows it in the status text.
    EXPECT_EQ (editor->statusText(), "Ready | Stereo | Remote");
}

TEST_F (EditorControls, EveryEditorOpensInLocalModeWhateverTheFileSays)
{
    open();
    editor->clickEditorAt (400, 78);
    ASSERT_EQ (savedSettings()["remoteMode"], "1");
    editor->close();

    // The file now holds remoteMode 1, yet a newly opened editor starts in LOCAL.
    open();
    EXPECT_FALSE (remoteSelected());
    (*editor)->timerCallback();
    EXPECT_EQ (editor->statusText(), "Ready | Stereo");
}

TEST_F (EditorControls, TypedNameReachesTheProcessorOnEveryKeystroke)
{
    processor->streamName = "Mix";
    open();
    auto& field = editor->widget<juce::TextEditor> ("nameEditor");
    EXPECT_EQ (field.getText(), "Mix");
    EXPECT_EQ (processor->streamName, "Mix");
    field.moveCaretToEnd();

    juce::String expected = "Mix";
    for (auto c : juce::String (" Bus 2 "))
    {
        ShownEditor::type (field, c);
        expected += juce::String::charToString (c);
        EXPECT_EQ (field.getText(), expected);
        // The name reaches the processor only while messages are pumped, so each keystroke is
        // waited for rather than checked at once.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return processor->streamName == expected; })) << expected;
    }
    EXPECT_EQ (processor->streamName, "Mix Bus 2 ");   // not trimmed
}

TEST_F (EditorControls, NameFieldRefusesColonsOtherCharactersAndThe51stCharacter)
{
    open();
    auto& field = editor->widget<juce::TextEditor> ("nameEditor");

    const struct { juce::juce_wchar key; bool accepted; } keys[] = {
        { 'a', true }, { ':', false }, { ' ', true }, { '~', true }, { '!', true },
        { 0xe9, false }, { 0x263a, false }, { '\t', false }, { 'Z', true },
    };
    juce::String expected;
    for (const auto& k : keys)
    {
        ShownEditor::type (field, k.key);
        if (k.accepted)
            expected += juce::String::charToString (k.key);
        EXPECT_EQ (field.getText(), expected) << (int) k.key;
    }
    EXPECT_TRUE (pumpMessagesUntil ([&] { return processor->streamName == expected; }));

    field.clear();
    for (int i = 0; i < 50; ++i)
        ShownEditor::type (field, (juce::juce_wchar) ('a' + i % 26));
    ASSERT_EQ (field.getText().length(), 50);
    // Names stop at 50 characters, so the 51st key press is ignored.
    ShownEditor::type (field, 'Q');
    EXPECT_EQ (field.getText().length(), 50);
    EXPECT_FALSE (field.getText().containsChar ('Q'));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return processor->streamName.length() == 50; }));
}

TEST_F (EditorControls, PlaceholderIsTheTrackNameOrTheComputerName)
{
    open();
    auto& field = editor->widget<juce::TextEditor> ("nameEditor");
    // With no track name the placeholder is the computer name plus " Mix"; once a track name is
    // set, it is used instead.
    EXPECT_EQ (field.getTextToShowWhenEmpty(), juce::SystemStats::getComputerName() + " Mix");
    editor->close();

    processor->trackName = "Drum Bus";
    open();
    EXPECT_EQ (editor->widget<juce::TextEditor> ("nameEditor").getTextToShowWhenEmpty(), "Drum Bus");
}
