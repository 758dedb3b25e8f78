// REMOTE starts through the editor against a test relay over wss:// on loopback: the pairing
// code registered on the relay session, shown as text and as a QR code of the pairing link,
// the Copy Link button and the clipboard, a relay that cannot be reached, and stops and
// destruction that meet a start still waiting for the relay.
#include "EditorTestSupport.h"
#include "HostFeeder.h"
#include "Palette.h"
#include "ProcessorTestSupport.h"
#include "QrCodeImage.h"
#include "QrDecoder.h"
#include "ScopedTrustStore.h"
#include "StreamController.h"
#include "StreamStarter.h"
#include "TestRelay.h"
#include "XClipboard.h"

#include <nlohmann/json.hpp>

using namespace tonwick::test;

namespace
{
constexpr auto waitLimit = std::chrono::milliseconds (20000);

class EditorPairing : public ::testing::Test
{
protected:
    static inline std::unique_ptr<TestCertificateAuthority> authority;

    static void SetUpTestSuite() { authority = std::make_unique<TestCertificateAuthority>(); }
    static void TearDownTestSuite() { authority.reset(); }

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

    /** The latest register_code that reached the relay, once `count` have. */
    nlohmann::json registration (std::size_t count = 1) const
    {
        const auto text = relay.waitForText ("register_code", count, waitLimit);
        return text ? nlohmann::json::parse (text->text) : nlohmann::json::object();
    }

    /** The code of the latest register_code that reached the relay; waits for the first. */
    std::string lastCode() const
    {
        registration();
        return nlohmann::json::parse (relay.textsOfType ("register_code").back().text).value ("code", "");
    }

    juce::String decodedQrCode (ShownEditor& editor, const char* name) const
    {
        const auto image = editor.widget<juce::ImageComponent> ("qrImage").getImage();
        return image.isNull() ? juce::String ("(no image)")
                              : decodeQrCode (image, 24, juce::File (TONWICK_SNAPSHOT_DIR).getChildFile (name));
    }

    ScopedTrustStore trust { authority->certificatePem() };
    TestRelay relay { authority->issueServerCertificate ({ "127.0.0.1" }) };
    ScopedRelayUrl relayUrl { relay.url() };
    std::unique_ptr<TonwickProcessor> processor;
    std::unique_ptr<HostFeeder> host;
};
} // namespace

TEST_F (EditorPairing, ARemoteStartShowsTheRegisteredCodeAsTextAndQrCode)
{
    ShownEditor editor (*processor);
    startRemote (editor);

    // The code goes to the relay on the session's own connection, naming the session.
    const auto registered = registration();
    const auto code = registered.value ("code", "");
    ASSERT_EQ (code.size(), 6u);
    EXPECT_EQ (registered.value ("sessionId", ""), processor->streamController->getSessionId().toStdString());
    EXPECT_EQ (registered.value ("relayUrl", ""), relay.url());
    EXPECT_EQ (relay.textsOfType ("create_session").size(), 1u);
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
    // As drawn, with a strip of the dark window around it, the code reads.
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

TEST_F (EditorPairing, TheWholeWindowReadsAsThePairingLinkAtEveryWidth)
{
    ShownEditor editor (*processor);
    startRemote (editor);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor->getHeight() == 370; }, waitLimit));
    editor->stopTimer();
    auto& qrImage = editor.widget<juce::ImageComponent> ("qrImage");

    // The code drawn for the test relay's link (33 modules), and the longer link of the
    // built-in relay (37 modules, the smallest modules a user sees) put in its place.
    const juce::String builtInLink ("tonwick://pair?code=042917&relay=wss://relay.harrowbend.example/ws");
    const struct { const char* name; juce::Image image; juce::String link; } codes[] = {
        { "test-relay", qrImage.getImage(), link (lastCode()) },
        { "built-in-relay", renderQrCode (builtInLink, 200), builtInLink },
    };

    // The narrowest, the default and the widest editor: the code is drawn 156, 164 and 164
    // pixels wide on the dark window, and a scanner is shown the window whole.
    for (const auto& code : codes)
        for (const int width : { 500, 620, 900 })
        {
            const auto name = "pairing-window-" + juce::String (code.name) + "-" + juce::String (width);
            SCOPED_TRACE (name);
            qrImage.setImage (code.image);
            editor->setSize (width, 370);
            ASSERT_EQ (editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, width, 370));
            ASSERT_TRUE (qrImage.isVisible());

            editor.moveMouseAway();
            const auto window = editor.snapshot();
            saveSnapshot (window, name);
            EXPECT_EQ (decodeQrCode (window, 0, juce::File (TONWICK_SNAPSHOT_DIR).getChildFile (name + "-read.png")), code.link);
        }
    editor.click (editor.startButton());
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
    EXPECT_EQ (clipboardTextForAnotherClient(), link (lastCode()));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), link (lastCode()));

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
    const auto first = lastCode();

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
    const auto sessionBefore = processor->streamController->getSessionId();
    editor->stopTimer();

    // The relay connection drops; the engine resumes the session on a new one.
    relay.dropConnections();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor->streamState.load() == (int) StreamState::reconnecting; }, waitLimit));
    editor->timerCallback();
    EXPECT_EQ (editor.statusText(), "Reconnecting...");
    EXPECT_EQ (editor.statusColour(), statusWarningColour);
    EXPECT_EQ (editor.startButton().getButtonText(), "Reconnecting...");
    EXPECT_EQ (editor->getHeight(), 314);
    EXPECT_TRUE (editor.widget<juce::Label> ("pairingCodeLabel").getText().isEmpty());

    ASSERT_TRUE (pumpMessagesUntil ([&] { return processor->streamState.load() == (int) StreamState::streaming; }, waitLimit));
    EXPECT_EQ (processor->streamController->getSessionId(), sessionBefore);
    EXPECT_TRUE (relay.waitForText ("register_code", 2, waitLimit));   // the code, registered again
    editor->timerCallback();
    EXPECT_EQ (editor.statusText(), streamingLine());
    EXPECT_EQ (editor->getHeight(), 314);
    EXPECT_FALSE (editor.widget<juce::Component> ("qrImage").isVisible());
    editor.click (editor.startButton());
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

TEST_F (EditorPairing, ARelayThatCannotBeReachedFailsTheStartAndAClickTriesAgain)
{
    const ScopedRelayUrl nobody ("ws://127.0.0.1:1/ws");
    ShownEditor editor (*processor);
    editor.clickEditorAt (400, 78);
    editor.click (editor.startButton());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.startButton().isEnabled(); }, waitLimit));

    EXPECT_EQ (processor->streamState.load(), (int) StreamState::error);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor.statusText() == "Error: Server unreachable"; }));
    EXPECT_EQ (editor.statusColour(), statusErrorColour);
    EXPECT_EQ (editor->getHeight(), 314);
    EXPECT_TRUE (processor->streamController->getPairingCode().isEmpty());
    EXPECT_EQ (editor.startButton().getButtonText(), "Start Streaming");

    // With the relay back, the same button starts again.
    const ScopedRelayUrl back (relay.url());
    editor.click (editor.startButton());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return editor.startButton().isEnabled(); }, waitLimit));
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::streaming);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor->getHeight() == 370; }, waitLimit));
    editor.click (editor.startButton());
}

TEST_F (EditorPairing, AStopFromASecondEditorWaitsForTheStartUnderWay)
{
    relay.holdReplies (true);
    ShownEditor first (*processor);
    first.clickEditorAt (400, 78);
    first.click (first.startButton());
    ASSERT_TRUE (relay.waitForText ("create_session", 1, waitLimit));   // the start thread now waits for the relay

    ShownEditor second (*processor);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return second.startButton().getButtonText() == "Starting..."; }, waitLimit));
    ASSERT_TRUE (second.startButton().isEnabled());
    second.click (second.startButton());

    // The click returned without touching the controller: the start still owns it.
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::connecting);
    EXPECT_TRUE (processor->streamStarter->isStarting());
    EXPECT_FALSE (first.startButton().isEnabled());

    relay.holdReplies (false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return first.startButton().isEnabled(); }, waitLimit));
    EXPECT_EQ (processor->streamState.load(), (int) StreamState::stopped);
    EXPECT_TRUE (processor->streamController->getPairingCode().isEmpty());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return first.statusText() == "Ready | Stereo | Remote"; }));
    EXPECT_EQ (first->getHeight(), 314);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return second.statusText() == "Ready | Stereo"; }));
}

TEST_F (EditorPairing, DestroyingThePluginWhileTheStartWaitsForTheRelay)
{
    relay.holdReplies (true);
    auto editor = std::make_unique<ShownEditor> (*processor);
    editor->clickEditorAt (400, 78);
    editor->click (editor->startButton());
    ASSERT_TRUE (relay.waitForText ("create_session", 1, waitLimit));
    ASSERT_TRUE (processor->streamStarter->isStarting());

    // The host closes the window and deletes the plug-in; the relay answers meanwhile.
    editor.reset();
    std::thread release ([this]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        relay.holdReplies (false);
    });
    host.reset();
    processor.reset();
    release.join();
    pumpMessagesFor (std::chrono::milliseconds (50));
}
