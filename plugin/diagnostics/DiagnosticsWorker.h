#pragma once

#include <atomic>
#include <functional>
#include <thread>

/** Runs the diagnostics popup's checks on a thread of its own, one run at a time, so that
    the host's message thread never waits for a connection test. */
class DiagnosticsWorker
{
public:
    /** The checks; they give up soon after `cancelled` becomes true. */
    using Work = std::function<void (const std::atomic<bool>& cancelled)>;

    /** Makes the thread that runs `body`; throws std::system_error when it cannot, as
        std::thread does. */
    using ThreadFactory = std::function<std::thread (std::function<void()> body)>;

    /** `makeThread` empty: plain std::thread. Tests put one in its place that fails. */
    explicit DiagnosticsWorker (ThreadFactory makeThread = {});

    /** Cancels a run that is under way and joins its thread. */
    ~DiagnosticsWorker();

    DiagnosticsWorker (const DiagnosticsWorker&) = delete;
    DiagnosticsWorker& operator= (const DiagnosticsWorker&) = delete;

    /** Cancels and joins the previous run, if any, then starts `work` on a new thread.
        False, with `work` never run, when no thread could be created. */
    [[nodiscard]] bool start (Work work);

private:
    void cancelAndJoin();

    ThreadFactory makeThread;
    std::atomic<bool> cancelled { false };
    std::thread thread;
};
