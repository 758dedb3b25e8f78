#pragma once

#include "net/WebSocket.h"
#include "net/impl/CallbackRunner.h"
#include "net/impl/Strand.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace tonwick::net::impl
{

/** The user's side of one socket: its callbacks, the messages that wait for onMessage, and
    the disarm. Events are delivered on the socket's strand, so never two at once. After
    onClosed the callbacks are released, which breaks cycles through sockets that a
    callback holds. */
class Channel : public std::enable_shared_from_this<Channel>
{
public:
    explicit Channel (Strand strand);

    const Strand& strand() const noexcept { return socketStrand; }

    void setOpenCallback (std::function<void()> callback);
    void setMessageCallback (std::function<void (Message)> callback);
    void setErrorCallback (std::function<void (std::string)> callback);
    void setClosedCallback (std::function<void()> callback);

    /** Drops every callback and waits for one that is running, unless called from it. */
    void resetCallbacks();

    // On the strand only:
    void deliverOpen();
    void deliverMessage (Message message);
    void deliverError (std::string text);
    void deliverClosed();

private:
    template <typename Function>
    void store (std::shared_ptr<const std::function<Function>>& slot, std::function<Function> callback);

    void deliverWaitingMessages();

    const Strand socketStrand;
    CallbackRunner runner;
    bool closed = false;
    std::shared_ptr<const std::function<void()>> openCallback;
    std::shared_ptr<const std::function<void (Message)>> messageCallback;
    std::shared_ptr<const std::function<void (std::string)>> errorCallback;
    std::shared_ptr<const std::function<void()>> closedCallback;
    std::deque<Message> waitingMessages;
};

} // namespace tonwick::net::impl
