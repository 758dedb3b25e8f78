/*
 * Drives a prepared TonwickProcessor from a background thread the way a host would. The
 * constructor starts the thread. For each block it fills one buffer from the signal callback,
 * calls processBlock and adds the block to the fed count. It then sleeps until that block's
 * deadline, so blocks arrive at the sample rate. The destructor sets the done flag and joins, so
 * the processor must outlive the feeder. framesFed may be read from the test thread while blocks
 * run.
 */
#pragma once

#include "TonwickProcessor.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tonwick::test
{

/** Plays the host's part: calls processBlock at the real rate on a thread of its own, with
    samples from signal(channel, frame). The processor must be prepared. */
class HostFeeder
{
public:
    // The thread member is declared last, so processor, block, signal, done and fed are all
    // initialised before run starts on it.
    HostFeeder (TonwickProcessor& p, int blockSize, std::function<float (int, long)> signalAt)
        : processor (p), block (blockSize), signal (std::move (signalAt)),
          thread ([this] { run(); })
    {
    }

    ~HostFeeder()
    {
        done = true;
        // The loop checks done only between blocks, so the join can wait for one block plus its
        // sleep.
        thread.join();
    }

    long framesFed() const { return fed.load(); }

private:
    void run()
    {
        const int channels = processor.getTotalNumInputChannels();
        const double rate = processor.getSampleRate();
        juce::AudioBuffer<float> buffer (std::max (1, channels), block);
        juce::MidiBuffer midi;
        // For example, 512 frames at 48000 Hz gives about 10.67 ms per block.
        const auto blockTime = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
            std::chrono::duration<double> (block / rate));
        auto next = std::chrono::steady_clock::now();

        while (! done.load())
        {
            // Frame numbers carry on across blocks, so the signal stays continuous from one block
            // to the next.
            const long first = fed.load();
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, signal (ch, first + i));
            processor.processBlock (buffer, midi);
            fed += block;
            // The deadline is advanced from the previous deadline rather than from now, so time
            // spent in processBlock does not add up to drift.
            next += blockTime;
            std::this_thread::sleep_until (next);
        }
    }

    TonwickProcessor& processor;
    const int block;
    const std::function<float (int, long)> signal;
    std::atomic<bool> done { false };
    std::atomic<long> fed { 0 };
    std::thread thread;
};

} // namespace tonwick::test
