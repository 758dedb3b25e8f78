// Level peaks, the stream status block, input layout names and the track-name rules.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using tonwick::test::makePreparedProcessor;
using tonwick::test::processBlockOf;

namespace
{
// Slots are set to -1 first, so any slot that readAndResetPeaks did not write shows up. A count of
// 16 reads every slot.
std::array<float, 16> takePeaks (TonwickProcessor& p, int count = 16)
{
    std::array<float, 16> peaks;
    peaks.fill (-1.0f);
    p.readAndResetPeaks (peaks.data(), count);
    return peaks;
}
} // namespace

TEST (LevelPeaks, EachChannelRaisesItsOwnSlotOnly)
{
    for (int channels : { 1, 2, 12 })
    {
        SCOPED_TRACE (channels);
        auto p = makePreparedProcessor (48000.0, channels);
        // Only frame 10 is non-zero, at -0.05*(ch+1); the second channel, for example, peaks at
        // 0.1. Positive expected values show that peaks are magnitudes, and slots past the channel
        // count stay 0.
        processBlockOf (*p, channels, 64, [] (int ch, int i) { return i == 10 ? -0.05f * (float) (ch + 1) : 0.0f; });

        const auto peaks = takePeaks (*p);
        for (int slot = 0; slot < 16; ++slot)
            EXPECT_FLOAT_EQ (peaks[(size_t) slot], slot < channels ? 0.05f * (float) (slot + 1) : 0.0f) << "slot " << slot;
    }
}

TEST (LevelPeaks, OnlyRiseBetweenReadsAndIgnoreNaN)
{
    auto p = makePreparedProcessor (48000.0, 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // Channel 0 is 0.5 with a NaN at frame 3, and channel 1 is all NaN; the second block is 0.25
    // everywhere. Expecting 0.5 and 0.25 shows that a NaN neither raises nor spoils a slot, and
    // that a later, quieter block does not lower a peak.
    processBlockOf (*p, 2, 32, [&] (int ch, int i) { return ch == 0 ? (i == 3 ? nan : 0.5f) : nan; });
    processBlockOf (*p, 2, 32, [] (int, int) { return 0.25f; });

    const auto peaks = takePeaks (*p);
    EXPECT_FLOAT_EQ (peaks[0], 0.5f);
    EXPECT_FLOAT_EQ (peaks[1], 0.25f);
}

TEST (LevelPeaks, ReadingResetsExactlyTheSlotsRead)
{
    auto p = makePreparedProcessor (48000.0, 8);
    processBlockOf (*p, 8, 16, [] (int, int) { return 0.75f; });

    // Reading 4 slots resets slots 0..3 only. Slot 4 keeps its -1, the next read sees 0 there and
    // 0.75 in slots 4..7, and a third read finds every slot zero.
    const auto firstFour = takePeaks (*p, 4);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_FLOAT_EQ (firstFour[(size_t) slot], 0.75f);
    EXPECT_FLOAT_EQ (firstFour[4], -1.0f) << "wrote past count";

    const auto all = takePeaks (*p);
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_FLOAT_EQ (all[(size_t) slot], slot < 4 ? 0.0f : 0.75f) << "slot " << slot;

    for (float peak : takePeaks (*p))
        EXPECT_EQ (peak, 0.0f);
}

TEST (LevelPeaks, EmptyBlockRaisesNothing)
{
    auto p = makePreparedProcessor (48000.0, 2);
    // With zero frames the callback is never called, so its 1.0 reaches nothing.
    processBlockOf (*p, 2, 0, [] (int, int) { return 1.0f; });
    EXPECT_EQ (takePeaks (*p)[0], 0.0f);
}

//==============================================================================
TEST (StreamStatus, FreshProcessorIsStoppedWithoutErrorOrListeners)
{
    // Default-constructed and never prepared.
    TonwickProcessor p;
    EXPECT_EQ (p.streamState.load(), (int) StreamState::stopped);
    EXPECT_EQ (p.errorKind.load(), (int) StreamErrorKind::none);
    EXPECT_EQ (p.getStatusText(), "");
    EXPECT_EQ (p.totalListeners.load(), 0);
    EXPECT_FALSE (p.lanDiscoveryUnavailable.load());
}

TEST (StreamStatus, StatusTextFollowsErrorKindAndText)
{
    // none gives empty text whatever the error text says. serverUnreachable always gives its fixed
    // text. With startFailed, empty text gives "Start failed" and text starting with lowercase
    // opus_encoder_create gives the codec hint. Other text is shown as given, including the
    // uppercase form, so the codec match depends on case.
    const struct { StreamErrorKind kind; const char* text; const char* expected; } cases[] = {
        { StreamErrorKind::none, "anything", "" },
        { StreamErrorKind::serverUnreachable, "Relay: refused", "Server unreachable" },
        { StreamErrorKind::serverUnreachable, "", "Server unreachable" },
        { StreamErrorKind::startFailed, "", "Start failed" },
        { StreamErrorKind::startFailed, "opus_encoder_create: invalid argument", "Codec error - try PCM or a different sample rate" },
        { StreamErrorKind::startFailed, "Could not open server port", "Could not open server port" },
        { StreamErrorKind::startFailed, "OPUS_ENCODER_CREATE failed", "OPUS_ENCODER_CREATE failed" },
    };

    for (const auto& c : cases)
    {
        TonwickProcessor p;
        // Set to something other than stopped first, so the check below can show that
        // setStreamError leaves the state alone.
        p.streamState.exchange ((int) StreamState::connecting);
        p.setStreamError ((int) c.kind, c.text);
        EXPECT_EQ (p.getStatusText(), juce::String (c.expected)) << c.text;
        EXPECT_EQ (p.streamState.load(), (int) StreamState::connecting) << "setStreamError changed the state";
    }
}

TEST (StreamStatus, InputLayoutNamesCompareWholeChannelSets)
{
    // 5.1 and 6 discrete channels have the same count but get different names, so naming compares
    // whole sets.
    const struct { juce::AudioChannelSet set; const char* name; } cases[] = {
        { juce::AudioChannelSet::mono(), "Mono" },
        { juce::AudioChannelSet::stereo(), "Stereo" },
        { juce::AudioChannelSet::create5point1(), "5.1" },
        { juce::AudioChannelSet::create7point1(), "7.1" },
        { juce::AudioChannelSet::createLCRS(), "LCRS" },
        { juce::AudioChannelSet::discreteChannels (4), "4 ch" },
        { juce::AudioChannelSet::discreteChannels (6), "6 ch" },
        { juce::AudioChannelSet::discreteChannels (12), "12 ch" },
    };

    for (const auto& c : cases)
    {
        TonwickProcessor p;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.set);
        layout.outputBuses.add (c.set);
        // Input and output get the same set, because layouts whose output set differs from the
        // input set are rejected.
        ASSERT_TRUE (p.setBusesLayout (layout)) << c.name;
        EXPECT_EQ (p.getInputLayoutName(), juce::String (c.name));
    }
}

//==============================================================================
TEST (TrackName, FillsAnEmptyStreamNameButNeverReplacesOne)
{
    TonwickProcessor p;
    const auto track = [&] (const char* name)
    {
        juce::AudioProcessor::TrackProperties properties;
        properties.name = name;
        p.updateTrackProperties (properties);
    };

    track ("Vocals");
    EXPECT_EQ (p.trackName, "Vocals");
    EXPECT_EQ (p.streamName, "Vocals");

    track ("Lead Vocals");
    EXPECT_EQ (p.trackName, "Lead Vocals");
    EXPECT_EQ (p.streamName, "Vocals") << "a non-empty stream name was replaced";

    // An empty track name is ignored and the last known name is kept.
    track ("");
    EXPECT_EQ (p.trackName, "Lead Vocals") << "an unknown name cleared the track name";

    // Once the stream name is empty, even an update with an empty name fills it from the kept
    // track name.
    p.streamName = "";
    track ("");
    EXPECT_EQ (p.streamName, "Lead Vocals");
}

//==============================================================================
TEST (BusLayouts, OneToTwelveInputsWithOutputEqualOrDisabled)
{
    TonwickProcessor p;
    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    const auto discrete = juce::AudioChannelSet::discreteChannels;
    const auto disabled = juce::AudioChannelSet::disabled();

    // 0 and 13 sit just outside the accepted range of 1..12, so both edges are checked, with the
    // output equal to the input and with it disabled.
    for (int n = 0; n <= 13; ++n)
    {
        const bool supported = n >= 1 && n <= 12;
        EXPECT_EQ (p.isBusesLayoutSupported (layout (discrete (n), discrete (n))), supported) << n << " in = out";
        EXPECT_EQ (p.isBusesLayoutSupported (layout (discrete (n), disabled)), supported) << n << " in, out disabled";
    }

    EXPECT_TRUE (p.isBusesLayoutSupported (layout (juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono())));
    // Same channel count but a different set, so it is rejected.
    EXPECT_FALSE (p.isBusesLayoutSupported (layout (juce::AudioChannelSet::create5point1(), discrete (6))))
        << "same count, different set";

    juce::AudioProcessor::BusesLayout noBuses;
    // A layout with no buses at all is rejected.
    EXPECT_FALSE (p.isBusesLayoutSupported (noBuses));
}

TEST (HostAnswers, OneDefaultProgramNoMidiNoTail)
{
    TonwickProcessor p;
    EXPECT_EQ (p.getName(), "Tonwick");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    // Any index, even 3 with only one program, gets the name Default.
    EXPECT_EQ (p.getProgramName (3), "Default");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
}
