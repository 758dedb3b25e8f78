#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <thread>

class TonwickProcessor;

/** Runs the editor's stream starts on a thread of their own, one at a time, and keeps the
    editors' stops from overlapping them inside the stream controller.

    A start may block for seconds on the relay. A stop asked for meanwhile (from any editor)
    does not wait for it: it is carried out on the start thread once the start is done. The
    processor owns the starter and destroys it before its stream controller; the destructor
    waits for a start under way, so no start thread outlives the processor. */
class StreamStarter
{
public:
    explicit StreamStarter (TonwickProcessor& owner);
    ~StreamStarter();

    StreamStarter (const StreamStarter&) = delete;
    StreamStarter& operator= (const StreamStarter&) = delete;

    /** Message thread. On a new start thread: runs `work` (the start itself, returning the
        pairing code or an empty string), then any stop asked for meanwhile, then `finished`
        with the code. Returns false when nothing was started: while another start is under
        way, or when no thread could be created, which is reported in the processor's status. */
    bool launch (std::function<juce::String()> work, std::function<void (const juce::String&)> finished);

    /** Message thread: the editor's stop. Deferred while a start is under way, else at once. */
    void requestStop();

    /** True from a successful launch until the start thread has carried out every stop asked
        for during it. */
    bool isStarting() const;

private:
    void run (const std::function<juce::String()>& work, const std::function<void (const juce::String&)>& finished);

    TonwickProcessor& processor;
    mutable std::mutex mutex;   // guards starting and stopPending
    bool starting = false;
    bool stopPending = false;
    std::thread thread;         // touched by the message thread only (and the destructor)
};
