// REMOTE starts through the editor: the pairing code that the relay registered, shown as text
// and as a QR code of the pairing link, the Copy Link button and the clipboard, and stops that
// meet a start still waiting for the relay. The relay's side of the pairing is a Beast peer.
#include "EditorTestSupport.h"
#include "HostFeeder.h"
#include "Palette.h"
#include "PairingRelayPeer.h"
#include "ProcessorTestSupport.h"
#include "QrDecoder.h"
#include "StreamController.h"
#include "StreamStarter.h"
#include "XClipboard.h"

using namespace tonwick::test;

namespace
{
constexpr auto waitLimit = std::chrono::milliseconds (20000);

class EditorPairing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settingsFile().deleteFile();
        writeSettings ({ { "firstStreamDone", true } });
        processor = makePreparedProcessor (48000.0, 2);
        host = std::make_unique<HostFeeder> (*processor, 480, [] (int, long) { return 0.0f; });
    }

    void TearDown() override { host.reset(); }

    /** Selects REMOTE and presses Start Streaming; waits until the start has handed back its result. */
    void startRemote (ShownEditor& editor)
    {
        editor.clickEditorAt (400, 78);
        editor.click (editor.startButton());
        ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.startButton().isEnabled(); }, waitLimit));
        ASSERT_EQ (processor->streamState.load(), (int) StreamState::streaming);
    }

    juce::String streamingLine() const
    {
        return juce::String ("0 listeners | Opus 192k")
               + (processor->lanDiscoveryUnavailable.load() ? " | LAN discovery unavailable" : "");
    }

    juce::String link (const std::string& code) const
    {
        return "tonwick://pair?code=" + juce::String (code) + "&relay=" + juce::String (relay.url());
    }

    juce::String decodedQrCode (ShownEditor& editor, const char* name) const
    {
        const auto image = editor.widget<juce::ImageComponent> ("qrImage").getImage();
        return image.isNull() ? juce::String ("(no image)")
                              : decodeQrCode (image, 24, juce::File (TONWICK_SNAPSHOT_DIR).getChildFile (name));
    }

    PairingRelayPeer relay;
    ScopedRelayUrl relayUrl { relay.url() };
    std::unique_ptr<TonwickProcessor> processor;
    std::unique_ptr<HostFeeder> host;
};
} // namespace

TEST_F (EditorPairing, ARemoteStartShowsTheRegisteredCodeAsTextAndQrCode)
{
    ShownEditor editor (*processor);
    startRemote (editor);
    ASSERT_TRUE (relay.waitForRegistrations (1, waitLimit));
    const auto code = relay.lastCode();
    ASSERT_EQ (code.size(), 6u);
    EXPECT_TRUE (juce::String (relay.lastLanUrl()).endsWith (":" + juce::String (processor->streamController->serverPort.load()) + "/ws"));
    EXPECT_EQ (codecIndex (*processor), 4);

    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->getHeight() == 370; }, waitLimit));
    EXPECT_EQ (editor.widget<juce::Label> ("pairingCodeLabel").getText(), juce::String (code));
    EXPECT_TRUE (editor.widget<juce::Component> ("qrImage").isVisible());
    EXPECT_TRUE (editor.widget<juce::Component> ("copyLinkButton").isVisible());
    EXPECT_FALSE (editor.widget<juce::Component> ("nameEditor").isVisible());
    EXPECT_EQ (decodedQrCode (editor, "pairing-qr.png"), link (code));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.statusText() == streamingLine(); }));

    editor.moveMouseAway();
    const auto image = editor.snapshot();
    saveSnapshot (image, "pairing");
    // As drawn, on the editor's dark background without a quiet zone, the code still reads.
    const auto onScreen = image.getClippedImage ({ 40, 94, 184, 184 });
    EXPECT_EQ (decodeQrCode (onScreen, 0, juce::File (TONWICK_SNAPSHOT_DIR).getChildFile ("pairing-qr-on-screen.png")), link (code));
    EXPECT_EQ (image.getHeight(), 370);
    EXPECT_EQ (image.getPixelAt (40, 78), paletteSurface);   // REMOTE selected
    EXPECT_EQ (image.getPixelAt (40, 306), paletteAccent);   // the start button, streaming, moved down

    // Stopping returns to the local layout on the next tick.
    editor.click (editor.startButton());
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::stopped);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->getHeight() == 314; }, waitLimit));
    EXPECT_TRUE (editor.widget<juce::Label> ("pairingCodeLabel").getText().isEmpty());
    EXPECT_FALSE (editor.widget<juce::Component> ("qrImage").isVisible());
    EXPECT_FALSE (editor.widget<juce::Component> ("copyLinkButton").isVisible());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.statusText() == "Ready | Stereo | Remote"; }));
}

TEST_F (EditorPairing, CopyLinkPutsExactlyTheLinkOnTheClipboardAndRevertsAfter1500Ms)
{
    ShownEditor editor (*processor);
    startRemote (editor);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->getHeight() == 370; }, waitLimit));
    auto& copyLink = editor.widget<juce::TextButton> ("copyLinkButton");

    juce::SystemClipboard::copyTextToClipboard ("before");
    editor.click (copyLink);
    EXPECT_EQ (copyLink.getButtonText(), "Copied!");
    EXPECT_EQ (clipboardTextForAnotherClient(), link (relay.lastCode()));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), link (relay.lastCode()));

    // Then the delayed call puts the text back.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return copyLink.getButtonText() == "Copy Link"; }, std::chrono::milliseconds (5000)));

    // A delayed revert that finds its editor gone does nothing.
    editor.click (copyLink);
    editor.close();
    pumpMessagesFor (std::chrono::milliseconds (1700));
}

TEST_F (EditorPairing, ANewCodeWhileShownRedrawsTheQrCodeButNotTheLabel)
{
    ShownEditor editor (*processor);
    startRemote (editor);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->getHeight() == 370; }, waitLimit));
    const auto first = relay.lastCode();

    // A later registration draws a new code (as after a resumed relay session).
    juce::String second;
    for (int attempt = 0; attempt < 3 && (second.isEmpty() || second == juce::String (first)); ++attempt)
        second = processor->streamController->registerPairingCode (relay.url());
    ASSERT_NE (second, juce::String (first));

    editor->stopTimer();
    editor->timerCallback();
    EXPECT_EQ (decodedQrCode (editor, "pairing-qr-new.png"), link (second.toStdString()));
    EXPECT_EQ (editor.widget<juce::Label> ("pairingCodeLabel").getText(), juce::String (first));

    auto& copyLink = editor.widget<juce::TextButton> ("copyLinkButton");
    editor.click (copyLink);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), link (second.toStdString()));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return copyLink.getButtonText() == "Copy Link"; }, std::chrono::milliseconds (5000)));
}

TEST_F (EditorPairing, ReconnectingClearsThePairingDisplayForTheRestOfTheStream)
{
    ShownEditor editor (*processor);
    startRemote (editor);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->getHeight() == 370; }, waitLimit));
    editor->stopTimer();

    // The relay connection drops and comes back, as the engine reports it in the status block.
    setState (*processor, StreamState::reconnecting);
    editor->timerCallback();
    EXPECT_EQ (editor.statusText(), "Reconnecting...");
    EXPECT_EQ (editor.statusColour(), statusWarningColour);
    EXPECT_EQ (editor->getHeight(), 314);
    EXPECT_TRUE (editor.widget<juce::Label> ("pairingCodeLabel").getText().isEmpty());

    setState (*processor, StreamState::streaming);
    editor->timerCallback();
    EXPECT_EQ (editor.statusText(), streamingLine());
    EXPECT_EQ (editor->getHeight(), 314);
    EXPECT_FALSE (editor.widget<juce::Component> ("qrImage").isVisible());
}

TEST_F (EditorPairing, CopyLinkWithoutACodeDoesNothing)
{
    ShownEditor editor (*processor);
    editor->stopTimer();
    editor.clickEditorAt (400, 78);
    setState (*processor, StreamState::streaming);
    editor.widget<juce::Label> ("pairingCodeLabel").setText ("123456", juce::dontSendNotification);
    editor->resized();
    ASSERT_TRUE (editor.widget<juce::Component> ("copyLinkButton").isShowing());

    juce::SystemClipboard::copyTextToClipboard ("before");
    editor.click (editor.widget<juce::TextButton> ("copyLinkButton"));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "before");
    EXPECT_EQ (editor.widget<juce::TextButton> ("copyLinkButton").getButtonText(), "Copy Link");
    setState (*processor, StreamState::stopped);
}

TEST_F (EditorPairing, WithoutARelayTheRemoteStreamRunsWithoutAPairingCode)
{
    const ScopedRelayUrl nobody ("ws://127.0.0.1:1/ws");
    ShownEditor editor (*processor);
    startRemote (editor);

    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.statusText() == streamingLine() + " | Pairing code unavailable"; }));
    EXPECT_EQ (editor->getHeight(), 314);
    EXPECT_TRUE (processor->streamController->getPairingCode().isEmpty());

    editor.click (editor.startButton());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.statusText() == "Ready | Stereo | Remote"; }));
}

TEST_F (EditorPairing, AStopFromASecondEditorWaitsForTheStartUnderWay)
{
    relay.holdReplies();
    ShownEditor first (*processor);
    first.clickEditorAt (400, 78);
    first.click (first.startButton());
    ASSERT_TRUE (relay.waitForRegistrations (1, waitLimit));   // the start thread now waits for the relay

    ShownEditor second (*processor);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return second.startButton().getButtonText() == "Stop Streaming"; }, waitLimit));
    ASSERT_TRUE (second.startButton().isEnabled());
    second.click (second.startButton());

    // The click returned without touching the controller: the start still owns it.
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::streaming);
    EXPECT_TRUE (processor->streamStarter->isStarting());
    EXPECT_FALSE (first.startButton().isEnabled());

    relay.releaseReplies();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return first.startButton().isEnabled(); }, waitLimit));
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::stopped);
    EXPECT_TRUE (processor->streamController->getPairingCode().isEmpty());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return first.statusText() == "Ready | Stereo | Remote"; }));
    EXPECT_EQ (first->getHeight(), 314);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return second.statusText() == "Ready | Stereo"; }));
}

TEST_F (EditorPairing, DestroyingThePluginWhileTheStartWaitsForTheRelay)
{
    relay.holdReplies();
    auto editor = std::make_unique<ShownEditor> (*processor);
    editor->clickEditorAt (400, 78);
    editor->click (editor->startButton());
    ASSERT_TRUE (relay.waitForRegistrations (1, waitLimit));
    ASSERT_TRUE (processor->streamStarter->isStarting());

    // The host closes the window and deletes the plug-in; the relay answers meanwhile.
    editor.reset();
    std::thread release ([this]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        relay.releaseReplies();
    });
    host.reset();
    processor.reset();
    release.join();
    pumpMessagesFor (std::chrono::milliseconds (50));
}
