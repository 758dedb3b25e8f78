#include "net/impl/Runtime.h"

#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tonwick::net::impl
{

namespace
{
    // How long the last lease waits for closes under way (close frames, TLS shutdown)
    // before it cuts them short.
    constexpr auto closingGracePeriod = std::chrono::milliseconds (500);

    // Enough that a callback which blocks (waiting on another socket's reply, joining a
    // thread) does not stall every other socket; writes and reads themselves never block.
    unsigned workerCount()
    {
        return std::clamp (std::thread::hardware_concurrency(), 2u, 4u);
    }
}

class Runtime
{
public:
    explicit Runtime (unsigned threadCount)
    {
        try
        {
            for (unsigned i = 0; i < threadCount; ++i)
                workers.emplace_back ([this] { run(); });
        }
        catch (...)
        {
            context->stop();
            joinWorkers();
            throw;
        }
    }

    ~Runtime()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            if (context)
                context->stop();
        }
        joinWorkers();
    }

    boost::asio::io_context& ioContext() { return *context; }

    bool runsOnThisThread() const
    {
        return std::any_of (workers.begin(), workers.end(),
                            [] (const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    }

    /** From now on the workers leave as soon as no operation is pending. When the last
        lease went on one of them (`fromWorker`), the last to leave also destroys the
        context, which takes Asio's own resolver thread with it. */
    void letWorkersFinish (bool fromWorker)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            retiring = fromWorker;
        }
        work.reset();
    }

    void waitForWorkers (std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock (mutex);
        allExited.wait_for (lock, limit, [this] { return exited == workers.size(); });
    }

    bool workersHaveExited()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return exited == workers.size();
    }

    /** For a runtime retiring while the process exits: nobody is left to join them. */
    void detachWorkers()
    {
        for (auto& worker : workers)
            worker.detach();
    }

private:
    void run()
    {
        for (;;)
        {
            try
            {
                context->run();
                break;
            }
            catch (...)
            {
                // A handler that throws must not take the worker with it.
            }
        }

        std::lock_guard<std::mutex> lock (mutex);
        if (retiring && exited + 1 == workers.size())
            context.reset();
        ++exited;
        allExited.notify_all();
    }

    void joinWorkers()
    {
        for (auto& worker : workers)
        {
            if (! worker.joinable())
                continue;

            // Only at process exit can this run on a worker (exit() called in a callback).
            if (worker.get_id() == std::this_thread::get_id())
                worker.detach();
            else
                worker.join();
        }
    }

    std::optional<boost::asio::io_context> context { std::in_place };
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work { context->get_executor() };
    std::mutex mutex;
    std::condition_variable allExited;
    bool retiring = false;
    std::size_t exited = 0;
    std::vector<std::thread> workers;
};

namespace
{
    struct Registry
    {
        std::mutex mutex;
        std::unique_ptr<Runtime> current;
        std::size_t holders = 0;

        // Runtimes whose last lease went on one of their own workers, which cannot join
        // itself: their workers leave by themselves and are joined here later.
        std::vector<std::unique_ptr<Runtime>> retiring;

        // Set when the exit joiner has run. A runtime that retires after it (its last lease
        // released by a callback still running at exit) has its workers detached and is
        // kept to the end, as they may still be leaving it.
        bool exiting = false;

        std::vector<std::unique_ptr<Runtime>> takeFinishedRuntimes()
        {
            std::vector<std::unique_ptr<Runtime>> finished;
            for (auto it = retiring.begin(); it != retiring.end();)
            {
                if ((*it)->workersHaveExited() && ! (*it)->runsOnThisThread())
                {
                    finished.push_back (std::move (*it));
                    it = retiring.erase (it);
                }
                else
                {
                    ++it;
                }
            }
            return finished;
        }
    };

    // Joins retiring runtimes at exit. The registry itself is never destroyed, so that a
    // socket held by a static object can still be destroyed after this runs.
    struct ExitJoiner
    {
        Registry& registry;

        ~ExitJoiner()
        {
            std::vector<std::unique_ptr<Runtime>> left;
            {
                std::lock_guard<std::mutex> lock (registry.mutex);
                left.swap (registry.retiring);
                registry.exiting = true;
            }
            left.clear();
        }
    };

    Registry& registry()
    {
        static auto* instance = new Registry();
        static ExitJoiner joiner { *instance };
        return *instance;
    }
}

RuntimeLease::RuntimeLease()
{
    auto& r = registry();
    std::vector<std::unique_ptr<Runtime>> finished;
    std::lock_guard<std::mutex> lock (r.mutex);
    if (! r.exiting)
        finished = r.takeFinishedRuntimes();

    if (r.current == nullptr)
        r.current = std::make_unique<Runtime> (workerCount());

    ++r.holders;
    runtime = r.current.get();
}

RuntimeLease::RuntimeLease (boost::asio::io_context& runningContext)
{
    auto& r = registry();
    std::lock_guard<std::mutex> lock (r.mutex);

    if (r.current == nullptr || &r.current->ioContext() != &runningContext || r.holders == 0)
        throw std::logic_error ("RuntimeLease: the context is not running");

    ++r.holders;
    runtime = r.current.get();
}

RuntimeLease::~RuntimeLease()
{
    auto& r = registry();
    std::unique_ptr<Runtime> last;
    {
        std::lock_guard<std::mutex> lock (r.mutex);
        if (--r.holders > 0)
            return;

        last = std::move (r.current);
    }

    const bool onWorker = last->runsOnThisThread();
    last->letWorkersFinish (onWorker);

    if (onWorker)
    {
        std::lock_guard<std::mutex> lock (r.mutex);
        if (r.exiting)
            last->detachWorkers();
        r.retiring.push_back (std::move (last));
        return;
    }

    last->waitForWorkers (closingGracePeriod);
    last.reset();
}

boost::asio::io_context& RuntimeLease::context() const
{
    return runtime->ioContext();
}

} // namespace tonwick::net::impl
