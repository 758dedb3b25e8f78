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
