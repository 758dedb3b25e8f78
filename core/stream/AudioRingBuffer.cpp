/*
 * Keeps two ever-increasing 64-bit frame counters and masks them with a power-of-two capacity to
 * find slots. Their difference is the fill level, so a full ring and an empty one never look
 * alike.
 */
#include "AudioRingBuffer.h"

#include <algorithm>

namespace tonwick
{

AudioRingBuffer::AudioRingBuffer (int channelCount, int frameSize)
    : channels (channelCount),
      capacity (capacityFor (frameSize)),
      mask (capacity - 1),
      storage (static_cast<std::size_t> (channelCount) * capacity, 0.0f)
{
}

std::uint64_t AudioRingBuffer::capacityFor (int frameSize) noexcept
{
    // For frameSize 960, eight blocks are 7680 frames, rounded up to 8192. A zero or negative size
    // counts as 1, giving 8.
    const auto wanted = 8 * static_cast<std::uint64_t> (std::max (frameSize, 1));
    std::uint64_t capacity = 1;
    while (capacity < wanted)
        capacity <<= 1;
    return capacity;
}

std::size_t AudioRingBuffer::write (const float* interleaved, std::size_t frames) noexcept
{
    if (frames == 0)
        return 0;

    const auto w = writeIndex.load (std::memory_order_relaxed);
    // This acquire pairs with the consumer's release store, so slots the consumer has finished
    // reading are free before they are overwritten.
    const auto free = capacity - (w - readIndex.load (std::memory_order_acquire));
    if (free == 0)
        return 0;

    const auto n = std::min<std::uint64_t> (frames, free);
    const auto stride = static_cast<std::size_t> (channels);
    const auto start = w & mask;
    // A run that crosses the end is copied in two parts: with capacity 8, start 6 and 4 frames, 2
    // go at the end and 2 at the front.
    const auto first = std::min (n, capacity - start);

    std::copy_n (interleaved, first * stride, storage.data() + start * stride);
    std::copy_n (interleaved + first * stride, (n - first) * stride, storage.data());

    // The counter is published only after both copies, so the consumer never sees frames that are
    // not yet written.
    writeIndex.store (w + n, std::memory_order_release);
    return static_cast<std::size_t> (n);
}

bool AudioRingBuffer::read (float* destination, std::size_t frames) noexcept
{
    const auto r = readIndex.load (std::memory_order_relaxed);
    if (writeIndex.load (std::memory_order_acquire) - r < frames)
        return false;

    const auto stride = static_cast<std::size_t> (channels);
    const auto start = r & mask;
    const auto first = std::min<std::uint64_t> (frames, capacity - start);

    std::copy_n (storage.data() + start * stride, first * stride, destination);
    std::copy_n (storage.data(), (frames - first) * stride, destination + first * stride);

    readIndex.store (r + frames, std::memory_order_release);
    return true;
}

std::uint64_t AudioRingBuffer::buffered() const noexcept
{
    return writeIndex.load (std::memory_order_acquire) - readIndex.load (std::memory_order_relaxed);
}

} // namespace tonwick
