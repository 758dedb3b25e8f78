#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>

namespace tonwick
{

/** The relay's answer to one request on one socket, shared (through a std::shared_ptr) by
    the thread that waits for it and the socket's callbacks. The first callback to claim it
    is the only one that may settle it, so it is settled at most once. */
class RelayReply
{
public:
    RelayReply();

    /** True for the first caller only; that caller then settles the reply (or leaves it
        unsettled when it cannot read the answer). */
    bool claim();

    /** Settles a claimed reply with a value. */
    void settle (std::string value);

    /** Claims the reply and, if that succeeded, settles it with a failure whose text is
        "Relay: " followed by the given text. */
    void fail (const std::string& text);

    /** The value, or none when nothing settled the reply in time. A failure is thrown as
        std::runtime_error. Called once, by the waiting thread. */
    std::optional<std::string> waitFor (std::chrono::milliseconds timeout);

private:
    std::promise<std::string> promise;
    std::future<std::string> future;
    std::atomic<bool> answered { false };
};

} // namespace tonwick
