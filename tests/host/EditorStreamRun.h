#pragma once

#include "ScreenClicker.h"
#include "StderrTap.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tonwick::test
{
class LanTestListener;
}

namespace tonwick::host
{

/** The run command's stream: presses the plug-in editor's buttons through the X server as a
    user does, follows the stream through the plug-in's "[Tonwick] " log lines on standard
    error, and listens to it over loopback as a listener app does. Message thread only. */
class EditorStreamRun
{
public:
    /** Starts reading standard error; make it before the plug-in's editor opens. */
    explicit EditorStreamRun (bool remoteMode);
    ~EditorStreamRun();

    /** Selects REMOTE when asked, presses Start Streaming in `editorView` (the host's component
        showing the plug-in's editor) and waits for the plug-in to report the start. Returns the
        number of failed checks. */
    int start (juce::Component& editorView);

    /** While the tone plays: prints status changes and lets the listener join once the stream's
        session is up. */
    void poll();

    /** True once the listener has heard a second of the stream, or when it never will. */
    bool hasHeardEnough() const;

    /** Presses Stop Streaming, reports what the listener heard and returns the number of failed
        checks; `toneFrequency` and `toneAmplitude` describe channel 0 of what was played. */
    int finish (double toneFrequency, double toneAmplitude);

private:
    struct Report;

    void onLogLine (const std::string& line);
    void clickEditorAt (int x, int y);
    bool waitFor (const std::function<bool (const Report&)>& condition, int milliseconds);
    void printNewStatusLines();

    juce::Component* view = nullptr;
    const bool remote;
    ScreenClicker clicker;
    std::unique_ptr<Report> report;
    std::mutex mutex;   // guards report, written by the tap's thread
    std::unique_ptr<StderrTap> tap;
    std::unique_ptr<tonwick::test::LanTestListener> listener;
    bool running = false;
    bool listenerFailed = false;
    bool sawListenerCount = false;
    bool pairingShown = false;   // the editor took its pairing layout
};

} // namespace tonwick::host
