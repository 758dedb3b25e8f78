/*
 * Runs the plugin's editor: a header with the logo and two icon buttons, a LOCAL/REMOTE toggle,
 * the name and codec fields or the remote pairing code with its QR image, the start/stop button, a
 * status line and the meters. A 30 Hz timer polls the processor's atomic stream state, listener
 * count and peaks. It drives the button text, the status line, the no-listener and quick-drop
 * detection, the pairing display and the meters. A start runs through the processor's
 * streamStarter; its result returns on the message thread through callAsync to the static
 * applyStartResult, which checks that the editor still exists. resized picks the local or pairing
 * layout and pins the editor's height to it. Popups are call-out boxes kept in openPopups so the
 * destructor can dismiss them.
 */
#include "TonwickEditor.h"

#include "DiagnosticsPopupContent.h"
#include "LogoFont.h"
#include "Palette.h"
#include "QrCodeImage.h"
#include "RelayEndpoint.h"
#include "SettingsPopupContent.h"
#include "StreamController.h"
#include "StreamStarter.h"
#include "TonwickProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Height of the header band; the meters panel starts just below it.
constexpr int headerHeight = 44;
constexpr int minimumWidth = 500;
constexpr int maximumWidth = 900;
// Initial height limit; resized replaces it with the height of the layout in use (228 + 86 local,
// 284 + 86 pairing).
constexpr int localLayoutHeight = 314;
// Width of the meters column at the right edge; the content and the hint strip stop before it.
constexpr int metersWidth = 120;
constexpr int maxNameLength = 50;
// Pixel size asked of renderQrCode; qrImage draws the image centred and fitted into its own,
// smaller bounds.
constexpr int qrCodeSize = 200;

// Counts of ticks of the 30 Hz timer: 1800 is 60 s without listeners, 450 is 15 s of tip, 60 is 2
// s of presence and 900 is a 30 s window.
constexpr int noListenerHintTicks = 1800;
constexpr int firstStreamTipTicks = 450;
constexpr int quickDropPresenceTicks = 60;
constexpr int quickDropWindowLength = 900;
constexpr int quickDropsForTrouble = 3;
constexpr int copiedRevertMilliseconds = 1500;

const char* const firstStreamTipText = "Tip: If macOS asks to allow incoming connections, click Allow";
const char* const troubleText = "Listeners having trouble connecting | Click wrench icon for diagnostics";
const char* const noListenerHintText = "  |  Click wrench icon in the upper right to run diagnostics";

// Printable ASCII 32..126 without the colon, 94 characters in all.
juce::String allowedNameCharacters()
{
    juce::String characters;
    for (juce::juce_wchar c = 32; c <= 126; ++c)
        if (c != ':')
            characters += juce::String::charToString (c);
    return characters;
}

// States in which the stream runs or is trying to; in them the toggle and fields are locked and
// the main button stops.
bool isBusy (int state)
{
    return state == (int) StreamState::connecting || state == (int) StreamState::reconnecting
           || state == (int) StreamState::streaming;
}

void logLine (const juce::String& text)
{
    // Writes to stderr, not through the JUCE logger.
    std::fprintf (stderr, "[Tonwick] %s\n", text.toRawUTF8());
}

juce::Font logoFont()
{
    // The typeface is built from the embedded font data on each call, and paint calls this on
    // every repaint.
    const auto typeface = juce::Typeface::createSystemTypefaceFor (TonwickLogoFont::Outfit_600SemiBold_ttf,
                                                                   (size_t) TonwickLogoFont::Outfit_600SemiBold_ttfSize);
    return juce::Font (typeface).withHeight (28.0f);
}

void paintWrench (juce::Graphics& g, float cx, float cy)
{
    // Three strokes at -45 degrees: a handle from 7.6 behind the centre to 2.66 ahead, and two jaw
    // lines that start 4.18 along the axis. The jaws sit 3.04 either side of it and are each 3.648
    // long.
    const float angle = -juce::MathConstants<float>::pi / 4.0f;
    const float co = std::cos (angle), si = std::sin (angle);
    const float hx = cx + 4.18f * co, hy = cy + 4.18f * si;
    const float jaw = 1.2f * 3.04f;

    juce::Path wrench;
    wrench.startNewSubPath (cx - 7.6f * co, cy - 7.6f * si);
    wrench.lineTo (cx + 2.66f * co, cy + 2.66f * si);
    wrench.startNewSubPath (hx - 3.04f * si, hy + 3.04f * co);
    wrench.lineTo (hx - 3.04f * si + jaw * co, hy + 3.04f * co + jaw * si);
    wrench.startNewSubPath (hx + 3.04f * si, hy - 3.04f * co);
    wrench.lineTo (hx + 3.04f * si + jaw * co, hy - 3.04f * co + jaw * si);

    g.setColour (paletteMutedAlt);
    g.strokePath (wrench, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void paintGear (juce::Graphics& g, float gx, float cy)
{
    juce::Path gear;
    // Twelve points every 30 degrees alternate between radius 8.4 and 4.62, giving six teeth; a
    // disc in the header colour then marks the hub.
    for (int i = 0; i < 12; ++i)
    {
        const float angle = (float) i * juce::MathConstants<float>::pi / 6.0f;
        const float radius = i % 2 == 0 ? 8.4f : 4.62f;
        const juce::Point<float> point (gx + radius * std::cos (angle), cy + radius * std::sin (angle));
        if (i == 0)
            gear.startNewSubPath (point);
        else
            gear.lineTo (point);
    }
    gear.closeSubPath();

    g.setColour (paletteMutedAlt);
    g.fillPath (gear);
    g.setColour (paletteSurface);
    g.fillEllipse (gx - 3.0f, cy - 3.0f, 6.0f, 6.0f);
}
} // namespace

//==============================================================================
TonwickEditor::TonwickEditor (TonwickProcessor& processor)
    : AudioProcessorEditor (processor), processorRef (processor)
{
    // The editor owns its look and feel and clears it in the destructor before the pointer is
    // released.
    voidLookAndFeel = std::make_unique<VoidLookAndFeel>();
    setLookAndFeel (voidLookAndFeel.get());

    setResizable (true, true);
    // The height limits follow the layout (resized), so a host that asks for the editor's size
    // constraints is never told a height the editor would not take.
    setResizeLimits (minimumWidth, localLayoutHeight, maximumWidth, localLayoutHeight);
    // The resized call this triggers sets the height back to the local layout's 314, since no
    // pairing code exists yet; only the width 620 lasts.
    setSize (620, 450);

    nameLabel.setComponentID ("nameLabel");
    nameLabel.setText ("STREAM NAME", juce::dontSendNotification);
    styleSectionLabel (nameLabel);
    addAndMakeVisible (nameLabel);

    nameEditor.setComponentID ("nameEditor");
    nameEditor.setFont (juce::Font (14.0f, juce::Font::plain));
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setBorder (juce::BorderSize<int> (0, 10, 0, 10));
    nameEditor.setIndents (10, 0);
    // Limits both length and characters, so a name can never hold a colon.
    nameEditor.setInputRestrictions (maxNameLength, allowedNameCharacters());
    // The placeholder is the same name a start uses when the box is left empty.
    nameEditor.setTextToShowWhenEmpty (defaultStreamName(), paletteMutedAlt);
    addAndMakeVisible (nameEditor);

    codecLabel.setComponentID ("codecLabel");
    codecLabel.setText ("CODEC", juce::dontSendNotification);
    styleSectionLabel (codecLabel);
    addAndMakeVisible (codecLabel);

    codecBox.setComponentID ("codecBox");
    codecBox.addItemList (TonwickProcessor::getCodecChoices(), 1);
    // Keeps the combo and the "codec" parameter in sync; item IDs start at 1, so choice index 0 is
    // ID 1.
    codecAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processorRef.parameters,
                                                                                                "codec", codecBox);
    addAndMakeVisible (codecBox);

    juce::PropertiesFile::Options settings;
    settings.applicationName = "Tonwick";
    settings.folderName = "Tonwick";
    settings.filenameSuffix = ".xml";
    // Holds the remoteMode and firstStreamDone values that the toggle and first start write.
    settingsFile = std::make_unique<juce::PropertiesFile> (settings);
    // The editor always opens in LOCAL mode.
    remoteMode = false;
    // No notification, so this does not run onNameTextChanged, which is set just after.
    nameEditor.setText (processorRef.streamName, false);
    nameEditor.onTextChange = [this] { onNameTextChanged(); };

    pairingCodeLabel.setComponentID ("pairingCodeLabel");
    pairingCodeLabel.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 36.0f, juce::Font::bold));
    pairingCodeLabel.setColour (juce::Label::textColourId, paletteText);
    pairingCodeLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    pairingCodeLabel.setJustificationType (juce::Justification::centred);
    // The pairing widgets start hidden; resized shows them only in the pairing layout.
    addChildComponent (pairingCodeLabel);

    qrImage.setComponentID ("qrImage");
    qrImage.setImagePlacement (juce::RectanglePlacement::centred);
    addChildComponent (qrImage);

    pairingHintLabel.setComponentID ("pairingHintLabel");
    pairingHintLabel.setFont (juce::Font (10.0f, juce::Font::plain));
    pairingHintLabel.setColour (juce::Label::textColourId, paletteText.withAlpha (0.5f));
    pairingHintLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    pairingHintLabel.setJustificationType (juce::Justification::centred);
    pairingHintLabel.setText ("Scan or enter this code in the Tonwick app", juce::dontSendNotification);
    addChildComponent (pairingHintLabel);

    copyLinkButton.setComponentID ("copyLinkButton");
    copyLinkButton.setColour (juce::TextButton::buttonColourId, paletteRaised);
    copyLinkButton.setColour (juce::TextButton::textColourOffId, paletteText);
    copyLinkButton.onClick = [this] { onCopyLinkClicked(); };
    addChildComponent (copyLinkButton);

    startButton.setComponentID ("startButton");
    startButton.setColour (juce::TextButton::buttonColourId, paletteText);
    startButton.setColour (juce::TextButton::textColourOffId, paletteBase);
    startButton.onClick = [this] { onStartStopClicked(); };
    addAndMakeVisible (startButton);

    statusLabel.setComponentID ("statusLabel");
    statusLabel.setFont (juce::Font (11.0f, juce::Font::plain));
    statusLabel.setColour (juce::Label::textColourId, paletteMuted);
    statusLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    addAndMakeVisible (statusLabel);

    // Transparent buttons that only catch clicks; the wrench and gear under them are drawn by
    // paint.
    for (auto* iconButton : { &settingsButton, &diagnosticsButton })
    {
        iconButton->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        iconButton->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (*iconButton);
    }
    settingsButton.setComponentID ("settingsButton");
    diagnosticsButton.setComponentID ("diagnosticsButton");
    settingsButton.onClick = [this] { onSettingsClicked(); };
    diagnosticsButton.onClick = [this] { onDiagnosticsClicked(); };

    metersPanel.setComponentID ("metersPanel");
    addAndMakeVisible (metersPanel);

    // Sets the bar count before the first tick arrives.
    metersPanel.setNumChannels (processorRef.getTotalNumInputChannels());
    startTimerHz (30);
}

TonwickEditor::~TonwickEditor()
{
    // Stopped first so no tick touches widgets while the editor is torn down.
    stopTimer();
    setLookAndFeel (nullptr);

    // Hidden at once, so no click reaches a popup any more; the box deletes itself and its
    // popup when the dismissal arrives.
    for (auto& box : openPopups)
        if (box != nullptr)
        {
            box->setVisible (false);
            box->dismiss();
        }
}

juce::String TonwickEditor::defaultStreamName() const
{
    // Falls back to the computer's name plus " Mix" when the host gives no track name.
    return processorRef.trackName.isNotEmpty() ? processorRef.trackName
                                               : juce::SystemStats::getComputerName() + " Mix";
}

juce::String TonwickEditor::pairingLink (const juce::String& code)
{
    // Used both for the QR image and for the copied link, so the two always match.
    return "tonwick://pair?code=" + code + "&relay=" + relayEndpointUrl();
}

//==============================================================================
void TonwickEditor::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (paletteBase);
    g.setColour (paletteSurface);
    g.fillRect (0, 0, w, headerHeight);

    const auto font = logoFont();
    // "Ton" and "wick" are drawn in two colours; the second starts at the measured width of the
    // first.
    const int firstWidth = font.getStringWidth ("Ton");
    g.setFont (font);
    g.setColour (paletteText);
    g.drawText ("Ton", 24, 0, firstWidth, headerHeight, juce::Justification::centredLeft, false);
    g.setColour (paletteAccent);
    g.drawText ("wick", 24 + firstWidth, 0, w - firstWidth - 24, headerHeight, juce::Justification::centredLeft, false);

    // Both icons are centred at y = 22, mid-header, at w - 48 and w - 22; these are the centres of
    // the two icon buttons' bounds in resized.
    paintWrench (g, (float) w - 48.0f, 22.0f);
    paintGear (g, (float) w - 22.0f, 22.0f);

    g.setColour (paletteBorder);
    g.drawVerticalLine (w - metersWidth, (float) headerHeight, (float) h);

    // Content width is w minus the 24 left margin, the 120 meters and a 28 gap. At w = 620, c =
    // 448 and each half of the toggle is 224.
    const int c = w - 172;
    const int half = c / 2;
    g.setColour (paletteSurface);
    g.fillRoundedRectangle (24.0f, 64.0f, (float) c, 28.0f, 8.0f);
    g.setColour (paletteBorder);
    g.drawRoundedRectangle (24.5f, 64.5f, (float) c - 1.0f, 27.0f, 8.0f, 1.0f);
    g.setColour (paletteRaised);
    // The raised pill marks the chosen half: from 26 for LOCAL or half + 25 for REMOTE, half - 3
    // wide.
    g.fillRoundedRectangle (remoteMode ? (float) half + 25.0f : 26.0f, 66.0f, (float) half - 3.0f, 24.0f, 6.0f);

    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.setColour (remoteMode ? paletteMutedAlt : paletteText);
    g.drawText ("LOCAL", 24, 64, half, 28, juce::Justification::centred, false);
    g.setColour (remoteMode ? paletteText : paletteMutedAlt);
    g.drawText ("REMOTE", half + 24, 64, half - 26, 28, juce::Justification::centred, false);
}

void TonwickEditor::resized()
{
    const int w = getWidth();
    const int c = w - 172;
    // The pairing layout applies only in remote mode, while streaming and with a code in the
    // label.
    const bool pairing = remoteMode && processorRef.streamState.load() == (int) StreamState::streaming
                         && pairingCodeLabel.getText().isNotEmpty();

    for (auto* localWidget : std::initializer_list<juce::Component*> { &nameLabel, &nameEditor, &codecLabel, &codecBox })
        localWidget->setVisible (! pairing);

    int d = 0;
    if (pairing)
    {
        // Two columns, each e = (c - 16) / 2 wide. At w = 620, e = 216 and the QR is capped at
        // 164; the code, hint and copy button sit in the right column from e + 40.
        const int e = (c - 16) / 2;
        const int q = std::min (e, 164);
        qrImage.setBounds ((e - q) / 2 + 24, (164 - q) / 2 + 104, q, q);
        pairingCodeLabel.setBounds (e + 40, 103, e, 44);
        pairingHintLabel.setBounds (e + 40, 147, e, 16);
        copyLinkButton.setBounds (e + 40 + (e - 100) / 2, 177, 100, 28);
        for (auto* pairingWidget : std::initializer_list<juce::Component*> { &qrImage, &pairingCodeLabel, &pairingHintLabel, &copyLinkButton })
            pairingWidget->setVisible (true);
        // d is the y of the start button, and the editor's height becomes d + 86: 370 pairing, 314
        // local.
        d = 284;
    }
    else
    {
        for (auto* pairingWidget : std::initializer_list<juce::Component*> { &pairingCodeLabel, &qrImage, &pairingHintLabel, &copyLinkButton })
            pairingWidget->setVisible (false);
        nameLabel.setBounds (24, 104, c, 12);
        nameEditor.setBounds (24, 120, c, 34);
        codecLabel.setBounds (24, 166, c, 12);
        codecBox.setBounds (24, 182, c, 34);
        d = 228;
    }

    startButton.setBounds (24, d, c, 44);
    statusLabel.setBounds (24, d + 54, c, 16);
    // The meters run from the header down to d + 86, the editor's bottom.
    metersPanel.setBounds (w - metersWidth, headerHeight, metersWidth, d + 42);

    // Width may range, but the height is pinned, so a host drag changes only the width.
    if (auto* constrainer = getConstrainer())
        constrainer->setSizeLimits (minimumWidth, d + 86, maximumWidth, d + 86);

    // The guard stops the nested resized that this setSize causes from calling setSize again.
    if (d + 86 != getHeight() && ! resizeGuard)
    {
        resizeGuard = true;
        setSize (w, d + 86);
        resizeGuard = false;
    }

    settingsButton.setBounds (w - 32, 12, 20, 20);
    diagnosticsButton.setBounds (w - 58, 12, 20, 20);
}

void TonwickEditor::mouseDown (const juce::MouseEvent& event)
{
    const int x = event.getPosition().x, y = event.getPosition().y;
    const int w = getWidth(), h = getHeight();

    // The bottom 22 pixels left of the meters act as a link to diagnostics, only while the
    // no-listener hint shows.
    const juce::Rectangle<int> hintStrip (0, h - 22, w - metersWidth, 22);
    if (noListenerHint && hintStrip.contains (x, y))
    {
        launchPopup (std::make_unique<DiagnosticsPopupContent> (processorRef), localAreaToGlobal (hintStrip));
        return;
    }

    // The toggle pill spans x 24..24 + c and y 64..92, as painted.
    const bool onToggle = x >= 24 && x < w - 148 && y >= 64 && y < 92;
    // Mode changes are refused while the stream is busy.
    if (! onToggle || isBusy (processorRef.streamState.load()))
        return;

    const bool wasRemote = remoteMode;
    // A click in the right half picks REMOTE; at w = 620 the split is at x = 248.
    remoteMode = x >= (w - 172) / 2 + 24;
    // Saved on every accepted click, also when the value in memory is unchanged.
    settingsFile->setValue ("remoteMode", remoteMode);
    settingsFile->setNeedsToBeSaved (true);
    settingsFile->saveIfNeeded();

    // The codec changes only on a real mode change: choice index 4 for remote, 5 for local.
    if (remoteMode != wasRemote)
        if (auto* codec = dynamic_cast<juce::AudioParameterChoice*> (processorRef.parameters.getParameter ("codec")))
            *codec = remoteMode ? 4 : 5;

    // The mode takes part in the pairing-layout test, and paint draws the toggle from it.
    resized();
    repaint();
}

void TonwickEditor::onNameTextChanged()
{
    // The processor gets the name on every edit, not only at start.
    processorRef.streamName = nameEditor.getText();
}

void TonwickEditor::onSettingsClicked()
{
    launchPopup (std::make_unique<SettingsPopupContent> (processorRef), settingsButton.getScreenBounds());
}

void TonwickEditor::onDiagnosticsClicked()
{
    launchPopup (std::make_unique<DiagnosticsPopupContent> (processorRef), diagnosticsButton.getScreenBounds());
}

// The call-out box has no parent, so the popup takes JUCE's default look; the box owns the
// popup and deletes it when dismissed.
void TonwickEditor::launchPopup (std::unique_ptr<juce::Component> popup, juce::Rectangle<int> screenArea)
{
    // Entries that compare equal to nullptr, boxes already gone, are dropped so the list does not
    // grow with every popup.
    openPopups.erase (std::remove_if (openPopups.begin(), openPopups.end(), [] (const auto& box) { return box == nullptr; }),
                      openPopups.end());
    // The box takes ownership of the popup; its address is kept so the destructor can hide and
    // dismiss it.
    openPopups.emplace_back (&juce::CallOutBox::launchAsynchronously (std::move (popup), screenArea, nullptr));
}

//==============================================================================
void TonwickEditor::onStartStopClicked()
{
    auto& starter = *processorRef.streamStarter;

    // While busy, the same button stops the stream.
    if (isBusy (processorRef.streamState.load()))
    {
        starter.requestStop();
        return;
    }

    // A start from another editor of this instance has not shown its state yet.
    if (starter.isStarting())
        return;

    // A blank or all-space name becomes the default name, which is also written back into the box.
    auto name = nameEditor.getText().trim();
    if (name.isEmpty())
    {
        name = defaultStreamName();
        nameEditor.setText (name, false);
    }

    // The tip shows only on the first start recorded in the settings file; the flag is saved right
    // away.
    if (! settingsFile->getBoolValue ("firstStreamDone", false))
    {
        firstStreamTip = true;
        tipTicks = 0;
        settingsFile->setValue ("firstStreamDone", true);
        settingsFile->saveIfNeeded();
    }

    // The button stays disabled until applyStartResult runs; the timer sets its text from the
    // state on each tick.
    startButton.setButtonText ("Starting...");
    startButton.setEnabled (false);
    startButton.repaint();

    // The name and mode are fixed at click time, so the start job never reads widgets.
    const StartRequest request { this, &processorRef, name, remoteMode, remoteMode ? relayEndpointUrl() : juce::String() };
    logLine ("Editor: starting stream '" + name + "' in " + (remoteMode ? "REMOTE" : "LOCAL") + " mode");

    // The completion turns the code into a callAsync call, so applyStartResult always runs on the
    // message thread. If launch refuses, the button is enabled again at once.
    const bool launched = starter.launch ([request] { return runStartThread (request); },
                                          [editor = request.editor, mode = request.remoteMode] (const juce::String& code)
                                          {
                                              juce::MessageManager::callAsync ([editor, code, mode]
                                                                               { applyStartResult ({ editor, code, mode }); });
                                          });
    if (! launched)
        startButton.setEnabled (true);
}

juce::String TonwickEditor::runStartThread (const StartRequest& request)
{
    auto& controller = *request.processor->streamController;
    // A pairing code is registered only if the start left the stream streaming in remote mode;
    // otherwise the result is an empty string.
    controller.start (request.name, request.remoteMode, request.relayUrl);

    if (request.remoteMode && request.processor->streamState.load() == (int) StreamState::streaming)
        return controller.registerPairingCode (request.relayUrl);
    return {};
}

void TonwickEditor::applyStartResult (const StartResult& result)
{
    // The editor may have closed while the start ran; then nothing is updated.
    auto* editor = result.editor.getComponent();
    if (editor == nullptr)
        return;

    editor->startButton.setEnabled (true);
    // A code is shown. A remote start without a code sets the flag that the status line reports. A
    // local start leaves the flag as it was.
    if (result.code.isNotEmpty())
    {
        editor->pairingCodeLabel.setText (result.code, juce::dontSendNotification);
        editor->pairingCodeUnavailable = false;
    }
    else if (result.remoteMode)
    {
        editor->pairingCodeUnavailable = true;
    }
}

//==============================================================================
void TonwickEditor::timerCallback()
{
    const int state = processorRef.streamState.load();
    const bool streaming = state == (int) StreamState::streaming;

    startButton.setButtonText (streaming                                ? "Stop Streaming"
                               : state == (int) StreamState::connecting   ? "Starting..."
                               : state == (int) StreamState::reconnecting ? "Reconnecting..."
                                                                          : "Start Streaming");
    startButton.setColour (juce::TextButton::buttonColourId, streaming ? paletteAccent : paletteText);
    startButton.setColour (juce::TextButton::textColourOffId, streaming ? paletteAccentDeep : paletteBase);

    const bool busy = isBusy (state);
    // Name and codec are locked and dimmed to 0.3 alpha while busy.
    for (auto* control : std::initializer_list<juce::Component*> { &nameEditor, &codecBox })
    {
        control->setEnabled (! busy);
        control->setAlpha (busy ? 0.3f : 1.0f);
    }

    updateStatusLine (state);
    countListeners (state);

    // While streaming, the QR is refreshed only in remote mode with a code shown. In any other
    // state the pairing display is cleared once, if anything is left to clear.
    if (streaming)
    {
        if (remoteMode && pairingCodeLabel.getText().isNotEmpty())
            updatePairingDisplay();
    }
    else if (pairingCodeLabel.getText().isNotEmpty() || pairingCodeUnavailable)
    {
        clearPairingDisplay();
    }

    // Zeroed, so slots that readAndResetPeaks does not write read as silence.
    float peaks[TonwickProcessor::maxPeakSlots] = {};
    processorRef.readAndResetPeaks (peaks, TonwickProcessor::maxPeakSlots);
    metersPanel.update (processorRef.getTotalNumInputChannels(), peaks);
    metersPanel.repaint();
    repaint();
}

void TonwickEditor::updateStatusLine (int state)
{
    juce::String text;
    juce::Colour colour;

    // Priority: the first-stream tip, unless in error, then the trouble warning, then the normal
    // line with the optional hint.
    if (firstStreamTip && state != (int) StreamState::error)
    {
        text = firstStreamTipText;
        colour = paletteAccent;
    }
    else if (listenersTroubled)
    {
        text = troubleText;
        colour = statusWarningColour;
    }
    else
    {
        text = buildStatusLine() + (noListenerHint ? noListenerHintText : "");
        colour = state == (int) StreamState::streaming      ? paletteAccent
                 : state == (int) StreamState::reconnecting ? statusWarningColour
                 : state == (int) StreamState::error        ? statusErrorColour
                                                            : paletteMuted;
    }

    // Runs every tick, so only changed text is logged.
    if (text != statusLabel.getText())
        logLine ("Status: " + text);
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
}

void TonwickEditor::countListeners (int state)
{
    const bool streaming = state == (int) StreamState::streaming;

    // After 1800 ticks of streaming with no listener, the hint shows, unless the tip is still up;
    // any listener or any other state resets the count.
    if (streaming && processorRef.totalListeners.load() == 0)
    {
        ++noListenerTicks;
        if (noListenerTicks > noListenerHintTicks && ! firstStreamTip)
            noListenerHint = true;
    }
    else
    {
        noListenerTicks = 0;
        noListenerHint = false;
    }

    // The tip ends after 450 ticks.
    if (firstStreamTip && ++tipTicks > firstStreamTipTicks)
        firstStreamTip = false;

    // Leaving streaming resets all quick-drop tracking; lastListenerCount takes the current count
    // so a later start does not count a drop.
    if (! streaming)
    {
        quickDropCount = 0;
        quickDropWindowTicks = 0;
        listenersTroubled = false;
        listenerPresentTicks = 0;
        lastListenerCount = processorRef.totalListeners.load();
        return;
    }

    // A quick drop: every listener gone after fewer than 60 ticks with at least one.
    const int count = processorRef.totalListeners.load();
    if (count > 0)
    {
        ++listenerPresentTicks;
    }
    else
    {
        // Example: a listener present for 20 ticks and then gone is a quick drop; the first such
        // drop opens the window.
        if (lastListenerCount > 0 && listenerPresentTicks < quickDropPresenceTicks)
        {
            ++quickDropCount;
            if (quickDropWindowTicks == 0)
                quickDropWindowTicks = 1;
        }
        listenerPresentTicks = 0;
    }

    // The window runs 900 ticks from the first quick drop; when it ends, the count and the warning
    // reset. Three quick drops inside it raise the warning.
    if (quickDropWindowTicks > 0 && ++quickDropWindowTicks > quickDropWindowLength)
    {
        quickDropCount = 0;
        quickDropWindowTicks = 0;
        listenersTroubled = false;
    }

    if (quickDropCount >= quickDropsForTrouble)
        listenersTroubled = true;

    lastListenerCount = count;
}

void TonwickEditor::updatePairingDisplay()
{
    const auto code = processorRef.streamController->getPairingCode();

    // Skips work while the QR is shown and the code is empty or unchanged. While the QR is hidden,
    // resized still runs, so the pairing layout appears.
    if (qrImage.isVisible() && (code.isEmpty() || code == lastPairingCode))
        return;

    if (code.isNotEmpty())
    {
        // renderQrCode gives a null image when the link cannot be encoded.
        qrImage.setImage (renderQrCode (pairingLink (code), qrCodeSize));
        lastPairingCode = code;
    }
    resized();
}

void TonwickEditor::clearPairingDisplay()
{
    // An empty label makes resized choose the local layout, since the pairing layout needs text in
    // it.
    pairingCodeLabel.setText ({}, juce::dontSendNotification);
    pairingCodeLabel.setVisible (false);
    qrImage.setVisible (false);
    pairingHintLabel.setVisible (false);
    lastPairingCode.clear();
    pairingCodeUnavailable = false;
    resized();
}

juce::String TonwickEditor::buildStatusLine() const
{
    switch (static_cast<StreamState> (processorRef.streamState.load()))
    {
        case StreamState::connecting:
            return "Starting...";
        case StreamState::reconnecting:
            return "Reconnecting...";
        case StreamState::streaming:
        {
            const int listeners = processorRef.totalListeners.load();
            const auto* codec = dynamic_cast<juce::AudioParameterChoice*> (processorRef.parameters.getParameter ("codec"));
            // One listener reads "1 listener"; other counts use "listeners", followed by the
            // codec's choice name.
            auto line = juce::String (listeners) + (listeners == 1 ? " listener" : " listeners") + " | "
                        + TonwickProcessor::getCodecChoices()[codec != nullptr ? codec->getIndex() : -1];
            if (processorRef.lanDiscoveryUnavailable.load())
                line += " | LAN discovery unavailable";
            if (pairingCodeUnavailable)
                line += " | Pairing code unavailable";
            return line;
        }
        case StreamState::error:
            return "Error: " + processorRef.getStatusText();
        case StreamState::stopped:
            break;
    }
    // The stopped state, and any value outside the switch, gives the Ready line with the input
    // layout's name.
    return "Ready | " + processorRef.getInputLayoutName() + (remoteMode ? " | Remote" : "");
}

//==============================================================================
void TonwickEditor::onCopyLinkClicked()
{
    const auto code = processorRef.streamController->getPairingCode();
    // Without a code, nothing is copied and the caption stays.
    if (code.isEmpty())
        return;

    juce::SystemClipboard::copyTextToClipboard (pairingLink (code));
    copyLinkButton.setButtonText ("Copied!");

    // The caption reverts only if the editor still exists and the button is still showing.
    juce::Timer::callAfterDelay (copiedRevertMilliseconds, [editor = juce::Component::SafePointer<TonwickEditor> (this)]
    {
        if (editor != nullptr && editor->copyLinkButton.isShowing())
            editor->copyLinkButton.setButtonText ("Copy Link");
    });
}
