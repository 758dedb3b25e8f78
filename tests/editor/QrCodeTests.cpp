// The pairing link's QR code, read back by an independent decoder (zbarimg from Debian's
// zbar-tools).
#include "EditorTestSupport.h"
#include "QrCodeImage.h"

#include <cstdlib>

using namespace tonwick::test;

namespace
{
/** The image with a white border of `quiet` pixels, as a scanner needs it, saved as PNG. */
juce::File savePadded (const juce::Image& code, int quiet, const juce::File& file)
{
    juce::Image padded (juce::Image::RGB, code.getWidth() + 2 * quiet, code.getHeight() + 2 * quiet, false);
    {
        juce::Graphics g (padded);
        g.fillAll (juce::Colours::white);
        g.drawImageAt (code, quiet, quiet);
    }
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (padded, stream);
    return file;
}

/** What zbarimg reads from the image file, without its trailing newline. */
juce::String decode (const juce::File& file)
{
    juce::ChildProcess zbar;
    if (! zbar.start (juce::StringArray { "zbarimg", "--raw", "-q", file.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return "(zbarimg could not be started: install zbar-tools)";
    const auto output = zbar.readAllProcessOutput();
    zbar.waitForProcessToFinish (10000);
    return output.trimCharactersAtEnd ("\n");
}

class ScopedRelayUrl
{
public:
    explicit ScopedRelayUrl (const char* url)
    {
        if (const char* old = std::getenv ("TONWICK_RELAY_URL"))
            previous = old;
        if (url != nullptr)
            setenv ("TONWICK_RELAY_URL", url, 1);
        else
            unsetenv ("TONWICK_RELAY_URL");
    }

    ~ScopedRelayUrl()
    {
        if (previous.isNotEmpty())
            setenv ("TONWICK_RELAY_URL", previous.toRawUTF8(), 1);
        else
            unsetenv ("TONWICK_RELAY_URL");
    }

private:
    juce::String previous;
};
} // namespace

TEST (PairingLink, JoinsCodeAndRelayUrlWithoutEscaping)
{
    {
        const ScopedRelayUrl builtIn (nullptr);
        EXPECT_EQ (TonwickEditor::pairingLink ("042917"), "tonwick://pair?code=042917&relay=wss://relay.harrowbend.example/ws");
    }
    const ScopedRelayUrl replaced ("wss://127.0.0.1:4433/ws?x=1&y=2");
    EXPECT_EQ (TonwickEditor::pairingLink ("999999"), "tonwick://pair?code=999999&relay=wss://127.0.0.1:4433/ws?x=1&y=2");
}

TEST (QrCode, DecodesBackToThePairingLinkExactly)
{
    const juce::File folder (TONWICK_SNAPSHOT_DIR);
    folder.createDirectory();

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

        EXPECT_EQ (decode (savePadded (image, 4 * scale, folder.getChildFile ("qr-code.png"))), link);
    }
}

TEST (QrCode, ModulesAreAtLeastOnePixelAndTooMuchTextGivesNoImage)
{
    const auto tiny = renderQrCode ("tonwick://pair?code=123456&relay=wss://relay.harrowbend.example/ws", 10);
    EXPECT_EQ (tiny.getWidth(), 37);

    EXPECT_TRUE (renderQrCode (juce::String::repeatedString ("x", 5000), 200).isNull());
}
