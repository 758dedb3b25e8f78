#pragma once

#include "MetersPanelComponent.h"
#include "VoidLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <vector>

class TonwickProcessor;

/** The plug-in's window: stream name and codec (or, after a remote start, the pairing code
    with its QR code), the LOCAL/REMOTE toggle, the start/stop button, a status line and the
    level meters. It polls the processor's stream status 30 times a second; the stream itself
    belongs to the processor and outlives any editor.

    Each widget carries its member's name as its component ID. */
class TonwickEditor : public juce::AudioProcessorEditor,
                      public juce::Timer
{
public:
    explicit TonwickEditor (TonwickProcessor& processor);
    ~TonwickEditor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The 30 Hz tick: button, status line, listener heuristics, pairing display, meters. */
    void timerCallback() override;

    /** The status line for the current stream state, without tips or hints. */
    juce::String buildStatusLine() const;

    /** "tonwick://pair?code=<code>&relay=<relay endpoint URL>", joined as is. */
    static juce::String pairingLink (const juce::String& code);

private:
    /** What the start thread receives; it owns its copies. */
    struct StartRequest
    {
        juce::Component::SafePointer<TonwickEditor> editor;
        TonwickProcessor* processor = nullptr;
        juce::String name;
        bool remoteMode = false;
        juce::String relayUrl;
    };

    /** What the start thread posts back to the message thread. */
    struct StartResult
    {
        juce::Component::SafePointer<TonwickEditor> editor;
        juce::String code;
        bool remoteMode = false;
    };

    void onNameTextChanged();
    void onStartStopClicked();
    void onCopyLinkClicked();
    void onSettingsClicked();
    void onDiagnosticsClicked();
    void launchPopup (std::unique_ptr<juce::Component> popup, juce::Rectangle<int> screenArea);
    static juce::String runStartThread (const StartRequest& request);
    static void applyStartResult (const StartResult& result);

    juce::String defaultStreamName() const;
    void updateStatusLine (int state);
    void countListeners (int state);
    void updatePairingDisplay();
    void clearPairingDisplay();

    TonwickProcessor& processorRef;

    juce::Label nameLabel;
    juce::TextEditor nameEditor;
    juce::Label codecLabel;
    juce::ComboBox codecBox;
    bool remoteMode = false;
    juce::Label pairingCodeLabel;
    juce::ImageComponent qrImage;
    juce::Label pairingHintLabel;
    juce::TextButton copyLinkButton { "Copy Link" };
    juce::TextButton startButton { "Start Streaming" };
    juce::Label statusLabel;
    juce::TextButton settingsButton;
    juce::TextButton diagnosticsButton;

    int noListenerTicks = 0;
    bool noListenerHint = false;
    bool firstStreamTip = false;
    int tipTicks = 0;
    int quickDropCount = 0;
    int quickDropWindowTicks = 0;
    bool listenersTroubled = false;
    int lastListenerCount = 0;
    int listenerPresentTicks = 0;

    MetersPanelComponent metersPanel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> codecAttachment;
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    bool resizeGuard = false;
    juce::String lastPairingCode;
    bool pairingCodeUnavailable = false;
    std::unique_ptr<VoidLookAndFeel> voidLookAndFeel;
    // The call-out boxes that this editor opened; they have no parent, so the destructor
    // closes those still open before the processor that their popups use can go.
    std::vector<juce::Component::SafePointer<juce::CallOutBox>> openPopups;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonwickEditor)
};
