#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tonwick::test
{

/** The one thread on which a test peer's connections run. Connections share the context,
    so that one the test still holds stays valid after the loop has finished. */
class PeerEventLoop
{
public:
    PeerEventLoop();
    ~PeerEventLoop();

    PeerEventLoop (const PeerEventLoop&) = delete;
    PeerEventLoop& operator= (const PeerEventLoop&) = delete;

    const std::shared_ptr<boost::asio::io_context>& context() const { return ioContext; }

    /** Lets the thread run until nothing is pending (the caller has closed what it owns),
        stops it after a bounded wait, and joins it. Idempotent. */
    void finish();

private:
    std::shared_ptr<boost::asio::io_context> ioContext;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::mutex mutex;
    std::condition_variable stopped;
    bool running = true;
    std::thread thread;
};

} // namespace tonwick::test
