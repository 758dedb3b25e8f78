#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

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

    /** True for the first caller only, who must then call settle or fail. */
    bool claim() noexcept { return ! claimed.exchange (true); }

    void settle (T value) { promise.set_value (Answer { std::in_place_index<0>, std::move (value) }); }

    /** The failure travels as text and becomes an exception on the waiting thread, so no
        exception object is shared between the two threads. */
    void fail (std::string error) { promise.set_value (Answer { std::in_place_index<1>, Failure { std::move (error) } }); }

    /** claim, then settle; false when someone else answered first. */
    bool answer (T value)
    {
        if (! claim())
            return false;
        settle (std::move (value));
        return true;
    }

    /** claim, then fail; false when someone else answered first. */
    bool answerWithError (std::string error)
    {
        if (! claim())
            return false;
        fail (std::move (error));
        return true;
    }

    /** True once an answer, value or failure, is there to be taken. */
    bool hasAnswer() const { return answered.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }

    /** For the one waiting thread, once: waits up to `timeout` for the answer. None when
        nothing settled it in time, or as soon as `cancelled` (looked at every 10 ms) becomes
        true; an answer that is already there when the cancel is seen is still taken. A
        failure is thrown as std::runtime_error with its text. */
    std::optional<T> waitFor (std::chrono::milliseconds timeout, const std::atomic<bool>* cancelled = nullptr)
    {
        constexpr std::chrono::milliseconds cancelPollInterval { 10 };
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            if (hasAnswer())
                return take();
            if (cancelled != nullptr && cancelled->load())
                return std::nullopt;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return std::nullopt;
            const auto slice = cancelled != nullptr ? std::min<std::chrono::steady_clock::duration> (left, cancelPollInterval) : left;
            answered.wait_for (slice);
        }
    }

private:
    struct Failure
    {
        std::string text;
    };
    using Answer = std::variant<T, Failure>;

    T take()
    {
        auto got = answered.get();
        if (auto* failure = std::get_if<Failure> (&got))
            throw std::runtime_error (failure->text);
        return std::get<T> (std::move (got));
    }

    std::promise<Answer> promise;
    std::future<Answer> answered = promise.get_future();
    std::atomic<bool> claimed { false };
};

} // namespace tonwick::net
