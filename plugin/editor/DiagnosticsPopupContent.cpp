/*
 * Builds the network-diagnostics popup and shows the outcome of each diagnostics run in its two
 * labels and optional firewall button. A run starts once at construction and again on each "Run
 * Again" click. runDiagnostics reads the port and stream state on the message thread and hands the
 * worker a job that picks full or pre-flight checks. The job posts its outcome back through
 * callAsync, guarded by a SafePointer. showOutcome then fills the labels, records whether the
 * firewall button belongs, re-enables "Run Again" and re-lays the widgets out. When the worker
 * cannot start, the unstarted-run outcome is shown at once instead.
 */
#include "DiagnosticsPopupContent.h"

#include "MakerWebSite.h"
#include "NetworkProbes.h"
#include "Palette.h"
#include "ShellLauncher.h"
#include "StreamController.h"
#include "TonwickProcessor.h"

namespace
{
// Sets the colours a button uses when it is off.
void styleButton (juce::TextButton& button, juce::Colour fill, juce::Colour text)
{
    button.setColour (juce::TextButton::buttonColourId, fill);
    button.setColour (juce::TextButton::textColourOffId, text);
}
} // namespace

DiagnosticsPopupContent::DiagnosticsPopupContent (TonwickProcessor& processor, DiagnosticsWorker::ThreadFactory makeThread)
    : processorRef (processor), worker (std::move (makeThread))
{
    titleLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, paletteText);
    titleLabel.setJustificationType (juce::Justification::centredLeft);

    resultsLabel.setFont (juce::Font (11.0f, juce::Font::plain));
    resultsLabel.setColour (juce::Label::textColourId, paletteText);
    resultsLabel.setJustificationType (juce::Justification::topLeft);
    // A scale of 1.0 means the report is never squashed sideways to fit the label's width.
    resultsLabel.setMinimumHorizontalScale (1.0f);

    firewallButton.setButtonText ("Open Firewall Settings");
    styleButton (firewallButton, paletteAccent, paletteAccentDeep);
    moreHelpButton.setButtonText ("More Help");
    styleButton (moreHelpButton, paletteRaised, paletteText);
    runAgainButton.setButtonText ("Run Again");
    styleButton (runAgainButton, paletteRaised, paletteMuted);

    for (auto* widget : std::initializer_list<juce::Component*> { &titleLabel, &resultsLabel, &firewallButton,
                                                                   &moreHelpButton, &runAgainButton })
        addAndMakeVisible (widget);

    // Fixed IDs let each widget be looked up with findChildWithID.
    titleLabel.setComponentID ("titleLabel");
    resultsLabel.setComponentID ("resultsLabel");
    firewallButton.setComponentID ("firewallButton");
    moreHelpButton.setComponentID ("moreHelpButton");
    runAgainButton.setComponentID ("runAgainButton");

    firewallButton.onClick = [] { platform::openFirewallControlPanel(); };
    moreHelpButton.onClick = [] { platform::openInBrowser (firewallHelpPage()); };
    runAgainButton.onClick = [this] { runDiagnostics(); };

    setSize (340, 400);
    // The first run starts as soon as the popup exists, so it fills without a click.
    runDiagnostics();
}

DiagnosticsPopupContent::~DiagnosticsPopupContent() = default;

void DiagnosticsPopupContent::paint (juce::Graphics& g)
{
    g.fillAll (paletteBase);
}

void DiagnosticsPopupContent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // The firewall row takes 34 pixels, which is 28 for the button and a 6-pixel gap. At 400 high
    // the results get 400 - 164 = 236 pixels with that row, or 400 - 130 = 270 without it.
    const auto resultsHeight = showFirewallButton ? h - 110 - 54 : h - 76 - 54;

    titleLabel.setBounds (14, 14, w - 28, 20);
    resultsLabel.setBounds (14, 40, w - 28, resultsHeight);

    // The first button row sits 8 pixels under the results, which start at 40. With the firewall
    // row that gives 236 + 48 = 284, then 318 for the bottom row. Without it the bottom row is at
    // 270 + 48 = 318, so it keeps its place either way.
    auto y = resultsHeight + 48;
    firewallButton.setVisible (showFirewallButton);
    if (showFirewallButton)
    {
        firewallButton.setBounds (14, y, w - 28, 28);
        y += 34;
    }

    // The two buttons split the width between 14-pixel margins and an 8-pixel gap. At w = 340,
    // half = 152, so the second button spans 174..326.
    const auto half = (w - 36) / 2;
    moreHelpButton.setBounds (14, y, half, 28);
    runAgainButton.setBounds (half + 22, y, half, 28);
}

void DiagnosticsPopupContent::runDiagnostics()
{
    // Read once, on the message thread, at the start of the run.
    const auto port = processorRef.streamController->serverPort.load();
    const auto streaming = processorRef.streamState.load() == static_cast<int> (StreamState::streaming);

    // Stays disabled until showOutcome runs, so only one run is under way at a time.
    runAgainButton.setEnabled (false);
    // The SafePointer turns null once the popup is deleted, so an outcome that arrives after
    // closing is dropped.
    juce::Component::SafePointer<DiagnosticsPopupContent> popup (this);
    // The job captures only copies of the pointer, the port and the flag, so the worker thread
    // never reads the processor.
    const auto started = worker.start ([popup, port, streaming] (const std::atomic<bool>& cancelled) {
        auto outcome = streaming ? runFullDiagnostics (port, findLocalIPv4Address(), &cancelled)
                                 : runPreflightDiagnostics();
        // A run cancelled while the popup goes away posts nothing.
        if (cancelled)
            return;
        juce::MessageManager::callAsync ([popup, outcome = std::move (outcome)] {
            if (popup != nullptr)
                popup->showOutcome (outcome);
        });
    });
    // Without this, "Run Again" would stay disabled after a failed start; showOutcome enables it
    // again.
    if (! started)
        showOutcome (unstartedRunOutcome());
}

void DiagnosticsPopupContent::showOutcome (const DiagnosticsOutcome& outcome)
{
    titleLabel.setText (outcome.title, juce::dontSendNotification);
    resultsLabel.setText (outcome.report, juce::dontSendNotification);
    showFirewallButton = outcome.showFirewallButton;
    runAgainButton.setEnabled (true);
    // Needed because showFirewallButton changes the heights and positions computed in resized.
    resized();
    repaint();
}
