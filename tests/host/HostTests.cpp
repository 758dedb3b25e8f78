// The built Tonwick.vst3, loaded from disk through JUCE's VST3 hosting as a DAW loads it.
#include "HostChecks.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <random>

using namespace tonwick::host;

namespace
{
// The bundle path comes from the TONWICK_VST3_BUNDLE macro; every test loads the same built
// bundle.
const juce::File bundle { TONWICK_VST3_BUNDLE };

// Each test gets its own PluginHost, so nothing is shared between tests.
class HostedPlugin : public ::testing::Test
{
protected:
    // Uses EXPECT rather than ASSERT because gtest's fatal assertions cannot return a value; each
    // caller therefore ASSERTs non-null itself, and the loader's error text is printed on failure.
    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto plugin = host.load (bundle, sampleRate, blockSize, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }

    // Returns the host-level state, the wrapper's XML around the plug-in's chunk;
    // extractProcessorState digs the plug-in's own XML out of it.
    static juce::MemoryBlock stateOf (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        return state;
    }

    static void restore (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
    {
        plugin.setStateInformation (state.getData(), (int) state.getSize());
    }

    PluginHost host;
};
} // namespace

TEST_F (HostedPlugin, AnswersWithItsIdentity)
{
    juce::PluginDescription d;
    ASSERT_TRUE (host.describe (bundle, d));
    EXPECT_EQ (d.name, "Tonwick");
    EXPECT_EQ (d.manufacturerName, "Harrow Bend");
    EXPECT_EQ (d.version, "1.0.3");
    EXPECT_EQ (d.category, "Fx|Analyzer|Tools|Network");
    EXPECT_FALSE (d.isInstrument);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Tonwick");
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_TRUE (plugin->hasEditor());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
}

TEST_F (HostedPlugin, OffersCodecAndBitrateParameters)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    auto* codec = findParameter (*plugin, "Codec");
    ASSERT_NE (codec, nullptr);
    EXPECT_EQ (codec->getNumSteps(), 7);
    EXPECT_EQ (codec->getCurrentValueAsText(), "Opus 256k");
    // The normalised value of a 7-step choice is index / 6, so the default "Opus 256k" at index 5
    // reads as 5/6.
    EXPECT_NEAR (codec->getValue(), 5.0f / 6.0f, 1.0e-6f);
    EXPECT_TRUE (codec->isAutomatable());
    const char* choices[] = { "PCM Lossless", "Opus 64k", "Opus 96k", "Opus 128k", "Opus 192k", "Opus 256k", "Opus 320k" };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (codec->getText ((float) i / 6.0f, 32), choices[i]);

    auto* bitrate = findParameter (*plugin, "Bitrate (kbps)");
    ASSERT_NE (bitrate, nullptr);
    EXPECT_EQ (bitrate->getCurrentValueAsText(), "128");
    // The ends of the range are 32 and 320 kbps, a span of 288 that the state test uses to aim at
    // a value.
    EXPECT_EQ (bitrate->getText (0.0f, 16), "32");
    EXPECT_EQ (bitrate->getText (1.0f, 16), "320");
}

// A VST3 host may also deactivate any bus at will, which a plug-in cannot refuse; the
// processor's own answer for 0 and 13 channels is tested directly.
TEST_F (HostedPlugin, AcceptsOneToTwelveChannelsWithOutputEqualOrDisabled)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    // Each case carries its own expected answer; a failure prints the channel counts that caused
    // it.
    for (const auto& layout : standardLayoutCases())
        EXPECT_EQ (acceptsLayout (*plugin, layout), layout.expected)
            << layout.inputs << " in, " << layout.outputs << " out";
}

TEST_F (HostedPlugin, PassesAudioThroughBitForBit)
{
    // The fixed seed makes the noise, and so any failure, repeatable.
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 1, 64, 512, 4096 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (block) + " frames");
            // A fresh instance for each rate and block size, so no configuration inherits
            // another's state.
            auto plugin = load (rate, block);
            ASSERT_NE (plugin, nullptr);
            plugin->prepareToPlay (rate, block);

            juce::AudioBuffer<float> buffer (2, block), copy;
            juce::MidiBuffer midi;
            // The cast applies to rate, so 48000 Hz at 512 frames gives 46 blocks, about 0.49 s,
            // while 44100 Hz at 4096 frames gives 5, which the floor raises to 8.
            const int blocks = std::max (8, (int) rate / block / 2); // about half a second of audio
            int differing = 0;
            for (int b = 0; b < blocks; ++b)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (ch, i, noise (random));
                // Failing blocks are counted rather than reported one by one, so one expectation
                // states how many there were.
                if (! processAndComparePassThrough (*plugin, buffer, copy, midi))
                    ++differing;
            }
            EXPECT_EQ (differing, 0);
            // Resources are released before the instance is destroyed at the end of the iteration.
            plugin->releaseResources();
        }
}

TEST_F (HostedPlugin, SavedStateRestoresInANewInstance)
{
    auto first = load();
    ASSERT_NE (first, nullptr);

    // The stream name comes from the track name, as a DAW supplies it.
    juce::AudioProcessor::TrackProperties track;
    track.name = "Drum Bus";
    first->updateTrackProperties (track);

    // The plug-in applies track properties on its own message thread: wait for it, boundedly.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const auto xml = extractProcessorState (stateOf (*first));
        if (xml != nullptr && xml->getStringAttribute ("streamName") == "Drum Bus")
            break;
        juce::Thread::sleep (10);
    }

    // Index 2 of the 7 codec choices, normalised to 2/6, is "Opus 96k".
    findParameter (*first, "Codec")->setValueNotifyingHost (2.0f / 6.0f);
    // Over the linear range of 32 to 320 kbps, (200 − 32) / 288 = 168/288 ≈ 0.583, which maps back
    // to 200.
    findParameter (*first, "Bitrate (kbps)")->setValueNotifyingHost ((200.0f - 32.0f) / 288.0f);

    const auto saved = stateOf (*first);
    const auto xml = extractProcessorState (saved);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("TonwickState"));
    EXPECT_EQ (xml->getStringAttribute ("streamName"), "Drum Bus");
    EXPECT_TRUE (xml->hasAttribute ("streamPin"));
    EXPECT_EQ (xml->getStringAttribute ("streamPin"), "");
    EXPECT_EQ (xml->getNumChildElements(), 2);

    auto second = load();
    ASSERT_NE (second, nullptr);
    // The second instance receives the first one's bytes exactly as a DAW would hand them back.
    restore (*second, saved);

    EXPECT_EQ (findParameter (*second, "Codec")->getCurrentValueAsText(), "Opus 96k");
    EXPECT_EQ (findParameter (*second, "Bitrate (kbps)")->getCurrentValueAsText(), "200");
    const auto restored = extractProcessorState (stateOf (*second));
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->getStringAttribute ("streamName"), "Drum Bus");
    EXPECT_EQ (restored->getStringAttribute ("streamPin"), "");
}

TEST_F (HostedPlugin, UnusableStateLeavesEverythingUnchanged)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    juce::XmlElement known ("TonwickState");
    known.setAttribute ("streamName", "Choir");
    known.setAttribute ("streamPin", "1234");
    juce::MemoryBlock knownBytes;
    juce::AudioProcessor::copyXmlToBinary (known, knownBytes);
    // The plug-in's own XML is wrapped the way the VST3 host stores it, so setStateInformation
    // unwraps it as it would for real.
    restore (*plugin, makeHostState (knownBytes));
    // Moving Bitrate to its top after the restore puts a non-default value into the baseline, so a
    // later restore that reset parameters would show up.
    findParameter (*plugin, "Bitrate (kbps)")->setValueNotifyingHost (1.0f);
    const auto before = extractProcessorState (stateOf (*plugin));
    ASSERT_NE (before, nullptr);
    ASSERT_EQ (before->getStringAttribute ("streamName"), "Choir");

    // 777 bytes from a fixed seed, so the same garbage is fed on every run.
    juce::MemoryBlock random (777);
    std::mt19937 generator (99);
    for (size_t i = 0; i < random.getSize(); ++i)
        random[i] = (char) (generator() & 0xff);

    juce::XmlElement foreign ("SomethingElse");
    foreign.setAttribute ("streamName", "Intruder");
    juce::MemoryBlock foreignBytes;
    juce::AudioProcessor::copyXmlToBinary (foreign, foreignBytes);

    // Three unusable chunks: nothing at all, bytes that are not binary XML, and valid binary XML
    // with the wrong root tag.
    const struct { const char* what; juce::MemoryBlock bytes; } cases[] = {
        { "empty", {} },
        { "random bytes", random },
        { "another tag", foreignBytes },
    };

    for (const auto& c : cases)
    {
        restore (*plugin, makeHostState (c.bytes));
        const auto after = extractProcessorState (stateOf (*plugin));
        ASSERT_NE (after, nullptr) << c.what;
        // Passing false makes attribute order count as well, so the state must come back exactly
        // as it was.
        EXPECT_TRUE (after->isEquivalentTo (before.get(), false)) << c.what << ": " << after->toString();
    }
}
