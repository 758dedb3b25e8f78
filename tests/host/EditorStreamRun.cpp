#include "EditorStreamRun.h"

#include "LanTestListener.h"

#include <cmath>
#include <cstdio>
#include <regex>

namespace tonwick::host
{

struct EditorStreamRun::Report
{
    std::string name;
    std::string mode;
    int port = 0;
    std::string sessionId;
    bool sessionConfigured = false;
    std::vector<std::string> statusLines;
    std::size_t statusLinesPrinted = 0;
};

EditorStreamRun::EditorStreamRun (bool remoteMode)
    : remote (remoteMode), report (std::make_unique<Report>()),
      tap (std::make_unique<StderrTap> ([this] (const std::string& line) { onLogLine (line); }))
{
}

EditorStreamRun::~EditorStreamRun()
{
    listener.reset();
    tap.reset();
}

void EditorStreamRun::onLogLine (const std::string& line)
{
    static const std::regex starting (R"(\[Tonwick\] Editor: starting stream '(.*)' in (\w+) mode)");
    static const std::regex listening (R"(\[Tonwick\] EmbeddedServer: listening on port (\d+) \(sessionId=(.*)\))");
    static const std::regex status (R"(\[Tonwick\] Status: (.*))");

    std::smatch match;
    const std::lock_guard<std::mutex> lock (mutex);
    if (std::regex_match (line, match, starting))
    {
        report->name = match[1];
        report->mode = match[2];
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
    }
}

void EditorStreamRun::clickEditorAt (int x, int y)
{
    const auto onScreen = view->localPointToGlobal (juce::Point<int> (x, y));
    clicker.click (onScreen.x, onScreen.y);
}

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
    for (; report->statusLinesPrinted < report->statusLines.size(); ++report->statusLinesPrinted)
    {
        const auto& line = report->statusLines[report->statusLinesPrinted];
        std::printf ("Status: %s\n", line.c_str());
        if (line.find (" listener | ") != std::string::npos || line.find (" listeners | ") != std::string::npos)
            sawListenerCount = sawListenerCount || line.rfind ("0 ", 0) != 0;
    }
    std::fflush (stdout);
}

int EditorStreamRun::start (juce::Component& editorView)
{
    view = &editorView;
    if (! clicker.isAvailable())
    {
        std::printf ("  [FAIL] the X server offers no XTest extension to press the editor's buttons\n");
        return 1;
    }

    // Let the plug-in's window appear before pointing at it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
    const int toggleWidth = view->getWidth() - 172;

    if (remote)
    {
        clickEditorAt (24 + toggleWidth * 3 / 4, 78);
        const bool selected = waitFor ([] (const Report& r)
        {
            return ! r.statusLines.empty() && juce::String (r.statusLines.back()).endsWith (" | Remote");
        }, 5000);
        printNewStatusLines();
        if (! selected)
        {
            std::printf ("  [FAIL] the REMOTE segment did not take the click\n");
            return 1;
        }
    }

    // The start button sits 64 pixels above the editor's bottom edge in both layouts.
    bool started = false;
    for (int attempt = 0; attempt < 2 && ! started; ++attempt)
    {
        clickEditorAt (24 + toggleWidth / 2, view->getHeight() - 64);
        started = waitFor ([] (const Report& r) { return ! r.name.empty(); }, 5000);
    }
    if (! started)
    {
        std::printf ("  [FAIL] the editor's Start Streaming button did not start a stream\n");
        return 1;
    }

    const bool up = waitFor ([] (const Report& r) { return r.port != 0 && r.sessionConfigured; }, 15000);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::printf ("Stream: '%s' (%s) on port %d, LAN session id %s\n", report->name.c_str(), report->mode.c_str(),
                     report->port, report->sessionId.c_str());
    }
    printNewStatusLines();
    if (! up)
    {
        std::printf ("  [FAIL] the plug-in reported no LAN session for the stream\n");
        return 1;
    }
    running = true;
    return 0;
}

void EditorStreamRun::poll()
{
    printNewStatusLines();
    if (remote && ! pairingShown && view->getHeight() == 370)
    {
        pairingShown = true;
        std::printf ("Editor: pairing code and QR code shown (%d x %d)\n", view->getWidth(), view->getHeight());
    }
    if (! running || listener != nullptr || listenerFailed)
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

bool EditorStreamRun::hasHeardEnough() const
{
    // Audio messages carry 20 ms each.
    return ! running || listenerFailed || (listener != nullptr && listener->packetsReceived() >= 50);
}

int EditorStreamRun::finish (double toneFrequency, double toneAmplitude)
{
    const auto check = [] (bool ok, const std::string& what)
    {
        std::printf ("  [%s] %s\n", ok ? " ok " : "FAIL", what.c_str());
        return ok ? 0 : 1;
    };

    // Let the last status change of the stream show before stopping it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    printNewStatusLines();
    if (! running)
        return 0;

    int failures = check (listener != nullptr && ! listenerFailed, "a listener joined the stream over loopback");
    if (listener == nullptr || listenerFailed)
        return failures;

    const auto packets = listener->packetsReceived();
    const double heard = listener->toneAmplitude (0, toneFrequency);
    const auto dB = [] (double amplitude) { return 20.0 * std::log10 (std::max (amplitude, 1.0e-9)); };
    std::printf ("Listener: %zu packets received, the %.0f Hz tone decoded at %.1f dBFS (played at %.1f dBFS)\n", packets,
                 toneFrequency, dB (heard), dB (toneAmplitude));

    // The plug-in handles the click on this (its message) thread: keep the loop running meanwhile.
    clickEditorAt (24 + (view->getWidth() - 172) / 2, view->getHeight() - 64);
    bool ended = false;
    for (int waited = 0; waited < 5000 && ! ended; waited += 20)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        ended = listener->waitForText ("session_ended", std::chrono::milliseconds (0));
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    printNewStatusLines();

    failures += check (packets > 0, "the listener received audio packets");
    failures += check (std::abs (dB (heard) - dB (toneAmplitude)) < 1.0, "the decoded tone has the level that was played");
    // A user's very first stream shows a tip in the status line for its first 15 seconds.
    bool tipShowing = false;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        tipShowing = ! report->statusLines.empty() && report->statusLines.back().rfind ("Tip: ", 0) == 0;
    }
    failures += check (sawListenerCount || tipShowing, sawListenerCount || ! tipShowing
                                                           ? "the status line counted the listener"
                                                           : "the status line shows the first-stream tip");
    if (remote)
        failures += check (pairingShown, "the editor showed a pairing code registered with the relay");
    failures += check (ended, "Stop Streaming ended the listener's session");
    return failures;
}

} // namespace tonwick::host
