// The audio thread, the engine's reader and a host that re-prepares and releases the
// processor, all at once. Run under ThreadSanitizer in CI.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Three threads share the processor: the audio thread and the host loop both hold the callback
// lock, while the reader calls readInterleaved with no lock at all.
TEST (CaptureConcurrency, ReaderStaysOffStorageWhileHostPreparesAndReleases)
{
    TonwickProcessor p;
    p.prepareToPlay (48000.0, 256);
    tonwick::test::setStreaming (p, true);

    std::atomic<bool> done { false };
    std::atomic<long> framesRead { 0 };
    std::atomic<int> badFrames { 0 };

    // Hosts never process a block while preparing; they serialise the two on the callback lock.
    std::thread audio ([&]
    {
        juce::MidiBuffer midi;
        // Allocated for 12 channels, the most any layout below uses; setSize with
        // avoidReallocating true then reuses this storage.
        juce::AudioBuffer<float> buffer (12, 256);
        while (! done.load())
        {
            const juce::ScopedLock lock (p.getCallbackLock());
            const int channels = p.getTotalNumInputChannels();
            buffer.setSize (channels, 256, false, false, true);
            // Channel ch always carries ch + 1, so any frame whose value does not match its
            // channel index shows a mixed layout or torn storage.
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), (float) (ch + 1), 256);
            p.processBlock (buffer, midi);
        }
    });

    std::thread reader ([&]
    {
        std::vector<float> out (4096 * 12);
        while (! done.load())
        {
            int channels = 0;
            // The channel count comes back with each read, so every frame is checked against the
            // layout it was read with.
            const int n = p.readInterleaved (out.data(), 4096, &channels);
            for (int f = 0; f < n; ++f)
                for (int ch = 0; ch < channels; ++ch)
                    if (out[(size_t) (f * channels + ch)] != (float) (ch + 1))
                        badFrames.fetch_add (1);
            framesRead.fetch_add (n);
        }
    });

    const int layouts[] = { 2, 1, 6, 12, 2 };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    // Rounds where round % 3 is 2 release resources; the rest pair layouts[round % 5] with
    // rates[round % 3], so layouts and rates change together in varying combinations.
    for (int round = 0; round < 60; ++round)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        const juce::ScopedLock lock (p.getCallbackLock());
        if (round % 3 == 2)
        {
            p.releaseResources();
            continue;
        }
        const int channels = layouts[round % 5];
        const auto set = channels == 1 ? juce::AudioChannelSet::mono()
                       : channels == 2 ? juce::AudioChannelSet::stereo()
                                       : juce::AudioChannelSet::discreteChannels (channels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        p.setBusesLayout (layout);
        // Preparing rebuilds the FIFO at the new rate while the reader may be mid-read.
        p.prepareToPlay (rates[round % 3], 256);
    }

    // Both workers stop and are joined before the counters are read, so the totals are final.
    done.store (true);
    audio.join();
    reader.join();

    EXPECT_GT (framesRead.load(), 0);
    EXPECT_EQ (badFrames.load(), 0) << "the reader saw frames of the wrong layout or torn storage";
}
