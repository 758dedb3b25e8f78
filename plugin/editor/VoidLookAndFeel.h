#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's look: JUCE's dark V4 look in the palette's colours, with rounded buttons,
    fields and combo boxes. Set on the editor only; the popups keep JUCE's default look. */
class VoidLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VoidLookAndFeel();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    void fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
};

/** Gives a label the look of a small section heading ("STREAM NAME", "CODEC"). */
void styleSectionLabel (juce::Label& label);
