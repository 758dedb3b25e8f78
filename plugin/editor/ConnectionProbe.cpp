/*
 * Opens a throwaway WebSocket and waits, through a future fed by its open, error and close
 * callbacks, to learn whether it opened, checking a cancel flag while it waits.
 */
#include "ConnectionProbe.h"

#include "net/OneShotReply.h"
#include "net/WebSocket.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

namespace
{
// How often a wait looks at its cancel flag.
constexpr std::chrono::milliseconds cancelPollInterval { 10 };

bool waitForAnswer (std::future<bool>& answer, int timeoutMs, const std::atomic<bool>* cancelled)
{
    // A fixed deadline keeps the total wait at timeoutMs however many slices it is cut into; a
    // time-out of 0 or less returns false at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (cancelled != nullptr && cancelled->load())
            return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        // With a cancel flag the wait is cut into slices of at most 10 ms, so a cancel is seen
        // within about that time; without a flag a single wait covers what is left. Example: 2000
        // ms gives up to about 200 slices.
        const auto slice = cancelled != nullptr ? std::min<std::chrono::steady_clock::duration> (left, cancelPollInterval) : left;
        // get is called only once, right after ready, since a future allows only one get.
        if (answer.wait_for (slice) == std::future_status::ready)
            return answer.get();
    }
}
} // namespace

bool testWebSocketConnection (const juce::String& url, int timeoutMs, const std::atomic<bool>* cancelled)
{
    using tonwick::net::OneShotReply;

    if (cancelled != nullptr && cancelled->load())
        return false;

    auto socket = std::make_shared<tonwick::net::WebSocket>();
    auto reply = OneShotReply<bool>::make();
    // The future is taken before open, so it exists before any callback can answer.
    auto answer = reply->future();

    socket->onOpen ([reply] { reply->answer (true); });
    socket->onError ([reply] (std::string) { reply->answer (false); });
    socket->onClosed ([reply] { reply->answer (false); });

    try
    {
        socket->open (url.toStdString());
    }
    catch (const std::exception&)
    {
        return false;
    }

    const auto opened = waitForAnswer (answer, timeoutMs, cancelled);

    try
    {
        socket->close();
    }
    catch (...)
    {
    }
    // Destroying the socket disarms it: no callback of it runs after this returns.
    socket.reset();
    return opened;
}
