/*
 * Gives the editor its dark look by filling the LookAndFeel_V4 colour table from the palette for
 * combo boxes, popup menus, text editors, the caret, text buttons and labels. It also overrides
 * the drawing of button, text-editor and combo-box shapes with rounded rectangles. Colours set in
 * the constructor reach components through their colour IDs, while the draw overrides mostly read
 * palette constants directly. styleSectionLabel works apart from the class by setting colours on
 * the label itself.
 */
#include "VoidLookAndFeel.h"

#include "Palette.h"

VoidLookAndFeel::VoidLookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, paletteSurface);
    setColour (juce::ComboBox::outlineColourId, paletteBorder);
    setColour (juce::ComboBox::textColourId, paletteText);
    setColour (juce::ComboBox::arrowColourId, paletteMuted);
    setColour (juce::ComboBox::buttonColourId, paletteSurface);
    setColour (juce::PopupMenu::backgroundColourId, paletteSurface);
    setColour (juce::PopupMenu::textColourId, paletteText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, paletteRaised);
    setColour (juce::PopupMenu::highlightedTextColourId, paletteText);
    setColour (juce::TextEditor::backgroundColourId, paletteSurface);
    setColour (juce::TextEditor::textColourId, paletteText);
    setColour (juce::TextEditor::outlineColourId, paletteBorder);
    setColour (juce::TextEditor::focusedOutlineColourId, paletteMuted);
    setColour (juce::TextEditor::highlightColourId, paletteMuted.withAlpha (0.4f));
    setColour (juce::CaretComponent::caretColourId, paletteText);
    // Idle text buttons are drawn inverted, with a light fill and base-coloured text; toggled-on
    // buttons use the accent fill instead.
    setColour (juce::TextButton::buttonColourId, paletteText);
    setColour (juce::TextButton::textColourOffId, paletteBase);
    setColour (juce::TextButton::buttonOnColourId, paletteAccent);
    setColour (juce::TextButton::textColourOnId, paletteAccentDeep);
    setColour (juce::Label::textColourId, paletteText);
    // A fully transparent label background lets whatever the parent paints show through behind the
    // text.
    setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
}

void VoidLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto colour = backgroundColour;
    // Pressed is tested first, so a button that is both pressed and hovered is drawn 15% darker,
    // not brighter.
    if (shouldDrawButtonAsDown)
        colour = colour.darker (0.15f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.brighter (0.06f);

    g.setColour (colour);
    // JUCE caps the corner radius at half the shorter side, so a button under 24 px high is drawn
    // as a pill.
    g.fillRoundedRectangle (button.getLocalBounds().toFloat(), 12.0f);
}

juce::Font VoidLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return juce::Font (13.0f, juce::Font::bold);
}

void VoidLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (paletteSurface);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 10.0f);
}

void VoidLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The outline turns to the muted colour while the field itself holds keyboard focus, and uses
    // the border colour otherwise.
    g.setColour (editor.hasKeyboardFocus (false) ? paletteMuted : paletteBorder);
    // The 0.5 px inset and the 1 px shorter sides keep the 1 px stroke inside the component, so
    // its edges are not clipped.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 10.0f, 1.0f);
}

// The pressed flag and the button area are ignored, so the box looks the same whether it is
// pressed or not.
void VoidLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    g.setColour (paletteSurface);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 10.0f);
    g.setColour (paletteBorder);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 10.0f, 1.0f);

    const float arrowX = (float) width - 16.0f;
    const float centreY = (float) height * 0.5f;
    juce::Path arrow;
    // This is a downward triangle 8 px wide, centred 16 px from the right edge. For a height of
    // 28, centreY is 14, so the base lies at y 11.5 and the tip at y 17.
    arrow.addTriangle (arrowX - 4.0f, centreY - 2.5f, arrowX + 4.0f, centreY - 2.5f, arrowX, centreY + 3.0f);
    g.setColour (paletteMuted);
    g.fillPath (arrow);
}

juce::Font VoidLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (13.0f, juce::Font::plain);
}

// Colours set here on the label itself take precedence over the look-and-feel's colours, so the
// heading keeps its muted, transparent style under any look.
void styleSectionLabel (juce::Label& label)
{
    label.setFont (juce::Font (9.0f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, paletteMutedAlt);
    label.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    label.setJustificationType (juce::Justification::centredLeft);
}
