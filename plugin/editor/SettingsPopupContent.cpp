/*
 * Builds the settings popup: a version label, a button that opens the maker's web site and a
 * button that copies diagnostic text. A copy puts the text on the clipboard and shows "Copied!" on
 * the button. A delayed callback, guarded by a SafePointer, puts the original caption back after
 * 1.5 s.
 */
#include "SettingsPopupContent.h"

#include "DiagnosticInfoText.h"
#include "MakerWebSite.h"
#include "Palette.h"
#include "ShellLauncher.h"

namespace
{
constexpr auto copyInfoText = "Copy Diagnostic Info";
// Delay in milliseconds before "Copied!" reverts to the button's caption.
constexpr int copiedRevertMs = 1500;
} // namespace

SettingsPopupContent::SettingsPopupContent (TonwickProcessor& processor)
    : processorRef (processor)
{
    // The version macro is joined to the literal at compile time.
    versionLabel.setText ("Tonwick v" JucePlugin_VersionString, juce::dontSendNotification);
    versionLabel.setFont (juce::Font (11.0f, juce::Font::plain));
    versionLabel.setColour (juce::Label::textColourId, paletteMuted);
    versionLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    versionLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (versionLabel);

    // The caption shows the site's domain, taken from the same URL the click opens.
    visitSiteButton.setButtonText ("Visit " + makerWebSite().getDomain());
    visitSiteButton.setColour (juce::TextButton::buttonColourId, paletteRaised);
    visitSiteButton.setColour (juce::TextButton::textColourOffId, paletteText);
    addAndMakeVisible (visitSiteButton);

    copyInfoButton.setButtonText (copyInfoText);
    copyInfoButton.setColour (juce::TextButton::buttonColourId, paletteRaised);
    copyInfoButton.setColour (juce::TextButton::textColourOffId, paletteMuted);
    addAndMakeVisible (copyInfoButton);

    versionLabel.setComponentID ("versionLabel");
    visitSiteButton.setComponentID ("visitSiteButton");
    copyInfoButton.setComponentID ("copyInfoButton");

    visitSiteButton.onClick = [] { platform::openInBrowser (makerWebSite()); };
    copyInfoButton.onClick = [this] { onCopyDiagnosticInfoClicked(); };

    setSize (260, 134);
}

SettingsPopupContent::~SettingsPopupContent() = default;

void SettingsPopupContent::paint (juce::Graphics& g)
{
    g.fillAll (paletteBase);
}

void SettingsPopupContent::resized()
{
    const auto w = getWidth();
    versionLabel.setBounds (12, 12, w - 24, 20);
    // Centres a 120-pixel button: at w = 260 it spans 70..190.
    visitSiteButton.setBounds (w / 2 - 60, 38, 120, 28);
    copyInfoButton.setBounds (12, 74, w - 24, 28);
}

void SettingsPopupContent::onCopyDiagnosticInfoClicked()
{
    // The text is built at click time, so it reflects the processor's state at that moment.
    juce::SystemClipboard::copyTextToClipboard (buildDiagnosticInfoText (processorRef));
    copyInfoButton.setButtonText ("Copied!");

    // The popup can be dismissed during the delay; the callback then finds a null pointer and does
    // nothing.
    juce::Component::SafePointer<SettingsPopupContent> popup (this);
    juce::Timer::callAfterDelay (copiedRevertMs, [popup] {
        if (popup != nullptr)
            popup->copyInfoButton.setButtonText (copyInfoText);
    });
}
