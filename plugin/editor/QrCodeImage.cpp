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

    const int scale = std::max (1, size / modules);
    juce::Image image (juce::Image::RGB, modules * scale, modules * scale, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < modules * scale; ++y)
        for (int x = 0; x < modules * scale; ++x)
            pixels.setPixelColour (x, y, code->getModule (x / scale, y / scale) ? juce::Colour (0xff000000)
                                                                                  : juce::Colour (0xffffffff));
    return image;
}
