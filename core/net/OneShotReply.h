#pragma once

#include <atomic>
#include <exception>
#include <future>
#include <memory>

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

} // namespace tonwick::net
