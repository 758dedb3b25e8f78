/*
 * Holds one test connection's shared state behind a single mutex. The peer's thread reports
 * incoming messages, queued and written sends, pings, the SNI name and the end of the connection.
 * The test's thread reads that state or waits on it with a timeout. Each change a waiter depends
 * on notifies `changed`, so every bounded wait rechecks its predicate. Once installHandler has
 * run, incoming messages skip the queue and go to the handler.
 */
#include "BeastPeerConnection.h"

namespace tonwick::test
{

std::optional<PeerMessage> BeastPeerConnection::nextMessage (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock (mutex);
    // wait_for with a predicate returns false only when the timeout passes with the queue still
    // empty. A spurious wakeup just rechecks the predicate.
    if (! changed.wait_for (lock, timeout, [this] { return ! messages.empty(); }))
        return std::nullopt;

    auto message = std::move (messages.front());
    messages.pop_front();
    return message;
}

bool BeastPeerConnection::waitUntilSent (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock (mutex);
    // unsent counts sends that sendQueued registered and sendWritten has not yet released. With
    // nothing sent it is already zero, so this returns true at once.
    return changed.wait_for (lock, timeout, [this] { return unsent == 0; });
}

bool BeastPeerConnection::waitUntilClosed (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock (mutex);
    return changed.wait_for (lock, timeout, [this] { return closed; });
}

bool BeastPeerConnection::isClosed() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return closed;
}

std::optional<std::uint16_t> BeastPeerConnection::closeCodeReceived() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return closeCode;
}

std::size_t BeastPeerConnection::pingsReceived() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return pings;
}

void BeastPeerConnection::pingReceived()
{
    std::lock_guard<std::mutex> lock (mutex);
    ++pings;
}

std::string BeastPeerConnection::requestedServerName() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return serverName;
}

void BeastPeerConnection::serverNameRequested (std::string name)
{
    std::lock_guard<std::mutex> lock (mutex);
    serverName = std::move (name);
}

void BeastPeerConnection::queueMessage (PeerMessage message)
{
    // The handler is copied under the lock and called after the lock is released. A handler that
    // calls back into this connection therefore does not block on the non-recursive mutex.
    std::function<void (const PeerMessage&)> handler;
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (! messageHandler)
        {
            messages.push_back (std::move (message));
            changed.notify_all();
            return;
        }
        handler = messageHandler;
    }
    handler (message);
}

void BeastPeerConnection::sendQueued()
{
    std::lock_guard<std::mutex> lock (mutex);
    ++unsent;
}

void BeastPeerConnection::sendWritten()
{
    std::lock_guard<std::mutex> lock (mutex);
    --unsent;
    changed.notify_all();
}

void BeastPeerConnection::ended (std::optional<std::uint16_t> codeReceived)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Only the first end counts; a later call keeps the first close code.
    if (closed)
        return;
    closed = true;
    closeCode = codeReceived;
    changed.notify_all();
}

std::deque<PeerMessage> BeastPeerConnection::installHandler (std::function<void (const PeerMessage&)> handler)
{
    std::lock_guard<std::mutex> lock (mutex);
    messageHandler = std::move (handler);
    std::deque<PeerMessage> queued;
    // The swap empties the queue under the same lock that installs the handler. No message is both
    // returned here and passed to the handler, and none falls between the two.
    queued.swap (messages);
    return queued;
}

} // namespace tonwick::test
