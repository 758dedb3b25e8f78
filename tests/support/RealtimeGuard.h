#pragma once

#include <cstddef>

namespace tonwick::test
{

/** Counts heap allocations and mutex locks made on the calling thread while it lives.
    Link tonwick_realtime_guard into a test to use it: the library replaces the global
    operator new/delete and interposes the pthread mutex and rwlock lock calls. */
class RealtimeGuard
{
public:
    RealtimeGuard();
    ~RealtimeGuard();

    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;

    std::size_t allocations() const;
    std::size_t locks() const;
};

} // namespace tonwick::test
