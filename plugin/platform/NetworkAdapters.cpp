#include "NetworkAdapters.h"

namespace platform
{

AdapterList walkNetworkAdapters()
{
    return ScopedAdapterWalk::current (systemNetworkAdapters())->walk();
}

} // namespace platform
