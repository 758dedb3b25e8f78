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

    DiagnosticsWorker() = default;

    /** Cancels a run that is under way and joins its thread. */
    ~DiagnosticsWorker();

    DiagnosticsWorker (const DiagnosticsWorker&) = delete;
    DiagnosticsWorker& operator= (const DiagnosticsWorker&) = delete;

    /** Cancels and joins the previous run, if any, then starts `work` on a new thread. */
    void start (Work work);

private:
    void cancelAndJoin();

    std::atomic<bool> cancelled { false };
    std::thread thread;
};
