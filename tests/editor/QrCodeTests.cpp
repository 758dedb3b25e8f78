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

TEST (QrCode, DecodesBackToThePairingLinkExactly)
{
    const juce::File folder (TONWICK_SNAPSHOT_DIR);
    // 66 bytes need version 5 (37 modules) at medium error correction, 57 bytes version 4 (33).
    const struct { const char* link; int modules; } cases[] = {
        { "tonwick://pair?code=042917&relay=wss://relay.harrowbend.example/ws", 37 },
        { "tonwick://pair?code=000000&relay=wss://127.0.0.1:40123/ws", 33 },
    };

    for (const auto& c : cases)
    {
        const juce::String link (c.link);
        SCOPED_TRACE (link);
        const auto image = renderQrCode (link, 200);
        ASSERT_FALSE (image.isNull());
        EXPECT_EQ (image.getFormat(), juce::Image::RGB);

        const int scale = 200 / c.modules;
        ASSERT_EQ (image.getWidth(), c.modules * scale);
        ASSERT_EQ (image.getHeight(), c.modules * scale);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                ASSERT_TRUE (pixel == juce::Colour (0xff000000) || pixel == juce::Colour (0xffffffff)) << x << ", " << y;
                ASSERT_EQ (pixel, image.getPixelAt (x / scale * scale, y / scale * scale)) << x << ", " << y;
            }

        // No quiet zone: the finder pattern starts at the very corner.
        EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (0xff000000));
        EXPECT_EQ (image.getPixelAt (scale, scale), juce::Colour (0xffffffff));
        EXPECT_EQ (image.getPixelAt (3 * scale, 3 * scale), juce::Colour (0xff000000));

        EXPECT_EQ (decodeQrCode (image, 4 * scale, folder.getChildFile ("qr-code.png")), link);
    }
}

TEST (QrCode, ModulesAreAtLeastOnePixelAndTooMuchTextGivesNoImage)
{
    const auto tiny = renderQrCode ("tonwick://pair?code=123456&relay=wss://relay.harrowbend.example/ws", 10);
    EXPECT_EQ (tiny.getWidth(), 37);

    EXPECT_TRUE (renderQrCode (juce::String::repeatedString ("x", 5000), 200).isNull());
}
