#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>

namespace tonwick::net
{

/** The answer that a thread waits for from a socket's callbacks: whichever callback claims
    it first settles it, every later one leaves it alone. Callbacks hold it by shared_ptr,
    so an answer that comes after the waiting thread has given up is harmless. */
template <typename T>
class OneShotReply
{
public:
    static std::shared_ptr<OneShotReply> make() { return std::make_shared<OneShotReply>(); }

    /** Call once, before handing the reply to callbacks. */
    std::future<T> future() { return promise.get_future(); }

    /** True for the first caller only, who must then call settle or fail. */
    bool claim() noexcept { return ! claimed.exchange (true); }

    void settle (T value) { promise.set_value (std::move (value)); }
    void fail (std::exception_ptr error) { promise.set_exception (std::move (error)); }

    /** claim, then settle; false when someone else answered first. */
    bool answer (T value)
    {
        if (! claim())
            return false;
        settle (std::move (value));
        return true;
    }

    /** claim, then fail; false when someone else answered first. */
    bool answerWithError (std::exception_ptr error)
    {
        if (! claim())
            return false;
        fail (std::move (error));
        return true;
    }

private:
    std::promise<T> promise;
    std::atomic<bool> claimed { false };
};

/** Waits up to `timeout` for the answer: none when nothing settled it in time, or as soon as
    `cancelled` (looked at every 10 ms) becomes true; a failure is thrown. */
template <typename T>
std::optional<T> awaitAnswer (std::future<T>& answer, std::chrono::milliseconds timeout,
                              const std::atomic<bool>* cancelled = nullptr)
{
    constexpr std::chrono::milliseconds cancelPollInterval { 10 };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (cancelled != nullptr && cancelled->load())
            return std::nullopt;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return std::nullopt;
        const auto slice = cancelled != nullptr ? std::min<std::chrono::steady_clock::duration> (left, cancelPollInterval) : left;
        if (answer.wait_for (slice) == std::future_status::ready)
            return answer.get();
    }
}

} // namespace tonwick::net
