// The editor's look-and-feel: its colour table and its six drawing overrides, drawn into
// images and read back pixel by pixel.
#include "EditorTestSupport.h"
#include "Palette.h"
#include "ProcessorTestSupport.h"
#include "VoidLookAndFeel.h"

using namespace tonwick::test;

namespace
{
juce::Colour pixelOf (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

/** A button of the given size drawn by `look` into an ARGB image. */
juce::Image drawButton (VoidLookAndFeel& look, juce::TextButton& button, bool highlighted, bool down)
{
    // The image starts fully transparent, so a pixel the drawing never touches keeps alpha 0; the
    // corner checks rely on this.
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    // This passes the colour the button would pass itself: its on colour when toggled, its normal
    // colour otherwise.
    look.drawButtonBackground (g, button, button.findColour (button.getToggleState() ? juce::TextButton::buttonOnColourId
                                                                                      : juce::TextButton::buttonColourId),
                               highlighted, down);
    return image;
}
} // namespace

TEST (VoidLook, SetsTheTwentyOneColours)
{
    VoidLookAndFeel look;
    // The library's colour IDs, each with the palette colour the look must return from findColour.
    const struct { int id; juce::Colour colour; const char* name; } table[] = {
        { juce::ComboBox::backgroundColourId, paletteSurface, "ComboBox background" },
        { juce::ComboBox::outlineColourId, paletteBorder, "ComboBox outline" },
        { juce::ComboBox::textColourId, paletteText, "ComboBox text" },
        { juce::ComboBox::arrowColourId, paletteMuted, "ComboBox arrow" },
        { juce::ComboBox::buttonColourId, paletteSurface, "ComboBox button" },
        { juce::PopupMenu::backgroundColourId, paletteSurface, "PopupMenu background" },
        { juce::PopupMenu::textColourId, paletteText, "PopupMenu text" },
        { juce::PopupMenu::highlightedBackgroundColourId, paletteRaised, "PopupMenu highlighted background" },
        { juce::PopupMenu::highlightedTextColourId, paletteText, "PopupMenu highlighted text" },
        { juce::TextEditor::backgroundColourId, paletteSurface, "TextEditor background" },
        { juce::TextEditor::textColourId, paletteText, "TextEditor text" },
        { juce::TextEditor::outlineColourId, paletteBorder, "TextEditor outline" },
        { juce::TextEditor::focusedOutlineColourId, paletteMuted, "TextEditor focused outline" },
        { juce::TextEditor::highlightColourId, paletteMuted.withAlpha (0.4f), "TextEditor selection" },
        { juce::CaretComponent::caretColourId, paletteText, "caret" },
        { juce::TextButton::buttonColourId, paletteText, "TextButton" },
        { juce::TextButton::textColourOffId, paletteBase, "TextButton text" },
        { juce::TextButton::buttonOnColourId, paletteAccent, "TextButton on" },
        { juce::TextButton::textColourOnId, paletteAccentDeep, "TextButton on text" },
        { juce::Label::textColourId, paletteText, "Label text" },
        { juce::Label::backgroundColourId, juce::Colour (0x00000000), "Label background" },
    };

    for (const auto& entry : table)
        EXPECT_EQ (look.findColour (entry.id), entry.colour) << entry.name;

    // 0.4 × 255 = 102, so the selection colour's alpha is 102.
    EXPECT_EQ (paletteMuted.withAlpha (0.4f).getAlpha(), 102);
}

TEST (VoidLook, ButtonsAreRoundedFillsDarkerWhenDownBrighterWhenHighlighted)
{
    VoidLookAndFeel look;
    juce::TextButton button;
    button.setSize (120, 44);
    button.setLookAndFeel (&look);

    // When down, the fill is 15% darker whether or not highlighted. Highlighted alone makes it 6%
    // brighter.
    const struct { bool toggled, highlighted, down; juce::Colour expected; } cases[] = {
        { false, false, false, paletteText },
        { false, true, false, paletteText.brighter (0.06f) },
        { false, false, true, paletteText.darker (0.15f) },
        { false, true, true, paletteText.darker (0.15f) },   // down wins over highlighted
        { true, false, false, paletteAccent },
        { true, true, true, paletteAccent.darker (0.15f) },
    };

    for (const auto& c : cases)
    {
        button.setToggleState (c.toggled, juce::dontSendNotification);
        const auto image = drawButton (look, button, c.highlighted, c.down);
        SCOPED_TRACE (juce::String (c.toggled ? "on" : "off") + (c.highlighted ? " highlighted" : "") + (c.down ? " down" : ""));
        // The centre of the 120 × 44 button must show the exact fill colour.
        EXPECT_EQ (pixelOf (image, 60, 22), c.expected);
        EXPECT_EQ (pixelOf (image, 2, 22), c.expected);           // straight left edge: no outline
        EXPECT_EQ (pixelOf (image, 0, 0).getAlpha(), 0);          // outside the corner of radius 12
        EXPECT_EQ (pixelOf (image, 119, 43).getAlpha(), 0);
    }
    button.setLookAndFeel (nullptr);

    for (int height : { 10, 44, 200 })
    {
        // Text button fonts are 13 px bold whatever the button height.
        const auto font = look.getTextButtonFont (button, height);
        EXPECT_FLOAT_EQ (font.getHeight(), 13.0f);
        EXPECT_TRUE (font.isBold());
    }
}

TEST (VoidLook, TextFieldsAndComboBoxes)
{
    VoidLookAndFeel look;
    juce::TextEditor field;
    field.setSize (200, 34);
    // A red background is set so the check below can show the look ignores the field's own colour.
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colours::red);

    juce::Image image (juce::Image::ARGB, 200, 34, true);
    {
        juce::Graphics g (image);
        look.fillTextEditorBackground (g, 200, 34, field);
        look.drawTextEditorOutline (g, 200, 34, field);
    }
    EXPECT_EQ (pixelOf (image, 100, 17), paletteSurface);   // its own background colour is not consulted
    EXPECT_EQ (pixelOf (image, 100, 0), paletteBorder);     // not focused: the border colour
    EXPECT_EQ (pixelOf (image, 0, 0).getAlpha(), 0);        // corner radius 10

    juce::ComboBox box;
    // Draws the box at 200 × 34, with the given x and width for the button area.
    const auto drawBox = [&] (int buttonX, int buttonW)
    {
        juce::Image boxImage (juce::Image::ARGB, 200, 34, true);
        juce::Graphics g (boxImage);
        look.drawComboBox (g, 200, 34, true, buttonX, 0, buttonW, 34, box);
        return boxImage;
    };
    const auto boxImage = drawBox (170, 30);
    EXPECT_EQ (pixelOf (boxImage, 100, 17), paletteSurface);
    EXPECT_EQ (pixelOf (boxImage, 100, 0), paletteBorder);
    // The arrow: centred 16 px from the right, from 2.5 px above to 3 px below the middle.
    EXPECT_EQ (pixelOf (boxImage, 184, 15), paletteMuted);
    EXPECT_EQ (pixelOf (boxImage, 184, 17), paletteMuted);
    // These four points sit just outside the arrow, above, below, left and right of it, and must
    // show the plain surface.
    EXPECT_EQ (pixelOf (boxImage, 184, 13), paletteSurface);
    EXPECT_EQ (pixelOf (boxImage, 184, 21), paletteSurface);
    EXPECT_EQ (pixelOf (boxImage, 178, 15), paletteSurface);
    EXPECT_EQ (pixelOf (boxImage, 190, 15), paletteSurface);

    // Whatever the button area says.
    const auto other = drawBox (0, 10);
    // Every pixel must match the drawing made with the other button area.
    for (int y = 0; y < 34; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ (pixelOf (other, x, y), pixelOf (boxImage, x, y)) << x << ", " << y;

    // Combo box text is 13 px and not bold.
    const auto boxFont = look.getComboBoxFont (box);
    EXPECT_FLOAT_EQ (boxFont.getHeight(), 13.0f);
    EXPECT_FALSE (boxFont.isBold());
}

TEST (VoidLook, SectionLabels)
{
    juce::Label label;
    // A section label is 9 px bold in the muted alternate colour, with a transparent background,
    // centred left.
    styleSectionLabel (label);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 9.0f);
    EXPECT_TRUE (label.getFont().isBold());
    EXPECT_EQ (label.findColour (juce::Label::textColourId), paletteMutedAlt);
    EXPECT_EQ (label.findColour (juce::Label::backgroundColourId), juce::Colour (0x00000000));
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centredLeft);
}

TEST (VoidLook, IsTheEditorsLookAndTheFocusedNameFieldHasTheMutedOutline)
{
    auto processor = makePreparedProcessor (48000.0, 2);
    ShownEditor editor (*processor);
    editor->stopTimer();

    auto* look = dynamic_cast<VoidLookAndFeel*> (&editor->getLookAndFeel());
    ASSERT_NE (look, nullptr);
    auto& field = editor.widget<juce::TextEditor> ("nameEditor");
    // The name field uses the same look instance as the editor.
    EXPECT_EQ (&field.getLookAndFeel(), look);

    const auto outlineAt = [&]
    {
        juce::Image image (juce::Image::ARGB, field.getWidth(), field.getHeight(), true);
        juce::Graphics g (image);
        look->drawTextEditorOutline (g, field.getWidth(), field.getHeight(), field);
        return image.getPixelAt (field.getWidth() / 2, 0);
    };

    EXPECT_EQ (outlineAt(), paletteBorder);
    editor.click (field);
    // Focus arrives through the message loop, so the test pumps for up to two seconds before
    // checking that the outline switched from the border colour to the muted colour.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return field.hasKeyboardFocus (false); }, std::chrono::milliseconds (2000)));
    EXPECT_EQ (outlineAt(), paletteMuted);
}
