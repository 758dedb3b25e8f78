#include "NetworkAdapters.h"

#include <mutex>

namespace platform
{

namespace
{
std::mutex replacementMutex;
std::function<AdapterList()> replacement;

std::function<AdapterList()> exchangeReplacement (std::function<AdapterList()> next)
{
    const std::lock_guard<std::mutex> lock (replacementMutex);
    std::swap (replacement, next);
    return next;
}
} // namespace

AdapterList walkNetworkAdapters()
{
    std::function<AdapterList()> walk;
    {
        const std::lock_guard<std::mutex> lock (replacementMutex);
        walk = replacement;
    }
    return walk ? walk() : walkSystemNetworkAdapters();
}

ScopedAdapterWalk::ScopedAdapterWalk (std::function<AdapterList()> walk)
    : previous (exchangeReplacement (std::move (walk)))
{
}

ScopedAdapterWalk::~ScopedAdapterWalk()
{
    exchangeReplacement (std::move (previous));
}

} // namespace platform
