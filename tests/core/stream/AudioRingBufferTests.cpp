/*
 * Checks AudioRingBuffer's capacity rule and alignment, that frames come out in order across the
 * wrap point, and that a full ring takes only the free frames without overwriting unread ones.
 */
#include "stream/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>

using tonwick::AudioRingBuffer;

namespace
{
// Frame n of a ramp: channel c holds n * channels + c.
std::vector<float> ramp (std::size_t firstFrame, std::size_t frames, int channels)
{
    // Values run on from firstFrame × channels, so consecutive ramps join into one increasing
    // sequence and any reordering or loss shows.
    std::vector<float> out (frames * static_cast<std::size_t> (channels));
    std::iota (out.begin(), out.end(), static_cast<float> (firstFrame * static_cast<std::size_t> (channels)));
    return out;
}
} // namespace

TEST (AudioRingBuffer, CapacityIsThePowerOfTwoAtLeastEightBlocks)
{
    struct Case { int frameSize; std::uint64_t capacity; };
    // Capacity is the smallest power of two at least eight blocks: 960 × 8 = 7680 rounds up to
    // 8192, 1024 × 8 lands exactly on 8192, and 220 × 8 = 1760 rounds to 2048.
    for (const auto& c : { Case { 960, 8192 }, Case { 882, 8192 }, Case { 480, 4096 }, Case { 1920, 16384 },
                           Case { 3840, 32768 }, Case { 1024, 8192 }, Case { 1, 8 }, Case { 220, 2048 } })
    {
        EXPECT_EQ (AudioRingBuffer::capacityFor (c.frameSize), c.capacity) << c.frameSize;
        const auto ring = std::make_unique<AudioRingBuffer> (2, c.frameSize);
        EXPECT_EQ (ring->getCapacity(), c.capacity);
        // The ring object itself must sit on a 64-byte boundary.
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (ring.get()) % 64, 0u);
    }
}

TEST (AudioRingBuffer, WrapsAroundKeepingFrameOrder)
{
    AudioRingBuffer ring (3, 1); // 8 frames
    std::vector<float> out (8 * 3);

    // Offsets 0, 5, 10 (wrapping) and 15: every write and read crosses the end at some point.
    std::size_t frame = 0;
    // Each read drains the ring, so the start offset mod 8 runs 0, 5, 2, 7, 7, 2; the 8-frame
    // write fills the ring exactly from the middle.
    for (const std::size_t frames : { 5, 5, 5, 8, 3, 7 })
    {
        SCOPED_TRACE (frame);
        const auto in = ramp (frame, frames, 3);
        ASSERT_EQ (ring.write (in.data(), frames), frames);
        EXPECT_EQ (ring.buffered(), frames);
        ASSERT_TRUE (ring.read (out.data(), frames));
        EXPECT_TRUE (std::equal (in.begin(), in.end(), out.begin()));
        frame += frames;
    }
}

TEST (AudioRingBuffer, FullRingTakesWhatFitsAndKeepsTheOldestFrames)
{
    AudioRingBuffer ring (2, 1); // 8 frames
    const auto in = ramp (0, 12, 2);

    EXPECT_EQ (ring.write (in.data(), 0), 0u);
    EXPECT_EQ (ring.write (in.data(), 5), 5u);
    // With 2 channels, in.data() + 10 is frame 5, so the taken frames continue the ramp; only 3 of
    // the 7 fit.
    EXPECT_EQ (ring.write (in.data() + 10, 7), 3u) << "only the free frames";
    EXPECT_EQ (ring.write (in.data() + 16, 1), 0u) << "full";
    EXPECT_EQ (ring.buffered(), 8u);

    std::vector<float> out (8 * 2);
    // A read larger than what is buffered fails and removes nothing, as the unchanged count shows.
    EXPECT_FALSE (ring.read (out.data(), 9)) << "more than buffered";
    EXPECT_EQ (ring.buffered(), 8u);
    ASSERT_TRUE (ring.read (out.data(), 8));
    EXPECT_EQ (out, ramp (0, 8, 2)) << "the unread frames were never overwritten";

    EXPECT_EQ (ring.write (in.data(), 1), 1u) << "room again after reading";
}
