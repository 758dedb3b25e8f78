#pragma once

#include "ScreenClicker.h"
#include "StderrTap.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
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
    /** Starts reading standard error; make it before the plug-in's editor opens. The times it
        reports are measured from `runStart`, when the tone began to play. */
    EditorStreamRun (bool remoteMode, std::chrono::steady_clock::time_point runStart);
    ~EditorStreamRun();

    /** Selects REMOTE when asked, presses Start Streaming in `editorView` (the host's component
        showing the plug-in's editor) and waits for the plug-in to report the start. Returns the
        number of failed checks. */
    int start (juce::Component& editorView);

    /** While the tone plays: prints status changes and lets the listener join once the stream's
        session is up. */
    void poll();

    /** True once the listener has heard two seconds of the running stream, or when it never will. */
    bool hasHeardEnough() const;

    /** Presses Stop Streaming when the stream still runs or reconnects, reports what the
        listener heard and returns the number of failed checks. `toneFrequencies` holds the
        frequency of each channel's sine in what was played, `toneAmplitude` their amplitude. */
    int finish (const std::vector<double>& toneFrequencies, double toneAmplitude);

private:
    struct Report;

    /** What the editor's status line says about the stream. */
    enum class Shown
    {
        ready,
        starting,
        reconnecting,
        running,   // the listener count, or a tip or hint in its place
        error
    };

    static Shown shownBy (const std::string& statusLine);

    void onLogLine (const std::string& line);
    void clickEditorAt (int x, int y);
    void clickStartStop();
    bool waitFor (const std::function<bool (const Report&)>& condition, int milliseconds);
    void printNewStatusLines();
    int reportStoppedStream();
    int reportReconnectingStream (bool heard);
    bool pressStop (bool heard);
    int checkWhatWasHeard (const std::vector<double>& toneFrequencies, double toneAmplitude);
    int startsMade();

    juce::Component* view = nullptr;
    const bool remote;
    const std::chrono::steady_clock::time_point runStart;
    ScreenClicker clicker;
    std::unique_ptr<Report> report;
    std::mutex mutex;   // guards report, written by the tap's thread
    std::unique_ptr<StderrTap> tap;
    std::unique_ptr<tonwick::test::LanTestListener> listener;
    bool started = false;        // the click started a stream, which may have ended since
    bool sessionUp = false;      // its LAN session takes listeners
    bool listenerFailed = false;
    bool sawListenerCount = false;
    bool sawStreaming = false;   // a status line showed the stream running with its listener count
    bool pairingShown = false;   // the editor took its pairing layout
    Shown shown = Shown::ready;
    bool shownRunning = false;   // a status line since the start showed the stream running
    std::optional<double> droppedAt;   // when the status line last went to reconnecting after it ran
    std::string stoppedWith;     // the error status line that ended the stream, if one did
};

} // namespace tonwick::host
