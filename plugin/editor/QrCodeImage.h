#pragma once

#include <juce_graphics/juce_graphics.h>

/** The QR code of `text` (error correction MEDIUM, no quiet zone) as black and white
    pixels, each module a square of size / modules pixels (at least 1); a null image when
    the text cannot be encoded. */
juce::Image renderQrCode (const juce::String& text, int size);
