#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace tonwick::net::impl
{

/** Runs an owner's user callbacks one at a time, outside its lock, and lets a disarm wait
    until the one that is running has returned.

    The owner keeps its callbacks as shared_ptr<const std::function> guarded by `mutex`; a
    callback that disarms its own owner keeps running on the copy held here. Calls to run()
    must be serialised by the caller (a strand). */
class CallbackRunner
{
public:
    std::mutex mutex;

    /** Calls the callback with `lock` (on `mutex`) released; drops what it throws. */
    template <typename Function, typename... Args>
    void run (std::unique_lock<std::mutex>& lock, std::shared_ptr<const Function> callback, Args&&... args)
    {
        if (callback == nullptr)
            return;

        runningOn = std::this_thread::get_id();
        lock.unlock();

        try
        {
            (*callback) (std::forward<Args> (args)...);
        }
        catch (...)
        {
            // A user's exception must not end the socket or the worker.
        }

        callback.reset();
        lock.lock();
        runningOn = {};
        finished.notify_all();
    }

    /** Waits, with `lock` held, until no callback runs, unless the caller is that callback. */
    void waitUntilIdle (std::unique_lock<std::mutex>& lock)
    {
        const auto self = std::this_thread::get_id();
        finished.wait (lock, [this, self] { return runningOn == std::thread::id() || runningOn == self; });
    }

private:
    std::condition_variable finished;
    std::thread::id runningOn;
};

} // namespace tonwick::net::impl
