// The process exits while a callback still holds the last socket: the layer's own exit
// handler has already run, so it cannot join the workers that the callback then lets go.
// They must not be left joinable (ThreadSanitizer reports them as leaked), and the exit
// must end without a crash or a hang. This test needs a process of its own, so it has
// its own executable.
#include "SocketEventLog.h"

#include "BeastTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tonwick::net::test
{
namespace
{

using namespace std::chrono_literals;

std::atomic<bool> exitBegun { false };
std::atomic<bool> callbackRunning { false };
std::atomic<bool> released { false };
std::shared_ptr<WebSocket> heldByItsCallback;

// Registered before the first socket exists, so it runs after the layer's exit handler.
void releaseDuringExit()
{
    exitBegun = true;
    for (int i = 0; i < 3000 && ! released; ++i)
        std::this_thread::sleep_for (1ms);
    if (! released)
    {
        std::fputs ("the callback never let the socket go\n", stderr);
        std::_Exit (1);
    }
    // The workers, left without work, finish while this waits.
    std::this_thread::sleep_for (300ms);
}

TEST (WebSocketAtExit, LastSocketLetGoByItsCallbackWhileTheProcessExits)
{
    std::atexit (releaseDuringExit);

    tonwick::test::BeastTestServer server;
    heldByItsCallback = std::make_shared<WebSocket>();
    heldByItsCallback->onOpen ([] {
        callbackRunning = true;
        for (int i = 0; i < 30000 && ! exitBegun; ++i)
            std::this_thread::sleep_for (1ms);
        heldByItsCallback.reset();   // the layer's last claim on its workers goes here
        released = true;
    });
    heldByItsCallback->open (server.url());

    ASSERT_TRUE (eventually ([] { return callbackRunning.load(); }));
}

} // namespace
} // namespace tonwick::net::test
