/*
 * Counts heap allocations and lock calls per thread by replacing the global operator new and
 * delete and by defining four pthread lock functions, which forward to the next definitions found
 * through dlsym. Thread-local flags and counters mean only the thread that built a RealtimeGuard
 * is counted, and only while the guard is armed; other threads pass straight through. The
 * constructor resolves the real lock functions up front, zeroes the counters and then arms the
 * thread.
 */
#include "RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Per-thread state: a guard on one thread neither counts nor resets another thread's work.
thread_local bool armed = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t lockCount = 0;

void noteAllocation() noexcept
{
    if (armed)
        ++allocationCount;
}

void noteLock() noexcept
{
    if (armed)
        ++lockCount;
}

void* allocate (std::size_t size)
{
    noteAllocation();
    // malloc(0) may return null, which would look like failure, so zero-byte requests ask for one
    // byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 10 bytes at alignment 16 gives (10 + 15) / 16 * 16 = 16.
    if (void* p = std::aligned_alloc (align, (size + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}

using MutexFn = int (*) (pthread_mutex_t*);
using RwFn = int (*) (pthread_rwlock_t*);

// Looked up on first use: other static initialisers may lock before ours run.
template <typename Fn>
Fn real (std::atomic<Fn>& slot, const char* name) noexcept
{
    Fn fn = slot.load (std::memory_order_relaxed);
    if (fn == nullptr)
    {
        // RTLD_NEXT skips this library and finds the next definition of the name in lookup order,
        // so the wrappers below reach the real lock rather than calling themselves.
        fn = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
        slot.store (fn, std::memory_order_relaxed);
    }
    return fn;
}

std::atomic<MutexFn> realMutexLock { nullptr };
std::atomic<MutexFn> realMutexTryLock { nullptr };
std::atomic<RwFn> realRdLock { nullptr };
std::atomic<RwFn> realWrLock { nullptr };
} // namespace

namespace tonwick::test
{
RealtimeGuard::RealtimeGuard()
{
    // Resolve the real functions now, so no lookup ever runs on a guarded thread.
    real (realMutexLock, "pthread_mutex_lock");
    real (realMutexTryLock, "pthread_mutex_trylock");
    real (realRdLock, "pthread_rwlock_rdlock");
    real (realWrLock, "pthread_rwlock_wrlock");

    // Zeroed before arming, so the counts cover only this guard's lifetime.
    allocationCount = 0;
    lockCount = 0;
    armed = true;
}

// Only disarms; the counters keep their values until the next guard on this thread zeroes them.
RealtimeGuard::~RealtimeGuard() { armed = false; }

std::size_t RealtimeGuard::allocations() const { return allocationCount; }
std::size_t RealtimeGuard::locks() const { return lockCount; }
} // namespace tonwick::test

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
// Every replaced delete frees with free, matching the malloc and aligned_alloc behind the replaced
// new operators.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

extern "C"
{
// Counts before forwarding, so an attempt is counted even when it blocks or fails.
int pthread_mutex_lock (pthread_mutex_t* m)
{
    noteLock();
    return real (realMutexLock, "pthread_mutex_lock") (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    // A trylock is counted even when the lock is busy and the call returns at once.
    noteLock();
    return real (realMutexTryLock, "pthread_mutex_trylock") (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    noteLock();
    return real (realRdLock, "pthread_rwlock_rdlock") (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    noteLock();
    return real (realWrLock, "pthread_rwlock_wrlock") (l);
}
}
