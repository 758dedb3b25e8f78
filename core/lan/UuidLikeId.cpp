/*
 * Hands out ids by incrementing one process-wide atomic counter and formatting its value into a
 * fixed template.
 */
#include "lan/UuidLikeId.h"

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

namespace tonwick
{

namespace
{
std::atomic<std::uint64_t> nextIdValue { 1 };
}

std::string makeUuidLikeId()
{
    // fetch_add returns the old value, so concurrent callers each get a distinct number.
    const std::uint64_t value = nextIdValue.fetch_add (1);

    char id[64];
    std::snprintf (id, sizeof (id), "00000000-0000-4000-8000-%012" PRIx64, value);
    return id;
}

} // namespace tonwick
