#include "QrCodeImage.h"

#include <qrcodegen.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>

juce::Image renderQrCode (const juce::String& text, int size)
{
    std::optional<qrcodegen::QrCode> code;
    try
    {
        code = qrcodegen::QrCode::encodeText (text.toRawUTF8(), qrcodegen::QrCode::Ecc::MEDIUM);
    }
    catch (const std::length_error&)
    {
        return {};
    }

    const int modules = code->getSize();
    if (modules <= 0)
        return {};

    // The image keeps the size of the bare code, so the editor's layout stays as it is; the
    // modules shrink to whole pixels that leave room for the quiet zone around them.
    constexpr int quietModules = 4;
    const int side = modules * std::max (1, size / modules);
    const int moduleSize = std::max (1, side / (modules + 2 * quietModules));
    const int origin = (side - modules * moduleSize) / 2;

    juce::Image image (juce::Image::RGB, side, side, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const auto moduleOf = [&] (int pixel) { return (pixel - origin) / moduleSize; };

    // getModule is light beyond the code's far edges; the near ones need the check.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            const bool dark = x >= origin && y >= origin && code->getModule (moduleOf (x), moduleOf (y));
            pixels.setPixelColour (x, y, dark ? juce::Colour (0xff000000) : juce::Colour (0xffffffff));
        }
    return image;
}
