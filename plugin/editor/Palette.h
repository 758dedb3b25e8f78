#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's colours; the popups use them where their widgets set colours one by one.
inline const juce::Colour paletteBase { 0xff09090b };
inline const juce::Colour paletteSurface { 0xff131316 };
inline const juce::Colour paletteRaised { 0xff1b1b1f };
inline const juce::Colour paletteBorder { 0xff1f1f23 };
inline const juce::Colour paletteText { 0xffe7e5df };
inline const juce::Colour paletteMuted { 0xff5c5c64 };
inline const juce::Colour paletteMutedAlt { 0xff5a5a62 };
inline const juce::Colour paletteAccent { 0xff34d399 };
inline const juce::Colour paletteAccentDeep { 0xff064e3b };

inline const juce::Colour statusWarningColour { 0xfffbbf24 };
inline const juce::Colour statusErrorColour { 0xfff87171 };
inline const juce::Colour meterSlotColour { 0xff0f0f12 };

/** The meter bar fill for a bar from `top` to `bottom`: green at the bottom to red at the
    top, so each height keeps its colour whatever the level. */
inline juce::ColourGradient meterGradient (float top, float bottom)
{
    juce::ColourGradient gradient (juce::Colour (0xff22c55e), 0.0f, bottom, juce::Colour (0xffef4444), 0.0f, top, false);
    gradient.addColour (0.55, juce::Colour (0xff22c55e));
    gradient.addColour (0.72, juce::Colour (0xff86efac));
    gradient.addColour (0.82, juce::Colour (0xffeab308));
    gradient.addColour (0.92, juce::Colour (0xffef4444));
    return gradient;
}

/** The sheen laid across a meter bar, from its `left` to its `right` edge. */
inline juce::ColourGradient meterGlassGradient (float left, float right)
{
    juce::ColourGradient gradient (juce::Colour (0x14ffffff), left, 0.0f, juce::Colour (0x00ffffff), right, 0.0f, false);
    gradient.addColour (0.5, juce::Colour (0x05ffffff));
    return gradient;
}
