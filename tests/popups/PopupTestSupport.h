#pragma once

#include "net/WebSocket.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace juce
{
// One step of JUCE's own message loop (the plug-in is built without modal loops, so without
// MessageManager::runDispatchLoopUntil).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tonwick::test
{

/** Runs the message loop until `done` holds or the time-out has passed; true when it holds. */
inline bool pumpMessagesUntil (const std::function<bool()>& done,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds (10000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (! done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

inline void pumpMessagesFor (std::chrono::milliseconds duration)
{
    pumpMessagesUntil ([] { return false; }, duration);
}

/** The names of this process's threads. */
inline std::multiset<std::string> threadNames()
{
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (task.path() / "comm");
        std::string name;
        std::getline (comm, name);
        names.insert (name);
    }
    return names;
}

/** A new thread takes its creator's name. The WebSocket layer starts its workers with its
    first socket, so a socket that exists before the diagnostics' run opens its own keeps the
    layer's workers out of the count of threads named after that run. */
using LayerThreadsStartedHere = tonwick::net::WebSocket;

/** Waits, boundedly, until no thread has this name; true when none has. */
inline bool waitUntilNoThreadNamed (const std::string& name, std::chrono::milliseconds timeout = std::chrono::milliseconds (10000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (threadNames().count (name) > 0)
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

/** The child of `parent` whose component ID is `id` (the widget's member name); throws when none. */
template <typename Widget>
Widget& findWidget (juce::Component& parent, const juce::String& id)
{
    if (auto* found = dynamic_cast<Widget*> (parent.findChildWithID (id)))
        return *found;
    throw std::logic_error (("no widget " + id).toStdString());
}

/** How many threads this process has. */
inline std::size_t threadCount()
{
    const std::filesystem::directory_iterator tasks ("/proc/self/task");
    return static_cast<std::size_t> (std::distance (begin (tasks), end (tasks)));
}

/** Waits, boundedly, until the process has at most `count` threads; true when it has. */
inline bool waitUntilThreadCountIsAtMost (std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds (10000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (threadCount() > count)
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

} // namespace tonwick::test
