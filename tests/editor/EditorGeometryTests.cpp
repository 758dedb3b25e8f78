// Sizes and widget bounds of the real editor, in both layouts and at the widths that matter.
#include "EditorTestSupport.h"
#include "MetersPanelComponent.h"
#include "ProcessorTestSupport.h"

using namespace tonwick::test;

namespace
{
// One row of a layout table: a widget found by name and the exact bounds it must have.
struct ExpectedBounds
{
    const char* widget;
    juce::Rectangle<int> bounds;
};

class EditorGeometry : public EditorOnScreen<>
{
protected:
    /** The pairing layout as a remote start from this editor leaves it: REMOTE selected,
        streaming, and the start's code in the code label. */
    void enterPairingLayout()
    {
        // Per the toggle geometry, x 400 falls in the REMOTE half.
        editor->clickEditorAt (400, 78);
        setState (*processor, StreamState::streaming);
        // The code label is filled in and resized() called by hand because the timer tick that
        // would relayout is not run here.
        editor->widget<juce::Label> ("pairingCodeLabel").setText ("042917", juce::dontSendNotification);
        (*editor)->resized();
    }

    void expectBounds (const std::vector<ExpectedBounds>& table)
    {
        for (const auto& expected : table)
        {
            // Every listed widget must match its bounds exactly and be visible.
            auto& widget = editor->widget<juce::Component> (expected.widget);
            EXPECT_EQ (widget.getBounds(), expected.bounds) << expected.widget;
            EXPECT_TRUE (widget.isVisible()) << expected.widget;
        }
    }
};
} // namespace

TEST_F (EditorGeometry, ANewEditorIs620By314)
{
    EXPECT_EQ ((*editor)->getWidth(), 620);
    EXPECT_EQ ((*editor)->getHeight(), 314);
}

TEST_F (EditorGeometry, ResizingKeepsTheWidthInRangeAndSnapsTheHeight)
{
    // The width is clamped to 500..900 and the requested height is ignored: 300 × 200 becomes 500
    // × 314.
    const struct { int width, height, expectedWidth; } cases[] = {
        { 300, 200, 500 }, { 499, 314, 500 }, { 500, 900, 500 }, { 620, 450, 620 },
        { 750, 100, 750 }, { 900, 580, 900 }, { 901, 314, 900 }, { 2000, 2000, 900 },
    };

    for (bool pairing : { false, true })
    {
        if (pairing)
            enterPairingLayout();
        // The height is fixed by layout, 314 for local and 370 for pairing, whatever was asked
        // for.
        const int snappedHeight = pairing ? 370 : 314;
        for (const auto& c : cases)
        {
            // What a host and the corner resizer do: the editor's constrained bounds.
            (*editor)->setBoundsConstrained ({ 0, 0, c.width, c.height });
            EXPECT_EQ ((*editor)->getWidth(), c.expectedWidth) << c.width << " x " << c.height << (pairing ? " pairing" : " local");
            EXPECT_EQ ((*editor)->getHeight(), snappedHeight) << c.width << " x " << c.height << (pairing ? " pairing" : " local");
        }
    }
}

TEST_F (EditorGeometry, LocalLayoutAtThreeWidths)
{
    // At each width the left column is width − 172 wide (500 gives 328, 900 gives 728). The meters
    // panel is 120 wide against the right edge, the settings button sits at width − 32 and the
    // diagnostics button at width − 58.
    const std::map<int, std::vector<ExpectedBounds>> layouts {
        { 500, { { "nameLabel", { 24, 104, 328, 12 } }, { "nameEditor", { 24, 120, 328, 34 } },
                 { "codecLabel", { 24, 166, 328, 12 } }, { "codecBox", { 24, 182, 328, 34 } },
                 { "startButton", { 24, 228, 328, 44 } }, { "statusLabel", { 24, 282, 328, 16 } },
                 { "metersPanel", { 380, 44, 120, 270 } }, { "settingsButton", { 468, 12, 20, 20 } },
                 { "diagnosticsButton", { 442, 12, 20, 20 } } } },
        { 620, { { "nameLabel", { 24, 104, 448, 12 } }, { "nameEditor", { 24, 120, 448, 34 } },
                 { "codecLabel", { 24, 166, 448, 12 } }, { "codecBox", { 24, 182, 448, 34 } },
                 { "startButton", { 24, 228, 448, 44 } }, { "statusLabel", { 24, 282, 448, 16 } },
                 { "metersPanel", { 500, 44, 120, 270 } }, { "settingsButton", { 588, 12, 20, 20 } },
                 { "diagnosticsButton", { 562, 12, 20, 20 } } } },
        { 900, { { "nameLabel", { 24, 104, 728, 12 } }, { "nameEditor", { 24, 120, 728, 34 } },
                 { "codecLabel", { 24, 166, 728, 12 } }, { "codecBox", { 24, 182, 728, 34 } },
                 { "startButton", { 24, 228, 728, 44 } }, { "statusLabel", { 24, 282, 728, 16 } },
                 { "metersPanel", { 780, 44, 120, 270 } }, { "settingsButton", { 868, 12, 20, 20 } },
                 { "diagnosticsButton", { 842, 12, 20, 20 } } } },
    };

    for (const auto& [width, table] : layouts)
    {
        SCOPED_TRACE (width);
        (*editor)->setBoundsConstrained ({ 0, 0, width, 314 });
        EXPECT_EQ ((*editor)->getHeight(), 314);
        expectBounds (table);
        // The pairing widgets must be hidden in the local layout.
        for (const char* hidden : { "pairingCodeLabel", "qrImage", "pairingHintLabel", "copyLinkButton" })
            EXPECT_FALSE (editor->widget<juce::Component> (hidden).isVisible()) << hidden;
    }
}

TEST_F (EditorGeometry, PairingLayoutAtThreeWidths)
{
    enterPairingLayout();

    // The pairing layout is 56 px taller: the start button drops from y 228 to 284 and the meters
    // panel grows to 370 − 44 = 326. The code and hint labels end where the left column ends (196
    // + 156 = 352 = 24 + 328 at width 500), and the QR image is 156 square at 500 and 164 at the
    // wider widths.
    const std::map<int, std::vector<ExpectedBounds>> layouts {
        { 500, { { "qrImage", { 24, 108, 156, 156 } }, { "pairingCodeLabel", { 196, 103, 156, 44 } },
                 { "pairingHintLabel", { 196, 147, 156, 16 } }, { "copyLinkButton", { 224, 177, 100, 28 } },
                 { "startButton", { 24, 284, 328, 44 } }, { "statusLabel", { 24, 338, 328, 16 } },
                 { "metersPanel", { 380, 44, 120, 326 } }, { "settingsButton", { 468, 12, 20, 20 } },
                 { "diagnosticsButton", { 442, 12, 20, 20 } } } },
        { 620, { { "qrImage", { 50, 104, 164, 164 } }, { "pairingCodeLabel", { 256, 103, 216, 44 } },
                 { "pairingHintLabel", { 256, 147, 216, 16 } }, { "copyLinkButton", { 314, 177, 100, 28 } },
                 { "startButton", { 24, 284, 448, 44 } }, { "statusLabel", { 24, 338, 448, 16 } },
                 { "metersPanel", { 500, 44, 120, 326 } }, { "settingsButton", { 588, 12, 20, 20 } },
                 { "diagnosticsButton", { 562, 12, 20, 20 } } } },
        { 900, { { "qrImage", { 120, 104, 164, 164 } }, { "pairingCodeLabel", { 396, 103, 356, 44 } },
                 { "pairingHintLabel", { 396, 147, 356, 16 } }, { "copyLinkButton", { 524, 177, 100, 28 } },
                 { "startButton", { 24, 284, 728, 44 } }, { "statusLabel", { 24, 338, 728, 16 } },
                 { "metersPanel", { 780, 44, 120, 326 } }, { "settingsButton", { 868, 12, 20, 20 } },
                 { "diagnosticsButton", { 842, 12, 20, 20 } } } },
    };

    for (const auto& [width, table] : layouts)
    {
        SCOPED_TRACE (width);
        (*editor)->setBoundsConstrained ({ 0, 0, width, 370 });
        EXPECT_EQ ((*editor)->getHeight(), 370);
        expectBounds (table);
        for (const char* hidden : { "nameLabel", "nameEditor", "codecLabel", "codecBox" })
            EXPECT_FALSE (editor->widget<juce::Component> (hidden).isVisible()) << hidden;
    }

    // The first tick in any other state returns to the local layout.
    setState (*processor, StreamState::stopped);
    (*editor)->timerCallback();
    // After this tick the height is back to 314, the code is cleared, the QR image is hidden and
    // the name field is visible again.
    EXPECT_EQ ((*editor)->getHeight(), 314);
    EXPECT_TRUE (editor->widget<juce::Label> ("pairingCodeLabel").getText().isEmpty());
    EXPECT_FALSE (editor->widget<juce::Component> ("qrImage").isVisible());
    EXPECT_TRUE (editor->widget<juce::Component> ("nameEditor").isVisible());
}

TEST (MeterGeometry, BarsForOneTwoFourAndTwelveChannels)
{
    // Bars are 30 wide for one or two channels and 18 wide beyond that, with 8 px gaps: 12 × 18 +
    // 11 × 8 = 304. Every row centres the bars on x 73, for example 39 + 68 / 2 = 73, which is why
    // 12 channels start at 73 − 152 = −79.
    const struct { int channels; float width, firstX, total; } cases[] = {
        { 1, 30.0f, 58.0f, 30.0f },     // one bar, centred right of the scale
        { 2, 30.0f, 39.0f, 68.0f },
        { 4, 18.0f, 25.0f, 96.0f },     // the last bar ends 1 pixel beyond the panel
        { 12, 18.0f, -79.0f, 304.0f },  // wider than the panel: cut off at both edges
    };

    for (const auto& c : cases)
        for (int panelHeight : { 270, 326 })
        {
            SCOPED_TRACE (juce::String (c.channels) + " channels, height " + juce::String (panelHeight));
            const auto layout = MetersPanelComponent::layoutFor ({ 0.0f, 0.0f, 120.0f, (float) panelHeight }, c.channels);
            EXPECT_FLOAT_EQ (layout.barWidth, c.width);
            EXPECT_FLOAT_EQ (layout.firstBarX, c.firstX);
            EXPECT_FLOAT_EQ (layout.totalWidth, c.total);
            EXPECT_FLOAT_EQ (layout.barTop, 20.0f);
            // The bars start at y 20 and are 40 px shorter than the panel.
            EXPECT_FLOAT_EQ (layout.barHeight, panelHeight == 270 ? 230.0f : 286.0f);
            EXPECT_FLOAT_EQ (layout.labelTop, layout.barBottom);
        }
}
