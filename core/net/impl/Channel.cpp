/*
 * Keeps the user's callbacks as shared_ptrs guarded by runner.mutex. The deliver functions run on
 * the strand: each takes the lock and passes the current pointer to runner.run, which releases the
 * lock while the callback runs. deliverClosed sets `closed`; after that, store ignores new
 * callbacks and deliverMessage drops messages. Messages pile up in waitingMessages until a message
 * callback is present.
 */
#include "net/impl/Channel.h"

#include <boost/asio/post.hpp>

namespace tonwick::net::impl
{

Channel::Channel (Strand s) : socketStrand (std::move (s)) {}

template <typename Function>
void Channel::store (std::shared_ptr<const std::function<Function>>& slot, std::function<Function> callback)
{
    // Declared before the lock, so the callback it replaces is destroyed outside it.
    std::shared_ptr<const std::function<Function>> other;
    // An empty function leaves `other` null, so storing it clears the slot.
    if (callback)
        other = std::make_shared<const std::function<Function>> (std::move (callback));

    std::lock_guard<std::mutex> lock (runner.mutex);
    // Once closed, the new callback stays in `other` and is destroyed here, so nothing is
    // installed after onClosed.
    if (! closed)
        slot.swap (other);
}

void Channel::setOpenCallback (std::function<void()> callback)
{
    store (openCallback, std::move (callback));
}

void Channel::setMessageCallback (std::function<void (Message)> callback)
{
    // Read before the move empties the callback.
    const bool installs = static_cast<bool> (callback);
    store (messageCallback, std::move (callback));

    // Messages that came first are delivered on the strand, never inside this call.
    if (installs)
        boost::asio::post (socketStrand, [self = shared_from_this()] { self->deliverWaitingMessages(); });
}

void Channel::setErrorCallback (std::function<void (std::string)> callback)
{
    store (errorCallback, std::move (callback));
}

void Channel::setClosedCallback (std::function<void()> callback)
{
    store (closedCallback, std::move (callback));
}

void Channel::resetCallbacks()
{
    std::shared_ptr<const std::function<void()>> open, close;
    std::shared_ptr<const std::function<void (Message)>> message;
    std::shared_ptr<const std::function<void (std::string)>> error;

    std::unique_lock<std::mutex> lock (runner.mutex);
    open.swap (openCallback);
    message.swap (messageCallback);
    error.swap (errorCallback);
    close.swap (closedCallback);
    // run() releases the mutex while a callback runs, which lets this wait. Called from inside
    // that callback, it returns at once instead of deadlocking.
    runner.waitUntilIdle (lock);
    lock.unlock();
}

void Channel::deliverOpen()
{
    std::unique_lock<std::mutex> lock (runner.mutex);
    runner.run (lock, openCallback);
}

void Channel::deliverMessage (Message message)
{
    {
        std::lock_guard<std::mutex> lock (runner.mutex);
        // Messages arriving after onClosed are dropped.
        if (closed)
            return;

        waitingMessages.push_back (std::move (message));
    }
    // The lock is released first because deliverWaitingMessages takes the same non-recursive
    // mutex.
    deliverWaitingMessages();
}

void Channel::deliverWaitingMessages()
{
    std::unique_lock<std::mutex> lock (runner.mutex);
    // Rechecked each round because run() unlocks. If the callback resets itself after the first of
    // three waiting messages, the other two stay queued for the next onMessage.
    while (messageCallback != nullptr && ! waitingMessages.empty())
    {
        auto message = std::move (waitingMessages.front());
        waitingMessages.pop_front();
        runner.run (lock, messageCallback, std::move (message));
    }
}

void Channel::deliverError (std::string text)
{
    std::unique_lock<std::mutex> lock (runner.mutex);
    runner.run (lock, errorCallback, std::move (text));
}

void Channel::deliverClosed()
{
    std::shared_ptr<const std::function<void()>> open, close;
    std::shared_ptr<const std::function<void (Message)>> message;
    std::shared_ptr<const std::function<void (std::string)>> error;
    std::deque<Message> unread;

    std::unique_lock<std::mutex> lock (runner.mutex);
    // Makes onClosed run at most once.
    if (closed)
        return;

    runner.run (lock, closedCallback);
    closed = true;
    // Everything is moved into locals and destroyed after the unlock, so callbacks' captures are
    // released outside the mutex.
    open.swap (openCallback);
    message.swap (messageCallback);
    error.swap (errorCallback);
    close.swap (closedCallback);
    unread.swap (waitingMessages);
    lock.unlock();
}

} // namespace tonwick::net::impl
