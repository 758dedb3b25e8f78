// The pairing link's QR code, read back by an independent decoder (zbarimg from Debian's
// zbar-tools).
#include "EditorTestSupport.h"
#include "QrCodeImage.h"
#include "QrDecoder.h"

using namespace tonwick::test;

TEST (PairingLink, JoinsCodeAndRelayUrlWithoutEscaping)
{
    {
        const ScopedRelayUrl builtIn ({});
        EXPECT_EQ (TonwickEditor::pairingLink ("042917"), "tonwick://pair?code=042917&relay=wss://relay.harrowbend.example/ws");
    }
    const ScopedRelayUrl replaced ("wss://127.0.0.1:4433/ws?x=1&y=2");
    EXPECT_EQ (TonwickEditor::pairingLink ("999999"), "tonwick://pair?code=999999&relay=wss://127.0.0.1:4433/ws?x=1&y=2");
}

TEST (QrCode, CarriesItsOwnQuietZoneAndDecodesBackToThePairingLinkExactly)
{
    const juce::File folder (TONWICK_SNAPSHOT_DIR);
    const juce::String builtInLink ("tonwick://pair?code=042917&relay=wss://relay.harrowbend.example/ws");
    const juce::String loopbackLink ("tonwick://pair?code=000000&relay=wss://127.0.0.1:40123/ws");
    // 66 bytes need version 5 (37 modules) at medium error correction, 57 bytes version 4 (33).
    // The image is as wide as the bare code at size / modules pixels a module; the modules
    // shrink to whole pixels that leave four modules of light around the code, or more.
    const struct { juce::String link; int size; int modules; int side; int moduleSize; int origin; } cases[] = {
        { builtInLink, 200, 37, 185, 4, 18 },
        { loopbackLink, 200, 33, 198, 4, 33 },
        { builtInLink, 80, 37, 74, 1, 18 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.link + " at " + juce::String (c.size));
        const auto image = renderQrCode (c.link, c.size);
        ASSERT_FALSE (image.isNull());
        EXPECT_EQ (image.getFormat(), juce::Image::RGB);
        ASSERT_EQ (image.getWidth(), c.side);
        ASSERT_EQ (image.getHeight(), c.side);

        const auto codeEnd = c.origin + c.modules * c.moduleSize;
        EXPECT_GE (c.origin, 4 * c.moduleSize);
        EXPECT_GE (c.side - codeEnd, 4 * c.moduleSize);
        for (int y = 0; y < c.side; ++y)
            for (int x = 0; x < c.side; ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                const bool inCode = x >= c.origin && x < codeEnd && y >= c.origin && y < codeEnd;
                if (! inCode)
                {
                    ASSERT_EQ (pixel, juce::Colour (0xffffffff)) << "quiet zone at " << x << ", " << y;
                    continue;
                }
                ASSERT_TRUE (pixel == juce::Colour (0xff000000) || pixel == juce::Colour (0xffffffff)) << x << ", " << y;
                const auto corner = [&] (int v) { return c.origin + (v - c.origin) / c.moduleSize * c.moduleSize; };
                ASSERT_EQ (pixel, image.getPixelAt (corner (x), corner (y))) << "whole-pixel module at " << x << ", " << y;
            }

        // The finder pattern starts where the quiet zone ends.
        EXPECT_EQ (image.getPixelAt (c.origin, c.origin), juce::Colour (0xff000000));
        EXPECT_EQ (image.getPixelAt (c.origin + c.moduleSize, c.origin + c.moduleSize), juce::Colour (0xffffffff));
        EXPECT_EQ (image.getPixelAt (c.origin + 3 * c.moduleSize, c.origin + 3 * c.moduleSize), juce::Colour (0xff000000));

        // Read as it is, with no border added.
        EXPECT_EQ (decodeQrCode (image, 0, folder.getChildFile ("qr-code.png")), c.link);
    }
}

TEST (QrCode, ModulesAreAtLeastOnePixelAndTooMuchTextGivesNoImage)
{
    // One pixel a module leaves no room for a quiet zone in the bare code's size.
    const auto tiny = renderQrCode ("tonwick://pair?code=123456&relay=wss://relay.harrowbend.example/ws", 10);
    EXPECT_EQ (tiny.getWidth(), 37);
    EXPECT_EQ (tiny.getPixelAt (0, 0), juce::Colour (0xff000000));

    EXPECT_TRUE (renderQrCode (juce::String::repeatedString ("x", 5000), 200).isNull());
}
