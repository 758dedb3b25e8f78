/*
 * Pairs a promise with the future taken once in the constructor. An atomic flag decides which
 * callback settles the promise, so set_value or set_exception runs at most once.
 */
#include "relay/RelayReply.h"

#include <stdexcept>

namespace tonwick
{

RelayReply::RelayReply() : future (promise.get_future())
{
}

bool RelayReply::claim()
{
    return ! answered.exchange (true);
}

void RelayReply::settle (std::string value)
{
    promise.set_value (std::move (value));
}

void RelayReply::fail (const std::string& text)
{
    if (claim())
        promise.set_exception (std::make_exception_ptr (std::runtime_error ("Relay: " + text)));
}

std::optional<std::string> RelayReply::waitFor (std::chrono::milliseconds timeout)
{
    if (future.wait_for (timeout) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

} // namespace tonwick
