#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonwick
{

/** A lock-free single-producer, single-consumer ring of interleaved float frames.

    The producer only writes, the consumer only reads; a full ring takes what fits and
    never overwrites frames that were not read. Each index sits on its own cache line. */
class alignas (64) AudioRingBuffer
{
public:
    /** Zero-filled, with room for capacityFor (frameSize) frames of channels floats. */
    AudioRingBuffer (int channels, int frameSize);

    /** The smallest power of two that holds at least eight blocks of frameSize frames. */
    static std::uint64_t capacityFor (int frameSize) noexcept;

    /** Producer: copies up to frames frames (channels floats each) and returns how many
        it took. Never allocates or locks. */
    std::size_t write (const float* interleaved, std::size_t frames) noexcept;

    /** Consumer: copies exactly frames frames into destination and returns true, or
        copies nothing and returns false when fewer are buffered. */
    bool read (float* destination, std::size_t frames) noexcept;

    /** Frames written and not yet read. On the consumer's thread a lower bound (writes may
        still be landing), on the producer's an upper bound (reads may still be landing). */
    std::uint64_t buffered() const noexcept;

    int getChannels() const noexcept { return channels; }
    std::uint64_t getCapacity() const noexcept { return capacity; }

private:
    int channels;
    std::uint64_t capacity;
    std::uint64_t mask;
    std::vector<float> storage;

    alignas (64) std::atomic<std::uint64_t> writeIndex { 0 };
    alignas (64) std::atomic<std::uint64_t> readIndex { 0 };
};

} // namespace tonwick
