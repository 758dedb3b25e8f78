/*
 * Chooses where the adapter list comes from: the function installed by a living ScopedAdapterWalk,
 * otherwise the platform's own walk.
 */
#include "NetworkAdapters.h"

namespace platform
{

namespace
{
class SystemAdapters final : public NetworkAdapterSource
{
public:
    AdapterList walk() override { return walkSystemNetworkAdapters(); }
};

class AdapterWalkFunction final : public NetworkAdapterSource
{
public:
    explicit AdapterWalkFunction (std::function<AdapterList()> f) : function (std::move (f)) {}
    AdapterList walk() override { return function(); }

private:
    std::function<AdapterList()> function;
};
} // namespace

AdapterList walkNetworkAdapters()
{
    // The system source is a function-local static, so `current` can hand out a non-owning pointer
    // to it that stays valid for the program's life.
    static SystemAdapters system;
    return ScopedBackend<NetworkAdapterSource>::current (system)->walk();
}

ScopedAdapterWalk::ScopedAdapterWalk (std::function<AdapterList()> walk)
    : ScopedBackend (std::make_shared<AdapterWalkFunction> (std::move (walk)))
{
}

} // namespace platform
