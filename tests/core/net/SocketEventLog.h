#pragma once

#include "net/WebSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tonwick::net::test
{

/** How long a test waits for an event of the layer before it fails. */
constexpr std::chrono::milliseconds eventTimeout { 10000 };

/** Waits until the condition holds, checking it every few milliseconds; false after the
    limit. */
template <typename Condition>
bool eventually (Condition condition, std::chrono::milliseconds limit = eventTimeout)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

inline std::string textOf (const Message& message)
{
    return std::holds_alternative<std::string> (message) ? std::get<std::string> (message) : std::string();
}

inline Binary bytes (std::initializer_list<int> values)
{
    Binary result;
    for (auto value : values)
        result.push_back (static_cast<std::byte> (value));
    return result;
}

/** Records what a socket reports. It also notes any callback that ran on the thread that
    attached it (the test's thread, which only makes calls on the socket) and any two
    callbacks of the socket that overlapped. The callbacks hold the log, not the socket. */
class SocketEventLog : public std::enable_shared_from_this<SocketEventLog>
{
public:
    /** `caller`: the thread whose calls on the socket must never run a callback. */
    static std::shared_ptr<SocketEventLog> attach (WebSocket& socket, bool withMessages = true,
                                                   std::thread::id caller = std::this_thread::get_id())
    {
        auto log = std::make_shared<SocketEventLog> (caller);
        socket.onOpen ([log] { log->record ([&] { ++log->openCount; }); });
        socket.onError ([log] (std::string text) { log->record ([&] { log->errorTexts.push_back (std::move (text)); }); });
        socket.onClosed ([log] { log->record ([&] { ++log->closedCount; }); });
        if (withMessages)
            log->attachMessages (socket);
        return log;
    }

    void attachMessages (WebSocket& socket)
    {
        socket.onMessage ([log = shared_from_this()] (Message message) {
            log->record ([&] { log->received.push_back (std::move (message)); });
        });
    }

    explicit SocketEventLog (std::thread::id callerThread) : caller (callerThread) {}

    bool waitForOpen() { return waitFor ([this] { return openCount > 0; }); }
    bool waitForClosed() { return waitFor ([this] { return closedCount > 0; }); }
    bool waitForError() { return waitFor ([this] { return ! errorTexts.empty(); }); }
    bool waitForMessages (std::size_t count) { return waitFor ([this, count] { return received.size() >= count; }); }

    /** The next message not yet taken, waiting for it. */
    std::optional<Message> nextMessage()
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (! changed.wait_for (lock, eventTimeout, [this] { return received.size() > taken; }))
            return std::nullopt;
        return received[taken++];
    }

    std::vector<Message> messages() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return received;
    }

    std::vector<std::string> errors() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return errorTexts;
    }

    int opens() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return openCount;
    }

    int closes() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return closedCount;
    }

    bool sawOverlap() const { return overlapped; }
    bool sawCallerThread() const { return ranOnCaller; }

private:
    template <typename Change>
    void record (Change change)
    {
        if (std::this_thread::get_id() == caller)
            ranOnCaller = true;
        if (running.fetch_add (1) != 0)
            overlapped = true;

        // Long enough for an overlapping callback of the same socket to show itself.
        std::this_thread::yield();
        {
            std::lock_guard<std::mutex> lock (mutex);
            change();
        }
        changed.notify_all();
        running.fetch_sub (1);
    }

    template <typename Condition>
    bool waitFor (Condition condition)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, eventTimeout, condition);
    }

    const std::thread::id caller;
    mutable std::mutex mutex;
    std::condition_variable changed;
    int openCount = 0;
    int closedCount = 0;
    std::vector<std::string> errorTexts;
    std::vector<Message> received;
    std::size_t taken = 0;
    std::atomic<int> running { 0 };
    std::atomic<bool> overlapped { false };
    std::atomic<bool> ranOnCaller { false };
};

} // namespace tonwick::net::test
