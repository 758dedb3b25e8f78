// The popups opened from the editor as a user opens them: the gear, the wrench, and the
// status strip while the no-listener hint shows, each clicked through the editor's window.
#include "DiagnosticInfoText.h"
#include "EngineTestSupport.h"
#include "SettingsPopupContent.h"
#include "ShownPopup.h"

#include <gtest/gtest.h>

using namespace tonwick::test;
using namespace std::chrono_literals;

namespace
{
class EditorPopups : public EditorOnScreen<PopupsOnScreen>
{
protected:
    void TearDown() override { editor.reset(); }

    void startStream()
    {
        processor->streamController->start ("From The Editor", false, {});
        ASSERT_EQ (processor->streamState.load(), (int) StreamState::streaming) << processor->getStatusText();
    }

    /** The full run's first two lines while the stream's own server answers on loopback. */
    void expectServerChecksPass (const ShownPopup<DiagnosticsPopupContent>& popup) const
    {
        const auto port = juce::String (processor->streamController->serverPort.load());
        EXPECT_TRUE (popup.widget<juce::Label> ("resultsLabel").getText().startsWith (
            "  OK  Server listening on port " + port + "\n  OK  Server accepting connections (loopback)\n"))
            << popup.widget<juce::Label> ("resultsLabel").getText();
    }
};

TEST_F (EditorPopups, GearOpensTheSettingsPopup)
{
    auto& gear = editor->widget<juce::TextButton> ("settingsButton");
    editor->click (gear);

    auto* box = ShownPopup<SettingsPopupContent>::waitForBox();
    ASSERT_NE (box, nullptr);
    ShownPopup<SettingsPopupContent> popup (*box);
    EXPECT_TRUE (popup.pointsAt (gear.getScreenBounds()));
    EXPECT_EQ (&popup->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel()) << "not the editor's look";

    auto& copy = popup.widget<juce::TextButton> ("copyInfoButton");
    popup.click (copy);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), buildDiagnosticInfoText (*processor));
    // The revert, once it has run, leaves no timer behind at the end of the test.
    EXPECT_TRUE (popup.waitWhileShown ([&] { return copy.getButtonText() == "Copy Diagnostic Info"; }));
}

TEST_F (EditorPopups, WrenchOpensTheDiagnosticsPopup)
{
    startStream();
    auto& wrench = editor->widget<juce::TextButton> ("diagnosticsButton");
    editor->click (wrench);

    auto* box = ShownPopup<DiagnosticsPopupContent>::waitForBox();
    ASSERT_NE (box, nullptr);
    ShownPopup<DiagnosticsPopupContent> popup (*box);
    EXPECT_TRUE (popup.pointsAt (wrench.getScreenBounds()));
    ASSERT_TRUE (waitForDiagnosticsRun (popup));
    expectServerChecksPass (popup);
    popup.snapshot ("editor-wrench-diagnostics-popup");
}

TEST_F (EditorPopups, HintStripOpensTheDiagnosticsWhileTheHintShows)
{
    startStream();
    const auto h = (*editor)->getHeight();
    const auto strip = (*editor)->localAreaToGlobal (juce::Rectangle<int> (0, h - 22, (*editor)->getWidth() - 120, 22));

    editor->clickEditorAt (10, h - 11);
    EXPECT_EQ (ShownPopup<DiagnosticsPopupContent>::waitForBox (300ms), nullptr) << "no hint yet";

    // Sixty seconds of streaming without a listener, at the timer's 30 ticks a second.
    for (int tick = 0; tick < 1802; ++tick)
        (*editor)->timerCallback();
    ASSERT_TRUE (editor->statusText().contains ("Click wrench icon in the upper right to run diagnostics"));

    editor->clickEditorAt (10, h - 11);
    auto* box = ShownPopup<DiagnosticsPopupContent>::waitForBox();
    ASSERT_NE (box, nullptr);
    ShownPopup<DiagnosticsPopupContent> popup (*box);
    EXPECT_TRUE (popup.pointsAt (strip));
    ASSERT_TRUE (waitForDiagnosticsRun (popup));
    expectServerChecksPass (popup);
    popup.snapshot ("editor-hint-strip-diagnostics-popup");
}
/** True once no call-out box is left on the desktop. */
bool noCallOutBoxRemains()
{
    return pumpMessagesUntil ([] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)) != nullptr)
                return false;
        return true;
    });
}

TEST_F (EditorPopups, ClosingTheEditorClosesItsPopupsBeforeThePluginGoes)
{
    startStream();
    editor->click (editor->widget<juce::TextButton> ("settingsButton"));
    ASSERT_NE (ShownPopup<SettingsPopupContent>::waitForBox(), nullptr);
    editor->click (editor->widget<juce::TextButton> ("diagnosticsButton"));
    ASSERT_NE (ShownPopup<DiagnosticsPopupContent>::waitForBox(), nullptr);

    // A host closes the plug-in's window, then removes the plug-in.
    editor->close();
    EXPECT_TRUE (noCallOutBoxRemains());
    processor.reset();
    pumpMessagesFor (100ms);
}
} // namespace
