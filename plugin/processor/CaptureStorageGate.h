#pragma once

#include <atomic>
#include <thread>

/** Keeps the capture FIFO's reader off the capture storage while the host re-prepares
    or releases the processor.

    The reader never waits: while a resize runs, tryEnterRead fails and the reader reports
    no frames. The resizing thread waits at most for one read in progress (a copy of a few
    thousand frames). The audio thread is not involved: hosts never process a block while
    preparing or releasing. */
class CaptureStorageGate
{
public:
    bool tryEnterRead() noexcept
    {
        int expected = idle;
        return state.compare_exchange_strong (expected, reading, std::memory_order_acquire);
    }

    void leaveRead() noexcept { state.store (idle, std::memory_order_release); }

    void beginResize() noexcept
    {
        for (;;)
        {
            int expected = idle;
            if (state.compare_exchange_weak (expected, resizing, std::memory_order_acquire))
                return;
            std::this_thread::yield();
        }
    }

    void endResize() noexcept { state.store (idle, std::memory_order_release); }

    /** Holds the gate for a resize for as long as it lives. */
    struct ScopedResize
    {
        explicit ScopedResize (CaptureStorageGate& g) noexcept : gate (g) { gate.beginResize(); }
        ~ScopedResize() { gate.endResize(); }
        CaptureStorageGate& gate;
    };

private:
    enum : int { idle, reading, resizing };
    std::atomic<int> state { idle };
};
