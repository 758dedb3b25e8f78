// The capture FIFO between the audio thread and the streaming engine's reader.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using tonwick::test::makePreparedProcessor;
using tonwick::test::processBlockOf;
using tonwick::test::setStreaming;

namespace
{
// Every sample says where it came from, so order and channel mix-ups show.
float stamp (int channel, long frame) { return (float) channel * 100000.0f + (float) frame; }

/** Writes `frames` frames numbered from `first`, in blocks of `block`. */
void writeFrames (TonwickProcessor& p, int channels, long first, long frames, int block = 512)
{
    for (long done = 0; done < frames; done += block)
    {
        // The last block may be short: 1000 frames in blocks of 512 are 512 then 488.
        const int n = (int) std::min<long> (block, frames - done);
        processBlockOf (p, channels, n, [&] (int ch, int i) { return stamp (ch, first + done + i); });
    }
}

/** Drains the FIFO in reads of at most 4096 frames. */
std::vector<float> drain (TonwickProcessor& p, int channels)
{
    std::vector<float> all, chunk (4096 * (size_t) channels);
    // readInterleaved returns the frame count, so the loop stops at the first empty read.
    while (int n = p.readInterleaved (chunk.data(), 4096))
        all.insert (all.end(), chunk.begin(), chunk.begin() + n * channels);
    return all;
}

void expectFrames (const std::vector<float>& data, int channels, long first, long frames)
{
    // A failed ASSERT here returns only from this helper, not from the test.
    ASSERT_EQ (data.size(), (size_t) (frames * channels));
    for (long f = 0; f < frames; ++f)
        for (int ch = 0; ch < channels; ++ch)
            ASSERT_EQ (data[(size_t) (f * channels + ch)], stamp (ch, first + f)) << "frame " << f << " channel " << ch;
}
} // namespace

TEST (CaptureFifo, HoldsCapacityMinusOneFramesOf320Milliseconds)
{
    // Capacity is 320 ms of frames: 48000 * 0.32 = 15360, 44100 * 0.32 = 14112.
    const struct { double rate; int capacity; } cases[] = { { 44100.0, 14112 }, { 48000.0, 15360 }, { 96000.0, 30720 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto p = makePreparedProcessor (c.rate, 2);
        EXPECT_EQ (p->captureFifo.getTotalSize(), c.capacity);

        setStreaming (*p, true);
        // Twice the capacity is written; a juce::AbstractFifo holds at most its size minus one, so
        // 15359 frames at 48 kHz survive.
        writeFrames (*p, 2, 0, 2L * c.capacity);

        // The end of what did not fit is dropped; what was waiting stays.
        expectFrames (drain (*p, 2), 2, 0, c.capacity - 1);
    }
}

TEST (CaptureFifo, CapturesOnlyWhileStreaming)
{
    auto p = makePreparedProcessor (48000.0, 2);
    for (auto state : { StreamState::stopped, StreamState::connecting, StreamState::reconnecting, StreamState::error })
    {
        // The state is set directly, covering each state other than streaming.
        p->streamState.exchange ((int) state);
        writeFrames (*p, 2, 0, 512);
        float out[4096 * 2];
        EXPECT_EQ (p->readInterleaved (out, 4096), 0) << "state " << (int) state;
    }
}

TEST (CaptureFifo, FramesWrappingRoundTheEndComeBackInOrder)
{
    auto p = makePreparedProcessor (48000.0, 3);
    setStreaming (*p, true);

    // Blocks of 480 frames; draining between the two writes moves the read position near 10000.
    writeFrames (*p, 3, 0, 10000, 480);
    expectFrames (drain (*p, 3), 3, 0, 10000);

    // 15360 frames of storage: this write wraps round the end.
    writeFrames (*p, 3, 10000, 10000, 480);
    expectFrames (drain (*p, 3), 3, 10000, 10000);
}

TEST (CaptureFifo, ReadReturnsAtMostWhatIsReadyAndAtMostTheMaximum)
{
    auto p = makePreparedProcessor (48000.0, 2);
    setStreaming (*p, true);
    writeFrames (*p, 2, 0, 100, 100);

    std::vector<float> out (4096 * 2, -1.0f);
    // A maximum of zero returns zero and writes nothing, so the marker value stays.
    EXPECT_EQ (p->readInterleaved (out.data(), 0), 0);
    EXPECT_EQ (out[0], -1.0f);

    int channels = 0;
    EXPECT_EQ (p->readInterleaved (out.data(), 4096, &channels), 100);
    EXPECT_EQ (channels, 2);
    EXPECT_EQ (p->readInterleaved (out.data(), 4096), 0);
}

TEST (CaptureFifo, RepreparingEmptiesItAndFollowsTheNewRate)
{
    auto p = makePreparedProcessor (48000.0, 2);
    setStreaming (*p, true);
    writeFrames (*p, 2, 0, 1000);

    // Re-preparing at 96 kHz gives 30720 frames of storage and drops the 1000 frames already
    // waiting.
    p->prepareToPlay (96000.0, 512);
    EXPECT_EQ (p->captureFifo.getTotalSize(), 30720);
    EXPECT_EQ (p->captureFifo.getNumReady(), 0);

    writeFrames (*p, 2, 0, 40000);
    // 40000 frames written, the first 30719 kept.
    expectFrames (drain (*p, 2), 2, 0, 30719);
}

TEST (CaptureFifo, ReleasedStorageYieldsNothingUntilPreparedAgain)
{
    auto p = makePreparedProcessor (48000.0, 2);
    setStreaming (*p, true);
    writeFrames (*p, 2, 0, 1000);

    p->releaseResources();
    // Released storage has no samples, so a read right after yields nothing.
    EXPECT_EQ (p->captureBuffer.getNumSamples(), 0);
    float out[4096 * 2];
    EXPECT_EQ (p->readInterleaved (out, 4096), 0);

    p->prepareToPlay (48000.0, 512);
    writeFrames (*p, 2, 0, 300);
    expectFrames (drain (*p, 2), 2, 0, 300);
}

TEST (CaptureFifo, UnpreparedProcessorHasNothingToRead)
{
    TonwickProcessor p;
    // Before any prepare the channel count defaults to 2, yet there is nothing to read.
    EXPECT_EQ (p.numInputChannels.load(), 2);
    float out[4096 * 2];
    EXPECT_EQ (p.readInterleaved (out, 4096), 0);
}
