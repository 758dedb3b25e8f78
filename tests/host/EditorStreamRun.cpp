/*
 * Drives one stream through the plug-in's editor and judges it. A StderrTap thread hands each log
 * line to onLogLine, which parses it into the shared Report under the mutex, while the message
 * thread reads Report only in waitFor, printNewStatusLines and short locked sections. start clicks
 * REMOTE when asked and then Start Streaming, and waits for the LAN session. poll is then called
 * repeatedly to print status changes and create the LanTestListener once, and hasHeardEnough tells
 * the caller when the tone may stop. finish picks one verdict path: reportStoppedStream,
 * reportReconnectingStream, or checkWhatWasHeard followed by pressStop.
 */
#include "EditorStreamRun.h"

#include "LanTestListener.h"
#include "OpusToneReference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace tonwick::host
{

namespace
{
// Prints one verdict line and returns 0 or 1, so callers can add failures up.
int check (bool ok, const std::string& what)
{
    std::printf ("  [%s] %s\n", ok ? " ok " : "FAIL", what.c_str());
    return ok ? 0 : 1;
}

double dB (double amplitude)
{
    // The clamp keeps silence finite: an amplitude of 0 gives -180 dB rather than -inf, and 0.5
    // gives about -6.0 dBFS.
    return 20.0 * std::log10 (std::max (amplitude, 1.0e-9));
}

std::string channelCount (int channels)
{
    // 1 gives "1 channel", 2 gives "2 channels".
    return std::to_string (channels) + (channels == 1 ? " channel" : " channels");
}

std::string formatted (const char* pattern, double value)
{
    return juce::String::formatted (pattern, value).toStdString();
}
} // namespace

// Filled only by onLogLine on the tap's thread and read on the message thread, always under
// `mutex`.
struct EditorStreamRun::Report
{
    std::string name;
    std::string mode;
    // Counts the "starting stream" log lines; the checks expect exactly one, so a stray second
    // start shows up here.
    int starts = 0;
    int port = 0;
    std::string sessionId;
    // Set by any Bonjour log line, whether registration worked or failed.
    bool sessionConfigured = false;
    std::vector<std::string> statusLines;
    std::vector<double> statusLineTimes;   // seconds since the run's start, as each line was logged
    // Index of the first status line printNewStatusLines has not handled yet; only that method
    // advances it.
    std::size_t statusLinesPrinted = 0;
};

EditorStreamRun::EditorStreamRun (bool remoteMode, std::chrono::steady_clock::time_point start)
    : remote (remoteMode), runStart (start), report (std::make_unique<Report>()),
      tap (std::make_unique<StderrTap> ([this] (const std::string& line) { onLogLine (line); }))
{
}

EditorStreamRun::~EditorStreamRun()
{
    listener.reset();
    tap.reset();
}

// Classifies by prefix or by exact text. Anything unmatched counts as running, including listener
// counts and tips; for example "Ready | ..." gives ready and "Tip: ..." gives running.
EditorStreamRun::Shown EditorStreamRun::shownBy (const std::string& statusLine)
{
    if (statusLine.rfind ("Error: ", 0) == 0)
        return Shown::error;
    if (statusLine.rfind ("Ready | ", 0) == 0)
        return Shown::ready;
    if (statusLine == "Starting...")
        return Shown::starting;
    if (statusLine == "Reconnecting...")
        return Shown::reconnecting;
    return Shown::running;
}

void EditorStreamRun::onLogLine (const std::string& line)
{
    // Built once. regex_match must match the whole line, so a line with extra text around these
    // patterns is ignored.
    static const std::regex starting (R"(\[Tonwick\] Editor: starting stream '(.*)' in (\w+) mode)");
    static const std::regex listening (R"(\[Tonwick\] EmbeddedServer: listening on port (\d+) \(sessionId=(.*)\))");
    static const std::regex status (R"(\[Tonwick\] Status: (.*))");

    std::smatch match;
    const std::lock_guard<std::mutex> lock (mutex);
    if (std::regex_match (line, match, starting))
    {
        report->name = match[1];
        report->mode = match[2];
        ++report->starts;
    }
    else if (std::regex_match (line, match, listening))
    {
        report->port = std::stoi (match[1]);
        report->sessionId = match[2];
    }
    else if (line.rfind ("[Tonwick] Bonjour: regist", 0) == 0)
    {
        // Registered or not, the session has its description by now: listeners can join.
        report->sessionConfigured = true;
    }
    else if (std::regex_match (line, match, status))
    {
        report->statusLines.push_back (match[1]);
        // The time is relative to runStart, so a drop can be reported as seconds into the tone.
        report->statusLineTimes.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - runStart).count());
    }
}

void EditorStreamRun::clickEditorAt (int x, int y)
{
    // The clicker presses at screen positions, so the view's local point is converted first.
    const auto onScreen = view->localPointToGlobal (juce::Point<int> (x, y));
    clicker.click (onScreen.x, onScreen.y);
}

// x is the middle of the span that starts at 24 and is 172 pixels narrower than the editor: for a
// 572-pixel-wide editor, 24 + 400 / 2 = 224.
void EditorStreamRun::clickStartStop()
{
    // The start button sits 64 pixels above the editor's bottom edge in both layouts.
    clickEditorAt (24 + (view->getWidth() - 172) / 2, view->getHeight() - 64);
}

// Tests the condition under the lock, then releases it while the message loop runs for 20 ms, so
// the tap thread can keep appending and the editor keeps repainting. The condition is tested
// before the first wait, and the result is false once the time runs out.
bool EditorStreamRun::waitFor (const std::function<bool (const Report&)>& condition, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (condition (*report))
                return true;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return false;
}

void EditorStreamRun::printNewStatusLines()
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Each line is handled once and in order, so transitions are seen line by line (through
    // `before`), not only the latest state.
    for (; report->statusLinesPrinted < report->statusLines.size(); ++report->statusLinesPrinted)
    {
        const auto& line = report->statusLines[report->statusLinesPrinted];
        std::printf ("Status: %s\n", line.c_str());
        const auto before = shown;
        shown = shownBy (line);
        // Running states count only after the click started a stream.
        if (started && shown == Shown::running)
            shownRunning = true;
        // Records the time of each move into reconnecting after the stream has run, so a later
        // drop overwrites an earlier one; running, then reconnecting logged at 12.3 s, sets 12.3.
        if (shownRunning && shown == Shown::reconnecting && before != Shown::reconnecting)
            droppedAt = report->statusLineTimes[report->statusLinesPrinted];
        if (line.find (" listener | ") != std::string::npos || line.find (" listeners | ") != std::string::npos)
        {
            sawStreaming = true;
            // A count line that starts with "0 " only marks streaming. Any other count line, such
            // as "1 listener | ...", sets the flag, and it stays set.
            sawListenerCount = sawListenerCount || line.rfind ("0 ", 0) != 0;
        }
        // Only the first error after the start is kept.
        if (shown == Shown::error && started && stoppedWith.empty())
            stoppedWith = line;
    }
    std::fflush (stdout);
}

int EditorStreamRun::startsMade()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return report->starts;
}

int EditorStreamRun::start (juce::Component& editorView)
{
    view = &editorView;
    // Returns before anything is clicked.
    if (! clicker.isAvailable())
        return check (false, "the X server offers no XTest extension to press the editor's buttons");

    if (remote)
    {
        const char* relayUrl = std::getenv ("TONWICK_RELAY_URL");
        // An empty variable is treated like an unset one.
        const bool named = relayUrl != nullptr && *relayUrl != 0;
        std::printf ("Relay: %s\n", named ? relayUrl : "the plug-in's built-in address (TONWICK_RELAY_URL is not set)");
    }

    // Let the plug-in's window appear before pointing at it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
    // The same span that clickStartStop uses. REMOTE is clicked at three quarters of it, at y 78:
    // for a 572-pixel editor, 24 + 300 = 324.
    const int toggleWidth = view->getWidth() - 172;

    if (remote)
    {
        clickEditorAt (24 + toggleWidth * 3 / 4, 78);
        // The mode counts as selected once the newest status line ends with " | Remote".
        const bool selected = waitFor ([] (const Report& r)
        {
            return ! r.statusLines.empty() && juce::String (r.statusLines.back()).endsWith (" | Remote");
        }, 5000);
        printNewStatusLines();
        if (! selected)
            return check (false, "the REMOTE segment did not take the click");
    }

    bool clicked = false;
    // A second click is made only when no start line appeared within 5 s of the first.
    for (int attempt = 0; attempt < 2 && ! clicked; ++attempt)
    {
        clickStartStop();
        clicked = waitFor ([] (const Report& r) { return ! r.name.empty(); }, 5000);
    }
    if (! clicked)
        return check (false, "the editor's Start Streaming button did not start a stream");
    // Set before waiting, so an error logged during the wait becomes stoppedWith.
    started = true;

    // The LAN session is up before a remote start waits for its relay; a start that fails
    // earlier shows its error instead.
    waitFor ([] (const Report& r)
    {
        // The wait ends early on an error status; otherwise it needs both the port and the Bonjour
        // line.
        return (r.port != 0 && r.sessionConfigured)
               || (! r.statusLines.empty() && shownBy (r.statusLines.back()) == Shown::error);
    }, 15000);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        sessionUp = report->port != 0 && report->sessionConfigured;
        std::printf ("Stream: '%s' (%s) on port %d, LAN session id %s\n", report->name.c_str(), report->mode.c_str(),
                     report->port, report->sessionId.c_str());
    }
    printNewStatusLines();
    // An error is left for finish to report. Only a silent lack of session fails here, and
    // clearing `started` makes finish return 0 instead of counting it again.
    if (! sessionUp && stoppedWith.empty())
    {
        started = false;
        return check (false, "the plug-in reported no LAN session for the stream");
    }
    return 0;
}

void EditorStreamRun::poll()
{
    printNewStatusLines();
    // An editor height of 370 is taken as the pairing layout, noted once.
    if (remote && ! pairingShown && view->getHeight() == 370)
    {
        pairingShown = true;
        std::printf ("Editor: pairing code and QR code shown (%d x %d)\n", view->getWidth(), view->getHeight());
    }
    // The listener is made at most once and is not retried after a failure.
    if (! started || ! sessionUp || ! stoppedWith.empty() || listener != nullptr || listenerFailed)
        return;

    int port = 0;
    std::string sessionId;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        port = report->port;
        sessionId = report->sessionId;
    }

    try
    {
        // The constructor or the join wait may throw; either way listenerFailed is set, which also
        // stops further attempts.
        listener = std::make_unique<tonwick::test::LanTestListener> ((std::uint16_t) port, sessionId);
        listenerFailed = ! listener->waitUntilJoined (std::chrono::seconds (5));
    }
    catch (const std::exception& e)
    {
        std::printf ("Listener: could not connect: %s\n", e.what());
        listenerFailed = true;
    }
    std::printf ("Listener: %s over loopback (127.0.0.1:%d)\n", listenerFailed ? "could not join" : "joined", port);
    std::fflush (stdout);
}

// Also true when nothing more can be heard, so the caller stops waiting. 100 packets of 20 ms each
// make two seconds.
bool EditorStreamRun::hasHeardEnough() const
{
    if (! started || listenerFailed || ! stoppedWith.empty())
        return true;
    // Audio messages carry 20 ms each: the level is measured on the second after Opus has
    // settled. A stream that is starting or reconnecting may still send them.
    return shown == Shown::running && listener != nullptr && listener->packetsReceived() >= 100;
}

int EditorStreamRun::reportStoppedStream()
{
    // 0 when no listener was ever made.
    const auto packets = listener != nullptr ? listener->packetsReceived() : 0;
    if (listener != nullptr && ! listenerFailed)
        std::printf ("Listener: %zu packets received before the stream ended\n", packets);

    // The start button would now start a stream.
    std::printf ("Stop Streaming: not pressed, no stream runs\n");
    // Any sign that the stream was up at some point, which decides between "never started" and
    // "stopped early".
    const bool ran = sawStreaming || pairingShown || packets > 0;
    const auto why = ": the editor shows \"" + stoppedWith + "\"";
    // Always counts one failure; only the message depends on `ran` and `remote`.
    int failures = check (false, ! ran   ? "the stream never started" + why
                                 : remote ? "the relay stopped the stream before Stop Streaming" + why
                                          : "the stream stopped before Stop Streaming" + why);
    failures += check (startsMade() == 1, "no stream was started but the one");
    return failures;
}

int EditorStreamRun::reportReconnectingStream (bool heard)
{
    // The few packets from before the drop say nothing about the stream's level.
    if (heard)
        std::printf ("Listener: %zu packets received (not checked: the stream is reconnecting)\n", listener->packetsReceived());

    std::string statusLine;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Not empty here: `shown` can only be reconnecting after a status line was handled.
        statusLine = report->statusLines.back();
    }
    const auto why = ": the editor shows \"" + statusLine + "\"";
    // droppedAt is set only if running was shown before the drop; 12.34 prints as "dropped at 12.3
    // s".
    int failures = check (false, droppedAt ? formatted ("the relay connection dropped at %.1f s", *droppedAt)
                                                 + " and was not back when the run ended" + why
                                           : "the stream was reconnecting when the run ended" + why);

    // Stop is still pressed, since the start button also stops a stream that is reconnecting.
    const bool ended = pressStop (heard);
    if (heard)
        failures += check (ended, "Stop Streaming ended the listener's session");
    failures += check (startsMade() == 1, "Stop Streaming started no other stream");
    return failures;
}

bool EditorStreamRun::pressStop (bool heard)
{
    // The plug-in handles the click on this (its message) thread: keep the loop running meanwhile.
    clickStartStop();
    bool ended = false;
    // Looks for session_ended every 20 ms without blocking, for up to 5 s. Without a listener
    // (`heard` false) the loop body never runs, so the null listener is never used.
    for (int waited = 0; waited < 5000 && heard && ! ended; waited += 20)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        ended = listener->waitForText ("session_ended", std::chrono::milliseconds (0));
    }
    // A further 300 ms lets the status line after the stop be logged before it is printed.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    printNewStatusLines();
    return ended;
}

int EditorStreamRun::checkWhatWasHeard (const std::vector<double>& toneFrequencies, double toneAmplitude)
{
    const auto packets = listener->packetsReceived();
    const auto lost = listener->packetsLost();
    const auto undecodable = listener->packetsUndecodable();
    const auto session = listener->sessionConfig();
    const auto heard = listener->heardFormat();
    // Codec 1 is treated as Opus and 0 as PCM; any other value prints no format line.
    const bool opus = heard.codec == 1;
    // One Opus stream per pair of channels, rounded up: 3 channels give 2 streams.
    const int opusStreams = (heard.channels + 1) / 2;
    // The session bitrate is split evenly: 256 kbit/s over 2 streams gives 128000 bit/s each.
    const int perStream = opus && opusStreams > 0 ? session.bitrateKbps * 1000 / opusStreams : 0;

    if (opus)
    {
        const auto streams = opusStreams == 1 ? std::string ("its one Opus stream")
                                              : "each of its " + std::to_string (opusStreams) + " Opus streams";
        std::printf ("Stream checked: Opus at %d kbit/s in all, %d bit/s in %s (%s at %d Hz; "
                     "the session names its codec \"%s\")\n",
                     session.bitrateKbps, perStream, streams.c_str(), channelCount (heard.channels).c_str(),
                     heard.sampleRate, session.codec.c_str());
    }
    else if (heard.codec == 0)
        std::printf ("Stream checked: PCM, uncompressed 32-bit samples, %lld kbit/s in all in one stream "
                     "(%s at %d Hz; the session names its codec \"%s\")\n",
                     (long long) heard.sampleRate * heard.channels * 32 / 1000, channelCount (heard.channels).c_str(),
                     heard.sampleRate, session.codec.c_str());

    // PCM carries every sample as played. What Opus makes of a tone depends on the bitrate of
    // its stream: channel 0 is held to what libopus itself makes of it in the same stream at
    // the same bitrate. Where that bitrate is low, the tones of the further streams come out
    // differently from run to run, so they are not compared.
    const std::size_t compared = opus ? 1 : toneFrequencies.size();
    std::vector<double> expected (compared, toneAmplitude);
    if (opus)
    {
        // The channels of the first Opus stream: the first two frequencies, or one for mono. The
        // reference is coded with both, but only channel 0's amplitude is used.
        const auto firstStreamEnd = toneFrequencies.begin() + (std::ptrdiff_t) std::min<std::size_t> (2, toneFrequencies.size());
        const std::vector<double> firstStream (toneFrequencies.begin(), firstStreamEnd);
        try
        {
            expected[0] = tonwick::test::opusToneAmplitudes (heard.sampleRate, firstStream, (float) toneAmplitude,
                                                             perStream, 2.0)[0];
        }
        catch (const std::exception& e)
        {
            std::printf ("Opus reference: %s\n", e.what());
            // A failed reference gives an expected amplitude of 0, which dB() turns into -180
            // dBFS, so channel 0 almost surely fails the comparison.
            expected[0] = 0.0;
        }
    }
    // Tolerance in dB.
    const double tolerance = opus ? 1.0 : 0.1;

    std::vector<double> levels;
    for (std::size_t c = 0; c < compared; ++c)
        levels.push_back (dB (listener->toneAmplitude ((int) c, toneFrequencies[c])));

    std::printf ("Listener: %zu packets received, the %.0f Hz tone decoded at %.1f dBFS (played at %.1f dBFS", packets,
                 toneFrequencies[0], levels[0], dB (toneAmplitude));
    if (opus)
        std::printf ("; Opus itself makes %.1f dBFS of it at %d bit/s", dB (expected[0]), perStream);
    std::printf (")\n");

    std::string wrong;
    for (std::size_t c = 0; c < compared; ++c)
        if (! (std::abs (levels[c] - dB (expected[c])) < tolerance))
            wrong += "\n      channel " + std::to_string (c + 1) + formatted (", %.0f Hz", toneFrequencies[c])
                     + formatted (": decoded at %.1f dBFS", levels[c]) + formatted (", expected %.1f dBFS", dB (expected[c]));

    int failures = check (packets > 0, "the listener received audio packets");
    failures += check (lost == 0 && undecodable == 0,
                       "no audio packet was lost or undecodable (" + std::to_string (lost) + " lost, "
                           + std::to_string (undecodable) + " undecodable)");
    // The channel count must match both what was played and what the session announced, and the
    // sample rate must match the session.
    failures += check (heard.channels == (int) toneFrequencies.size() && heard.channels == session.channels
                           && heard.sampleRate == session.sampleRate,
                       "the packets carry the " + channelCount ((int) toneFrequencies.size()) + " played, as the session says");
    failures += check (wrong.empty(),
                       (opus ? formatted ("the %.0f Hz tone decoded within 1 dB of what Opus itself makes of it", toneFrequencies[0])
                                   + " at " + std::to_string (perStream) + " bit/s"
                             : (compared == 1 ? std::string ("the tone decoded") : "each channel's tone decoded")
                                   + " at the level played, within 0.1 dB")
                           + wrong);
    return failures;
}

int EditorStreamRun::finish (const std::vector<double>& toneFrequencies, double toneAmplitude)
{
    // Let the last status change of the stream show before stopping it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    printNewStatusLines();
    // Not started means start already reported its failure, or the click never took.
    if (! started)
        return 0;
    if (! stoppedWith.empty())
        return reportStoppedStream();

    const bool heard = listener != nullptr && ! listenerFailed;
    int failures = check (heard, "a listener joined the stream over loopback");
    // Only the relay connection reconnects: remote listeners hear nothing until it is back.
    if (shown == Shown::reconnecting)
        return failures + reportReconnectingStream (heard);
    if (heard)
        failures += checkWhatWasHeard (toneFrequencies, toneAmplitude);

    // The stream may have ended while the listener's audio was measured.
    printNewStatusLines();
    if (! stoppedWith.empty())
        return failures + reportStoppedStream();
    // The start button stops a stream that is starting, reconnecting or running; in any other
    // state it would start one.
    if (shown == Shown::ready)
    {
        std::printf ("Stop Streaming: not pressed, no stream runs\n");
        return failures + check (false, "the stream ran until Stop Streaming");
    }

    const bool ended = pressStop (heard);

    // A user's very first stream shows a tip in the status line for its first 15 seconds.
    bool tipShowing = false;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // The tip is recognised by the newest status line starting with "Tip: ".
        tipShowing = ! report->statusLines.empty() && report->statusLines.back().rfind ("Tip: ", 0) == 0;
    }
    if (heard)
        failures += check (sawListenerCount || tipShowing, sawListenerCount || ! tipShowing
                                                               ? "the status line counted the listener"
                                                               : "the status line shows the first-stream tip");
    if (remote)
        failures += check (pairingShown, "the editor showed a pairing code registered with the relay");
    if (heard)
        failures += check (ended, "Stop Streaming ended the listener's session");
    failures += check (startsMade() == 1, "Stop Streaming started no other stream");
    return failures;
}

} // namespace tonwick::host
