/*
 * Owns one thread that runs a shared io_context, kept busy by a work guard until finish releases
 * it. finish then waits a bounded time for run to return by itself, stops the context if it does
 * not, and joins the thread.
 */
#include "PeerEventLoop.h"

#include "BeastPeerConnection.h"

namespace tonwick::test
{

PeerEventLoop::PeerEventLoop()
    : ioContext (std::make_shared<boost::asio::io_context> (1)),
      work (ioContext->get_executor()),
      thread ([this] {
          ioContext->run();
          std::lock_guard<std::mutex> lock (mutex);
          running = false;
          stopped.notify_all();
      })
{
}

PeerEventLoop::~PeerEventLoop()
{
    finish();
}

void PeerEventLoop::finish()
{
    if (! thread.joinable())
        return;

    work.reset();
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (! stopped.wait_for (lock, defaultPeerTimeout, [this] { return ! running; }))
            ioContext->stop();
    }
    thread.join();
}

} // namespace tonwick::test
