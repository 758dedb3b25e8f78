#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tonwick::test
{

/** Reads a QR code image with an independent decoder, zbarimg from Debian's zbar-tools:
    the image goes to `file` as PNG with a white border of `quietPixels` (a scanner needs
    one), and the text comes back without zbarimg's trailing newline. */
inline juce::String decodeQrCode (const juce::Image& code, int quietPixels, const juce::File& file)
{
    juce::Image padded (juce::Image::RGB, code.getWidth() + 2 * quietPixels, code.getHeight() + 2 * quietPixels, false);
    {
        juce::Graphics g (padded);
        g.fillAll (juce::Colours::white);
        g.drawImageAt (code, quietPixels, quietPixels);
    }
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    {
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat().writeImageToStream (padded, stream);
    }

    juce::ChildProcess zbar;
    if (! zbar.start (juce::StringArray { "zbarimg", "--raw", "-q", file.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return "(zbarimg could not be started: install zbar-tools)";
    const auto output = zbar.readAllProcessOutput();
    zbar.waitForProcessToFinish (10000);
    return output.trimCharactersAtEnd ("\n");
}

} // namespace tonwick::test
