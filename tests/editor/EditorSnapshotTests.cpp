// Pixels of the real editor, drawn as it appears on screen under Xvfb. The snapshots are
// saved as PNG files in the build folder for review.
#include "EditorTestSupport.h"
#include "Palette.h"
#include "ProcessorTestSupport.h"

using namespace tonwick::test;

namespace
{
/** Pixels in the rectangle whose colour is within `tolerance` of `colour`. */
std::vector<juce::Point<int>> pixelsOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                                        int tolerance = 0)
{
    std::vector<juce::Point<int>> found;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                found.push_back ({ x, y });
    return found;
}

class EditorSnapshots : public EditorOnScreen<>
{
protected:
    void SetUp() override
    {
        EditorOnScreen::SetUp();
        editor->moveMouseAway();
        (*editor)->timerCallback();
    }

    /** Drives the meters to a full-scale level: a full-scale block before each tick. */
    void playFullScale (int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            processBlockOf (*processor, 2, 512, [] (int, int) { return 1.0f; });
            (*editor)->timerCallback();
        }
    }
};
} // namespace

TEST_F (EditorSnapshots, LocalLayoutColours)
{
    const auto image = editor->snapshot();
    saveSnapshot (image, "local");
    ASSERT_EQ (image.getWidth(), 620);
    ASSERT_EQ (image.getHeight(), 314);

    EXPECT_EQ (image.getPixelAt (10, 150), paletteBase);
    EXPECT_EQ (image.getPixelAt (300, 4), paletteSurface);
    EXPECT_EQ (image.getPixelAt (300, 43), paletteSurface);
    EXPECT_EQ (image.getPixelAt (300, 44), paletteBase);
    EXPECT_EQ (image.getPixelAt (500, 120), paletteBorder);   // the divider left of the meters

    // The logo: "Ton" in the text colour, then "wick" in the accent, side by side.
    const juce::Rectangle<int> logoArea (20, 0, 200, 44);
    const auto textPixels = pixelsOf (image, logoArea, paletteText);
    const auto accentPixels = pixelsOf (image, logoArea, paletteAccent);
    ASSERT_GT (textPixels.size(), 40u);
    ASSERT_GT (accentPixels.size(), 40u);
    int lastText = 0, firstAccent = 1000;
    for (auto p : textPixels)
        lastText = std::max (lastText, p.x);
    for (auto p : accentPixels)
        firstAccent = std::min (firstAccent, p.x);
    EXPECT_LT (lastText, firstAccent);
    EXPECT_GE (textPixels.front().x, 24);

    // LOCAL selected: its segment raised, the REMOTE half shows the track.
    EXPECT_EQ (image.getPixelAt (40, 78), paletteRaised);
    EXPECT_EQ (image.getPixelAt (460, 78), paletteSurface);

    // The start button, stopped: the light text colour.
    EXPECT_EQ (image.getPixelAt (40, 250), paletteText);

    // Silent meters: the empty slot of the left bar (x 39..69, y 20..250 in the panel at (500, 44)).
    EXPECT_EQ (image.getPixelAt (500 + 50, 44 + 240), meterSlotColour);
}

TEST_F (EditorSnapshots, RemoteSegmentAfterAClick)
{
    editor->clickEditorAt (300, 78);
    editor->moveMouseAway();
    const auto image = editor->snapshot();
    EXPECT_EQ (image.getPixelAt (40, 78), paletteSurface);
    EXPECT_EQ (image.getPixelAt (255, 78), paletteRaised);   // the segment starts at x 249
    EXPECT_EQ (image.getPixelAt (460, 78), paletteRaised);
}

TEST_F (EditorSnapshots, StreamingButtonAndMeterGradient)
{
    setState (*processor, StreamState::streaming);
    processor->totalListeners.exchange (1);
    playFullScale (40);
    const auto image = editor->snapshot();
    saveSnapshot (image, "streaming");

    EXPECT_EQ (image.getPixelAt (40, 250), paletteAccent);

    // The left bar of two: x 39..69 in the panel at (500, 44); bars from y 20 to 250.
    const int x = 500 + 39 + 26;
    const auto atLevel = [&] (float level) { return image.getPixelAt (x, 44 + 250 - (int) std::lround (level * 230.0f)); };
    EXPECT_TRUE (near (atLevel (0.30f), juce::Colour (0xff22c55e), 3)) << atLevel (0.30f).toDisplayString (true);
    // Between the stops at 0.82 (0xeab308) and 0.92 (0xef4444): half way.
    EXPECT_TRUE (near (atLevel (0.87f), juce::Colour (236, 124, 38), 4)) << atLevel (0.87f).toDisplayString (true);
    EXPECT_EQ (image.getPixelAt (500 + 80, 44 + 250 - 69).getAlpha(), 255);
}

TEST_F (EditorSnapshots, ErrorStatusInTheErrorColour)
{
    processor->setStreamError ((int) StreamErrorKind::startFailed, "Could not open server port");
    setState (*processor, StreamState::error);
    (*editor)->timerCallback();
    const auto image = editor->snapshot();
    saveSnapshot (image, "error");

    EXPECT_EQ (editor->statusText(), "Error: Could not open server port");
    const juce::Rectangle<int> statusArea (24, 282, 448, 16);
    EXPECT_GT (pixelsOf (image, statusArea, statusErrorColour, 16).size(), 10u);
    EXPECT_TRUE (pixelsOf (image, statusArea, paletteMuted, 16).empty());
    EXPECT_EQ (image.getPixelAt (40, 250), paletteText);
}
