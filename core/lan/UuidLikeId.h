#pragma once

#include <string>

namespace tonwick
{

/** The next LAN session or client id: "00000000-0000-4000-8000-" and 12 lowercase
    hexadecimal digits of a counter that every server in the process shares. The first
    id is ...000000000001; no two ids in one process are equal. */
std::string makeUuidLikeId();

} // namespace tonwick
