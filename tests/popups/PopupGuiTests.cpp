// The two popups as the editor shows them: in a call-out box without a parent, on the
// display, clicked through their window. Snapshots of both are saved as PNG files in the
// build folder for review.
#include "DiagnosticInfoText.h"
#include "DiagnosticsPopupContent.h"
#include "EngineTestSupport.h"
#include "Palette.h"
#include "PopupTestSupport.h"
#include "SettingsPopupContent.h"
#include "ShownPopup.h"
#include "SilentTcpListener.h"

#include <gtest/gtest.h>

using namespace tonwick::test;
using namespace std::chrono_literals;

namespace
{
/** The button in `area` of the image is filled as JUCE's default look fills a button of
    that colour that has no keyboard focus (saturation scaled by 0.9); judged left of its text. */
void expectButtonFill (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    // The sample is taken six pixels in from the button's left edge at mid-height, inside the fill
    // but clear of the centred text.
    const auto actual = image.getPixelAt (area.getX() + 6, area.getCentreY());
    const auto expected = colour.withMultipliedSaturation (0.9f);
    // A tolerance of 2 is passed to near to absorb rendering rounding; on failure both colours are
    // printed with their alpha.
    EXPECT_TRUE (near (actual, expected, 2)) << actual.toDisplayString (true) << " instead of " << expected.toDisplayString (true);
}

using Popups = PopupsOnScreen;

// ---------------------------------------------------------------------------------------
// Settings popup

TEST_F (Popups, SettingsPopupTextsLayoutAndSiteLink)
{
    // The popup is declared after the processor, so its destructor closes the box and waits for
    // the content to go before the processor it reads is destroyed.
    TonwickProcessor processor;
    ShownPopup<SettingsPopupContent> popup (launch (std::make_unique<SettingsPopupContent> (processor)));

    // Only the size is compared, 260 by 134, since the box decides where the content sits.
    EXPECT_EQ (popup->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 260, 134));
    auto& version = popup.widget<juce::Label> ("versionLabel");
    auto& visit = popup.widget<juce::TextButton> ("visitSiteButton");
    auto& copy = popup.widget<juce::TextButton> ("copyInfoButton");
    EXPECT_EQ (version.getText(), "Tonwick v1.0.3");
    EXPECT_EQ (visit.getButtonText(), "Visit harrowbend.example");
    EXPECT_EQ (copy.getButtonText(), "Copy Diagnostic Info");
    // The margins are 12 on each side, so 260 - 2 * 12 = 236 wide for the version and copy rows.
    EXPECT_EQ (version.getBounds(), juce::Rectangle<int> (12, 12, 236, 20));
    // The site button is centred: 70 + 120 / 2 = 130, half of 260.
    EXPECT_EQ (visit.getBounds(), juce::Rectangle<int> (70, 38, 120, 28));
    EXPECT_EQ (copy.getBounds(), juce::Rectangle<int> (12, 74, 236, 28));
    EXPECT_EQ (version.findColour (juce::Label::textColourId), paletteMuted);
    EXPECT_EQ (visit.findColour (juce::TextButton::buttonColourId), paletteRaised);
    EXPECT_EQ (visit.findColour (juce::TextButton::textColourOffId), paletteText);
    EXPECT_EQ (copy.findColour (juce::TextButton::textColourOffId), paletteMuted);

    const auto image = popup.snapshot ("settings-popup");
    const auto area = popup.contentArea();
    // Two pixels in and three up from the content's bottom-left lies outside every widget, so it
    // shows the popup's own background fill.
    EXPECT_EQ (image.getPixelAt (area.getX() + 2, area.getBottom() - 3), paletteBase);
    expectButtonFill (image, popup.areaOf (copy), paletteRaised);
    expectButtonFill (image, popup.areaOf (visit), paletteRaised);

    // The fixture's RecordingShell stands in for the system shell, so the click is recorded
    // instead of opening a browser.
    popup.click (visit);
    EXPECT_EQ (shell->openedSoFar(), std::vector<juce::String> { "https://harrowbend.example" });
}

TEST_F (Popups, CopyDiagnosticInfoPutsTheTextOnTheClipboardAndReverts)
{
    // The 44100 and 256 passed here are the values the copied text must report below.
    const auto processor = makePreparedProcessor (44100.0, 2, 256);
    processor->streamPin = "4821";
    ShownPopup<SettingsPopupContent> popup (launch (std::make_unique<SettingsPopupContent> (*processor)));
    auto& copy = popup.widget<juce::TextButton> ("copyInfoButton");
    // Seeding the clipboard first means a copy that never happens cannot pass by leaving an
    // earlier identical text behind.
    juce::SystemClipboard::copyTextToClipboard ("before");

    popup.click (copy);

    const auto copied = juce::SystemClipboard::getTextFromClipboard();
    EXPECT_EQ (copied, buildDiagnosticInfoText (*processor));
    EXPECT_TRUE (copied.contains ("\nSample Rate: 44100 Hz\nBuffer Size: 256 samples\n"));
    EXPECT_TRUE (copied.contains ("\nPIN: Set\n"));
    // The label changes at once on the click; only the revert waits on the message loop.
    EXPECT_EQ (copy.getButtonText(), "Copied!");
    EXPECT_TRUE (popup.waitWhileShown ([&] { return copy.getButtonText() == "Copy Diagnostic Info"; }));
}

TEST_F (Popups, ClosingTheSettingsPopupSoonAfterACopyIsSafe)
{
    TonwickProcessor processor;
    ShownPopup<SettingsPopupContent> popup (launch (std::make_unique<SettingsPopupContent> (processor)));
    popup.click (popup.widget<juce::TextButton> ("copyInfoButton"));
    // A second click while the button reads "Copied!" schedules a second revert, so two are
    // pending.
    popup.click (popup.widget<juce::TextButton> ("copyInfoButton"));
    // close returns only after the box and the content are deleted, so both pending reverts fire
    // with no content left.
    popup.close();
    // Both reverts come due now, with no popup left to revert.
    pumpMessagesFor (1800ms);
}

// ---------------------------------------------------------------------------------------
// Network diagnostics popup

TEST_F (Popups, PreflightRunWhenStopped)
{
    TonwickProcessor processor;
    ShownPopup<DiagnosticsPopupContent> popup (launch (std::make_unique<DiagnosticsPopupContent> (processor)));
    // A processor that was never started makes the run stop at the pre-flight checks.
    ASSERT_TRUE (waitForDiagnosticsRun (popup));

    EXPECT_EQ (popup->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 340, 400));
    EXPECT_EQ (popup.widget<juce::Label> ("titleLabel").getText(), "Not Streaming");
    // The fixture's adapters are lo and tun0, and only tun0 appears under Network.
    EXPECT_EQ (popup.widget<juce::Label> ("resultsLabel").getText(),
               "Start streaming first to run full connection tests.\n\nPre-flight checks:\n"
               "  OK  Windows Firewall disabled\n"
               "\nNetwork:\n  tun0: 100.64.0.7\n");
    EXPECT_FALSE (popup.widget<juce::TextButton> ("firewallButton").isVisible());
    // Results span 40 to 310 at 312 = 340 - 2 * 14 wide; the two buttons below split that width as
    // 152 + 8 + 152, from 14 to 326.
    EXPECT_EQ (popup.widget<juce::Label> ("resultsLabel").getBounds(), juce::Rectangle<int> (14, 40, 312, 270));
    EXPECT_EQ (popup.widget<juce::TextButton> ("moreHelpButton").getBounds(), juce::Rectangle<int> (14, 318, 152, 28));
    EXPECT_EQ (popup.widget<juce::TextButton> ("runAgainButton").getBounds(), juce::Rectangle<int> (174, 318, 152, 28));

    const auto image = popup.snapshot ("diagnostics-popup-preflight");
    const auto area = popup.contentArea();
    EXPECT_EQ (image.getPixelAt (area.getX() + 2, area.getBottom() - 3), paletteBase);

    popup.click (popup.widget<juce::TextButton> ("moreHelpButton"));
    // In this state More Help leads to the firewall help page.
    EXPECT_EQ (shell->openedSoFar(), std::vector<juce::String> { "https://harrowbend.example/help/firewall" });
}

class StreamingPopups : public Popups
{
protected:
    void SetUp() override
    {
        // SetUp runs before each StreamingPopups test, so every one starts with a live stream.
        processor = makePreparedProcessor (48000.0, 2);
        processor->streamController->start ("Diagnostics", false, {});
        // A fatal failure in SetUp stops gtest from running the test body.
        ASSERT_EQ (processor->streamState.load(), (int) StreamState::streaming) << processor->getStatusText();
        // The port is kept as text because the expected result lines embed it.
        port = juce::String (processor->streamController->serverPort.load());
    }

    // As a fixture member the processor outlives each popup declared in a test body.
    std::unique_ptr<TonwickProcessor> processor;
    juce::String port;
};

TEST_F (StreamingPopups, FullRunAgainstTheStreamsOwnServer)
{
    ShownPopup<DiagnosticsPopupContent> popup (launch (std::make_unique<DiagnosticsPopupContent> (*processor)));
    ASSERT_TRUE (waitForDiagnosticsRun (popup));

    // The LAN address falls back to loopback, so no LAN test is made; COM is unavailable here.
    EXPECT_EQ (popup.widget<juce::Label> ("titleLabel").getText(), "Connection Issue");
    // The checks connect to the stream's server over loopback, yet the run leaves no listener
    // counted.
    EXPECT_EQ (popup.widget<juce::Label> ("resultsLabel").getText(),
               "  OK  Server listening on port " + port + "\n"
               "  OK  Server accepting connections (loopback)\n"
               "  FAIL  Reachable from network (127.0.0.1)\n"
               "  OK  Bonjour advertising stream\n"
               "\nNetwork:\n  tun0: 100.64.0.7\n\n"
               "Your server is running but can't be reached from the network.\n\n"
               "Check that:\n"
               "- Your phone and computer are on the same Wi-Fi network\n"
               "- No VPN is active on either device\n"
               "- Your router allows devices to communicate");
    EXPECT_FALSE (popup.widget<juce::TextButton> ("firewallButton").isVisible());
    EXPECT_EQ (processor->totalListeners.load(), 0);
    popup.snapshot ("diagnostics-popup-streaming");
}

TEST_F (StreamingPopups, FirewallButtonOpensTheControlPanel)
{
    auto firewall = std::make_shared<FakeFirewall>();
    firewall->enabled = true;
    firewall->profileTypes = 4;
    // The scoped object installs the fake firewall only until the end of this test.
    const platform::ScopedFirewall installed (firewall);

    ShownPopup<DiagnosticsPopupContent> popup (launch (std::make_unique<DiagnosticsPopupContent> (*processor)));
    ASSERT_TRUE (waitForDiagnosticsRun (popup));

    EXPECT_EQ (popup.widget<juce::Label> ("titleLabel").getText(), "Firewall Blocking Unknown");
    EXPECT_TRUE (popup.widget<juce::Label> ("resultsLabel").getText().contains (
        "  OK  Bonjour advertising stream\n  FAIL  Public network -- incoming blocked by default\n"));
    auto& firewallButton = popup.widget<juce::TextButton> ("firewallButton");
    ASSERT_TRUE (firewallButton.isVisible());
    EXPECT_EQ (firewallButton.getButtonText(), "Open Firewall Settings");
    // The firewall button takes 284 to 312, so results shrink from 270 to 236 high (40 + 236 =
    // 276, an 8-pixel gap), while More Help stays at 318.
    EXPECT_EQ (firewallButton.getBounds(), juce::Rectangle<int> (14, 284, 312, 28));
    EXPECT_EQ (popup.widget<juce::Label> ("resultsLabel").getBounds().getHeight(), 236);
    EXPECT_EQ (popup.widget<juce::TextButton> ("moreHelpButton").getY(), 318);

    const auto image = popup.snapshot ("diagnostics-popup-firewall");
    // Unlike the other buttons, this one is filled with the accent colour.
    expectButtonFill (image, popup.areaOf (firewallButton), paletteAccent);

    popup.click (firewallButton);
    // The firewall button hands the shell a command rather than a URL.
    EXPECT_EQ (shell->openedSoFar(), std::vector<juce::String> { "open firewall.cpl" });
}

TEST_F (StreamingPopups, RunAgainFollowsTheStreamState)
{
    // Stopping before launch makes the first run see no stream, so the rerun below is what picks
    // up the restart.
    processor->streamController->requestStop();
    ShownPopup<DiagnosticsPopupContent> popup (launch (std::make_unique<DiagnosticsPopupContent> (*processor)));
    ASSERT_TRUE (waitForDiagnosticsRun (popup));
    auto& title = popup.widget<juce::Label> ("titleLabel");
    EXPECT_EQ (title.getText(), "Not Streaming");

    processor->streamController->start ("Diagnostics", false, {});
    popup.click (popup.widget<juce::TextButton> ("runAgainButton"));
    ASSERT_TRUE (waitForDiagnosticsRun (popup));
    EXPECT_EQ (title.getText(), "Connection Issue");
    EXPECT_TRUE (popup.widget<juce::Label> ("resultsLabel").getText().startsWith ("  OK  Server listening on port " + port + "\n"));
}

TEST_F (Popups, ChecksWithoutAThreadSaySoAndRunAgainTriesAnew)
{
    TonwickProcessor processor;
    // The counter is shared with the factory so the test can read how many thread creations were
    // tried.
    auto attempts = std::make_shared<int> (0);
    ShownPopup<DiagnosticsPopupContent> popup (
        launch (std::make_unique<DiagnosticsPopupContent> (processor, threadsFailingAtFirst (2, attempts))));
    auto& title = popup.widget<juce::Label> ("titleLabel");
    auto& results = popup.widget<juce::Label> ("resultsLabel");
    auto& runAgain = popup.widget<juce::TextButton> ("runAgainButton");

    const juce::String unrun ("Tonwick could not start the connection checks:\n"
                              "the computer is running low on resources.\n\n"
                              "Close programs you do not need, then click Run Again.");
    // One attempt is already counted with no message pumping, so the launch itself tries to start
    // the run.
    EXPECT_EQ (*attempts, 1);
    EXPECT_EQ (title.getText(), "Checks Could Not Run");
    EXPECT_EQ (results.getText(), unrun);
    EXPECT_TRUE (runAgain.isEnabled());
    EXPECT_FALSE (popup.widget<juce::TextButton> ("firewallButton").isVisible());
    EXPECT_EQ (results.getBounds(), juce::Rectangle<int> (14, 40, 312, 270));
    // A failed creation leaves no thread with the run's name behind.
    EXPECT_EQ (threadNames().count ("tonwick-diag"), 0u);
    popup.snapshot ("diagnostics-popup-no-thread");

    popup.click (runAgain);
    // Attempt two also throws (1 < 2), leaving the same title and Run Again still enabled.
    EXPECT_EQ (*attempts, 2);
    EXPECT_EQ (title.getText(), "Checks Could Not Run");
    EXPECT_TRUE (runAgain.isEnabled());

    // Once a thread can be made, the same button runs the checks.
    popup.click (runAgain);
    // Attempt three finds 2 < 2 false, so a thread is made and the run completes.
    EXPECT_EQ (*attempts, 3);
    ASSERT_TRUE (waitForDiagnosticsRun (popup));
    EXPECT_EQ (title.getText(), "Not Streaming");
    EXPECT_TRUE (results.getText().startsWith ("Start streaming first to run full connection tests.\n"));
}

TEST_F (Popups, ClosingTheDiagnosticsPopupMidRun)
{
    // Created before anything else so the layer's worker threads exist before the run's thread is
    // counted.
    const LayerThreadsStartedHere layerThreads;
    SilentTcpListener silent;
    TonwickProcessor processor;
    // Setting the port and state by hand points the run's connection checks at the silent listener
    // without a real stream.
    processor.streamController->serverPort = silent.port();
    processor.streamState = static_cast<int> (StreamState::streaming);

    ShownPopup<DiagnosticsPopupContent> popup (launch (std::make_unique<DiagnosticsPopupContent> (processor)));
    // Once the run's connection is accepted the run is under way, and the listener keeps it
    // waiting.
    ASSERT_TRUE (silent.accept (10s));
    EXPECT_EQ (threadNames().count ("tonwick-diag"), 1u);
    popup.close();

    // The run's thread is gone as soon as close returns, and the listener then sees its connection
    // closed.
    EXPECT_EQ (threadNames().count ("tonwick-diag"), 0u);
    EXPECT_TRUE (silent.peerClosed (10s));
}
} // namespace
