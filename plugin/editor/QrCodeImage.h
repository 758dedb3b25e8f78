#pragma once

#include <juce_graphics/juce_graphics.h>

/** The QR code of `text` (error correction MEDIUM) as black and white pixels, in a square
    image of modules x (size / modules) pixels (at least 1 per module), which a scanner can
    read on any background: the code is drawn smaller inside it, centred on a white quiet
    zone at least four modules wide, or as wide as the image leaves room for when it is too
    small for that. A null image when the text cannot be encoded. */
juce::Image renderQrCode (const juce::String& text, int size);
