// tonwick-host: loads Tonwick.vst3 from disk as a DAW does, checks what a host relies on,
// plays a generated tone through it in real time and, under a display, opens its editor.
#include "BareXServerAtoms.h"
#include "EditorStreamRun.h"
#include "HostChecks.h"
#include "LoopbackRelay.h"
#include "PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

namespace
{
// Set by the signal handlers and the window's close button, and read by the audio thread's loop.
std::atomic<bool> interrupted { false };

struct Options
{
    juce::File bundle;
    double seconds = 5.0;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int channels = 2;
    bool editor = true;
    bool stream = false;
    bool remote = false;
    // When set, it also turns on stream and remote.
    std::optional<tonwick::host::LoopbackRelay::Kind> testRelay;
    juce::String codec;     // a Codec choice; empty: the plug-in's own
    int bitrateKbps = 0;    // 0: the plug-in's own
};

void printUsage()
{
    std::printf ("usage: tonwick-host [--seconds S] [--rate HZ] [--block FRAMES] [--channels N] [--no-editor]\n"
                 "                    [--codec CHOICE] [--bitrate KBPS]\n"
                 "                    [--stream | --remote | --test-relay answering|silent|conflict|unreachable|dropping]\n"
                 "                    Tonwick.vst3\n"
                 "  --seconds 0   plays until interrupted (Ctrl+C)\n"
                 "  --codec       sets the Codec parameter to one of its choices, e.g. \"PCM Lossless\" or \"Opus 128k\"\n"
                 "  --bitrate     sets the Bitrate (kbps) parameter, 32 to 320\n"
                 "  --stream      presses the editor's Start Streaming button and listens to the stream over loopback\n"
                 "  --remote      the same in REMOTE mode, against the relay in TONWICK_RELAY_URL\n"
                 "  --test-relay  --remote against a relay of its own on loopback: the test relay answering, never\n"
                 "                answering, answering TRANSMITTER_CONFLICT after a drop, or refusing every connection\n"
                 "                after a drop; or a port where nothing listens\n");
}

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Consumes the next argument by advancing i. A missing value gives an empty string, which
        // parses as 0: "--seconds" as the last argument therefore plays until interrupted.
        const auto value = [&] { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        if (arg == "--seconds")        options.seconds = value().getDoubleValue();
        else if (arg == "--rate")      options.sampleRate = value().getDoubleValue();
        else if (arg == "--block")     options.blockSize = value().getIntValue();
        else if (arg == "--channels")  options.channels = value().getIntValue();
        else if (arg == "--no-editor") options.editor = false;
        else if (arg == "--stream")    options.stream = true;
        else if (arg == "--remote")    options.stream = options.remote = true;
        else if (arg == "--codec")     options.codec = value();
        else if (arg == "--bitrate")   options.bitrateKbps = value().getIntValue();
        else if (arg == "--test-relay")
        {
            options.testRelay = tonwick::host::LoopbackRelay::kindNamed (value().toStdString());
            if (! options.testRelay)
                return false;
            options.stream = options.remote = true;
        }
        else if (arg.startsWith ("-")) return false;
        else                           options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
    }
    // Needs a bundle, a positive rate and block, 1 to 12 channels, an editor when streaming, and a
    // bitrate that is either 0 or within 32 to 320. The codec text is checked later by
    // setParameter.
    return options.bundle != juce::File() && options.sampleRate > 0 && options.blockSize > 0
           && options.channels >= 1 && options.channels <= 12 && ! (options.stream && ! options.editor)
           && (options.bitrateKbps == 0 || (options.bitrateKbps >= 32 && options.bitrateKbps <= 320));
}

class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor* editor)
        : DocumentWindow ("Tonwick", juce::Colours::black, DocumentWindow::closeButton)
    {
        setContentOwned (editor, true);
        setVisible (true);
    }

    // Closing the window ends the run the same way Ctrl+C does.
    void closeButtonPressed() override { interrupted = true; }
};

int check (bool ok, const char* what)
{
    std::printf ("  [%s] %s\n", ok ? " ok " : "FAIL", what);
    return ok ? 0 : 1;
}

int checkIdentity (juce::AudioPluginInstance& plugin, const juce::PluginDescription& d)
{
    std::printf ("Loaded %s by %s, version %s, VST3 category %s\n", d.name.toRawUTF8(),
                 d.manufacturerName.toRawUTF8(), d.version.toRawUTF8(), d.category.toRawUTF8());
    int failures = 0;
    failures += check (d.name == "Tonwick" && plugin.getName() == "Tonwick", "name is Tonwick");
    // Exact matches only; the version string is compared as text.
    failures += check (d.manufacturerName == "Harrow Bend" && d.version == "1.0.3", "made by Harrow Bend, version 1.0.3");
    failures += check (! plugin.acceptsMidi() && ! plugin.producesMidi() && plugin.getTailLengthSeconds() == 0.0,
                       "no MIDI, no tail");
    failures += check (plugin.hasEditor(), "has an editor");
    return failures;
}

int checkParameters (juce::AudioPluginInstance& plugin)
{
    auto* codec = tonwick::host::findParameter (plugin, "Codec");
    auto* bitrate = tonwick::host::findParameter (plugin, "Bitrate (kbps)");
    if (codec == nullptr || bitrate == nullptr)
        return check (false, "parameters Codec and Bitrate (kbps) exist");

    std::printf ("Parameters: Codec = %s (%d choices), Bitrate (kbps) = %s (%s..%s)\n",
                 codec->getCurrentValueAsText().toRawUTF8(), codec->getNumSteps(),
                 bitrate->getCurrentValueAsText().toRawUTF8(), bitrate->getText (0.0f, 16).toRawUTF8(),
                 bitrate->getText (1.0f, 16).toRawUTF8());
    int failures = 0;
    failures += check (codec->getNumSteps() == 7 && codec->getCurrentValueAsText() == "Opus 256k", "Codec: 7 choices, Opus 256k");
    failures += check (bitrate->getCurrentValueAsText() == "128" && bitrate->getText (0.0f, 16) == "32"
                           && bitrate->getText (1.0f, 16) == "320",
                       "Bitrate: 128 in 32..320");
    return failures;
}

int checkLayouts (juce::AudioPluginInstance& plugin)
{
    int wrong = 0;
    for (const auto& layout : tonwick::host::standardLayoutCases())
        if (tonwick::host::acceptsLayout (plugin, layout) != layout.expected)
        {
            std::printf ("  layout %d in / %d out: answered %s\n", layout.inputs, layout.outputs,
                         layout.expected ? "refused" : "accepted");
            ++wrong;
        }
    return check (wrong == 0, "bus layouts: 1 to 12 channels with output equal or disabled; 13 and stereo-to-mono refused");
}

/** Sets a parameter as a DAW's automation does; false, and nothing set, when it has no value
    of that text. */
bool setParameter (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::String& text)
{
    auto* parameter = tonwick::host::findParameter (plugin, name);
    if (parameter == nullptr)
        return false;
    // Round trip: the text is mapped to a value and back. A text that maps to a value displayed
    // differently is refused before anything is set.
    const auto value = parameter->getValueForText (text);
    if (parameter->getText (value, 64) != text)
        return false;
    parameter->setValueNotifyingHost (value);
    // Confirms that the host-side value actually changed to that text.
    return parameter->getCurrentValueAsText() == text;
}

int setParameters (juce::AudioPluginInstance& plugin, const Options& options)
{
    int failures = 0;
    if (options.codec.isNotEmpty())
        failures += check (setParameter (plugin, "Codec", options.codec), ("Codec set to " + options.codec).toRawUTF8());
    if (options.bitrateKbps != 0)
        failures += check (setParameter (plugin, "Bitrate (kbps)", juce::String (options.bitrateKbps)),
                           ("Bitrate (kbps) set to " + juce::String (options.bitrateKbps)).toRawUTF8());
    return failures;
}

int play (juce::AudioPluginInstance& plugin, const Options& options)
{
    std::printf ("Playing a tone through %d channel(s) at %.0f Hz in %d-frame blocks %s\n", options.channels,
                 options.sampleRate, options.blockSize,
                 options.seconds > 0 ? juce::String ("for " + juce::String (options.seconds) + " s").toRawUTF8()
                                     : "until interrupted");

    // The layout is set before prepareToPlay, so the plug-in is prepared for the tested channel
    // count.
    plugin.setBusesLayout (tonwick::host::makeLayout (options.channels, options.channels));
    plugin.prepareToPlay (options.sampleRate, options.blockSize);

    // Shared with the audio thread, hence atomic.
    std::atomic<long> blocks { 0 }, mismatches { 0 };
    const auto playStart = std::chrono::steady_clock::now();
    std::atomic<bool> finished { false };
    // A stream keeps the tone playing until its listener has heard enough of it or never will,
    // from the first block on: an editor that is slow to open must not end the tone before the
    // stream starts.
    std::atomic<bool> streamWantsAudio { options.stream };

    // Deadlines advance by one block's duration from a fixed start, so processing time does not
    // make the tone drift. When the thread falls behind, sleep_until returns at once and blocks
    // catch up.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (options.channels, options.blockSize), copy;
        juce::MidiBuffer midi;
        double phase = 0.0;
        const auto blockTime = std::chrono::duration<double> (options.blockSize / options.sampleRate);
        const auto start = std::chrono::steady_clock::now();
        auto next = start;

        const auto playedFor = [&] (double seconds)
        {
            return std::chrono::steady_clock::now() - start >= std::chrono::duration<double> (seconds);
        };
        while (! interrupted.load()
               && (options.seconds <= 0 || ! playedFor (options.seconds) || (streamWantsAudio.load() && ! playedFor (options.seconds + 30.0))))
        {
            tonwick::host::fillTone (buffer, options.sampleRate, 440.0, phase);
            if (! tonwick::host::processAndComparePassThrough (plugin, buffer, copy, midi))
                ++mismatches;
            ++blocks;
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime);
            std::this_thread::sleep_until (next);
        }
        // Tells the message loop below to stop.
        finished = true;
    });

    int failures = 0;
    std::unique_ptr<EditorWindow> window;
    std::unique_ptr<tonwick::host::EditorStreamRun> streamRun;
    // A display needs both DISPLAY set and a primary display known to JUCE.
    const bool haveDisplay = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()
                             && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    if (options.editor && haveDisplay)
    {
        // Made before the editor, so its tap already reads the log lines the editor writes while
        // opening.
        if (options.stream)
            streamRun = std::make_unique<tonwick::host::EditorStreamRun> (options.remote, playStart);
        if (auto* editor = plugin.createEditorIfNeeded())
        {
            window = std::make_unique<EditorWindow> (editor);
            std::printf ("Editor: opened (%d x %d)\n", editor->getWidth(), editor->getHeight());
            if (streamRun != nullptr)
                failures += streamRun->start (*editor);
        }
    }
    else
    {
        std::printf ("Editor: not opened (%s)\n", options.editor ? "no display" : "--no-editor");
        if (options.stream)
            failures += check (false, "--stream and --remote need a display (run under xvfb-run)");
        // With no stream run nothing would ever clear this flag, so the tone would always play the
        // extra 30 s.
        streamWantsAudio = false;
    }

    while (! finished.load())
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        if (streamRun != nullptr)
        {
            streamRun->poll();
            // Each pass of the 20 ms loop feeds the stream run and lets it end the tone once it
            // has heard enough.
            streamWantsAudio = ! streamRun->hasHeardEnough();
        }
    }

    // The audio thread has ended before finish, so pressing Stop happens after the tone stopped.
    audio.join();
    const auto played = std::chrono::steady_clock::now() - playStart;
    if (streamRun != nullptr)
    {
        // The 440 Hz base and 0.5 amplitude match what fillTone played.
        failures += streamRun->finish (tonwick::host::toneFrequencies (440.0, options.channels), 0.5);
        streamRun.reset();
    }
    // The window, which owns the editor, goes before releaseResources.
    window.reset();
    plugin.releaseResources();

    std::printf ("Pass-through: %ld blocks in %.1f s, %ld differed from their input\n", blocks.load(),
                 std::chrono::duration<double> (played).count(), mismatches.load());
    return failures + check (blocks.load() > 0 && mismatches.load() == 0, "output equals input bit for bit");
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        printUsage();
        return 2;
    }

    // The test relay's trust store and address are in place before any other thread reads the
    // environment.
    std::unique_ptr<tonwick::host::LoopbackRelay> relay;
    if (options.testRelay)
    {
        relay = std::make_unique<tonwick::host::LoopbackRelay> (*options.testRelay);
        std::printf ("Test relay: %s\n", relay->describe().c_str());
    }

    // The handlers only set the atomic flag.
    std::signal (SIGINT, [] (int) { interrupted = true; });
    std::signal (SIGTERM, [] (int) { interrupted = true; });

    const tonwick::test::BareXServerAtoms xAtoms;
    const juce::ScopedJuceInitialiser_GUI juce;
    tonwick::host::PluginHost host;

    juce::PluginDescription description;
    juce::String error;
    // If describe fails, load is not called and `error` stays empty, so the message says no
    // plug-in was found.
    auto plugin = host.describe (options.bundle, description)
                      ? host.load (options.bundle, options.sampleRate, options.blockSize, error)
                      : nullptr;
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "Could not load %s: %s\n", options.bundle.getFullPathName().toRawUTF8(),
                      error.isEmpty() ? "no VST3 plug-in found" : error.toRawUTF8());
        return 1;
    }

    int failures = checkIdentity (*plugin, description);
    failures += checkParameters (*plugin);
    failures += checkLayouts (*plugin);
    // A run with other parameters than asked would check the wrong stream.
    const int parameterFailures = setParameters (*plugin, options);
    // play is skipped when a requested parameter could not be set.
    failures += parameterFailures > 0 ? parameterFailures : play (*plugin, options);

    // The plug-in is released while the host and JUCE are still alive.
    plugin.reset();
    if (failures > 0)
    {
        std::printf ("%d check(s) failed.\n", failures);
        // Exit code 1 for failed checks; 2 is for a bad command line.
        return 1;
    }
    std::printf ("All checks passed.\n");
    return 0;
}
