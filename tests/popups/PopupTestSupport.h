#pragma once

#include "DiagnosticsWorker.h"
#include "EditorTestSupport.h"
#include "ThreadNames.h"
#include "net/WebSocket.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace tonwick::test
{

/** A new thread takes its creator's name. The WebSocket layer starts its workers with its
    first socket, so a socket that exists before the diagnostics' run opens its own keeps the
    layer's workers out of the count of threads named after that run. */
using LayerThreadsStartedHere = tonwick::net::WebSocket;

/** Checks `condition` every few milliseconds until it holds; false when it still does not
    after the time. */
inline bool holdsWithin (const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::milliseconds (10000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

/** Makes the diagnostics' threads, except that its first `failures` calls throw as
    std::thread does when the system has no thread to give. `attempts` counts the calls. */
inline DiagnosticsWorker::ThreadFactory threadsFailingAtFirst (int failures, std::shared_ptr<int> attempts)
{
    return [failures, attempts] (std::function<void()> body) {
        if ((*attempts)++ < failures)
            throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
        return std::thread (std::move (body));
    };
}

/** The child of `parent` whose component ID is `id` (the widget's member name); throws when none. */
template <typename Widget>
Widget& findWidget (juce::Component& parent, const juce::String& id)
{
    if (auto* found = dynamic_cast<Widget*> (parent.findChildWithID (id)))
        return *found;
    throw std::logic_error (("no widget " + id).toStdString());
}

} // namespace tonwick::test
