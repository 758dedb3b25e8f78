/*
 * Runs one stream start at a time on a thread of its own, and carries out stops asked for during
 * that start on the same thread once the work returns. launch claims the `starting` flag under the
 * mutex, joins the previous thread and spawns run. requestStop either marks a stop as pending or
 * stops at once. run clears the flag only once no stop is left pending, which is what isStarting
 * reports.
 */
#include "StreamStarter.h"

#include "StreamController.h"
#include "TonwickProcessor.h"
#include "stream/ThreadName.h"

#include <system_error>

StreamStarter::StreamStarter (TonwickProcessor& owner) : processor (owner)
{
}

StreamStarter::~StreamStarter()
{
    // The start's own waits are bounded (relay and pairing time-outs), so this is too.
    if (thread.joinable())
        thread.join();
}

bool StreamStarter::launch (std::function<juce::String()> work, std::function<void (const juce::String&)> finished)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // A second launch while one is running is refused, not queued; the caller gets false and
        // its callbacks are dropped.
        if (starting)
            return false;
        starting = true;
        stopPending = false;
    }

    // The previous start thread has done everything but return.
    if (thread.joinable())
        thread.join();

    try
    {
        // The thread captures `this`, which is why the destructor joins before the starter goes
        // away.
        thread = std::thread ([this, work = std::move (work), finished = std::move (finished)] { run (work, finished); });
        tonwick::nameThread (thread, "tonwick-start");
        return true;
    }
    catch (const std::system_error&)
    {
        {
            // Clearing the flag lets a later launch try again and lets requestStop act at once;
            // the failure is then published to the processor as a start error.
            const std::lock_guard<std::mutex> lock (mutex);
            starting = false;
        }
        processor.setStreamError (static_cast<int> (StreamErrorKind::startFailed), "Could not create a thread to start the stream");
        processor.streamState.exchange (static_cast<int> (StreamState::error));
        return false;
    }
}

void StreamStarter::run (const std::function<juce::String()>& work, const std::function<void (const juce::String&)>& finished)
{
    const auto code = work();

    // Each pending stop is taken under the lock but carried out outside it, so requestStop never
    // blocks on the controller. A stop asked for while one runs is caught on the next pass. The
    // flag is cleared in the same lock that finds nothing pending, so no stop can fall between.
    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (! stopPending)
            {
                starting = false;
                break;
            }
            stopPending = false;
        }
        processor.streamController->requestStop();
    }

    // By now `starting` is false, so isStarting reports false and a new launch is accepted from
    // here on.
    finished (code);
}

void StreamStarter::requestStop()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (starting)
        {
            stopPending = true;
            return;
        }
    }
    processor.streamController->requestStop();
}

bool StreamStarter::isStarting() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return starting;
}
