// The level meters' ballistics, tick by tick, as the editor's timer drives them.
#include "MetersPanelComponent.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
/** Feeds one period's peak to channel 0 of a one-channel panel. */
void tick (MetersPanelComponent& panel, float peak)
{
    std::array<float, 16> peaks {};
    peaks[0] = peak;
    panel.update (1, peaks.data());
}
} // namespace

TEST (MeterBallistics, PeaksBecomeTargetsOnTheDecibelScale)
{
    const struct { float peak, target; } cases[] = {
        { 1.0f, 1.0f },          // 0 dBFS, the top
        { 4.0f, 1.0f },          // above full scale: still the top
        { 0.5f, 0.899657f },     // -6.02 dBFS
        { 0.001f, 0.0f },        // -60 dBFS, the bottom
        { 0.0001f, 0.0f },       // below the scale
        { 0.0f, 0.0f },          // silence
        { -1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        MetersPanelComponent panel;
        tick (panel, c.peak);
        EXPECT_NEAR (panel.getMeter (0).target, c.target, 1.0e-5f) << c.peak;
        EXPECT_NEAR (MetersPanelComponent::levelOfPeak (c.peak), c.target, 1.0e-5f) << c.peak;
    }
}

TEST (MeterBallistics, TheBarMovesAQuarterOfTheWayEachTickUpAndDown)
{
    MetersPanelComponent panel;
    const float expectedRise[] = { 0.25f, 0.4375f, 0.578125f, 0.68359375f };
    for (float expected : expectedRise)
    {
        tick (panel, 1.0f);
        EXPECT_FLOAT_EQ (panel.getMeter (0).displayed, expected);
    }

    float level = panel.getMeter (0).displayed;
    for (int i = 0; i < 3; ++i)
    {
        tick (panel, 0.0f);
        level *= 0.75f;
        EXPECT_FLOAT_EQ (panel.getMeter (0).displayed, level);
    }
}

TEST (MeterBallistics, PeakLineHoldsSixtyTicksThenFallsNeverBelowTheBar)
{
    MetersPanelComponent panel;
    for (int i = 0; i < 40; ++i)
        tick (panel, 1.0f);
    const float peak = panel.getMeter (0).peakHold;
    EXPECT_EQ (panel.getMeter (0).holdTicks, 60);

    // Falling bar: the line stays put while the hold counts down from 60 to 0.
    for (int i = 1; i <= 60; ++i)
    {
        tick (panel, 0.0f);
        EXPECT_FLOAT_EQ (panel.getMeter (0).peakHold, peak) << "tick " << i;
        EXPECT_EQ (panel.getMeter (0).holdTicks, 60 - i);
    }

    // Then 0.008 per tick, but never below the bar (which sinks a quarter per tick).
    float line = peak;
    for (int i = 1; i <= 200; ++i)
    {
        tick (panel, 0.0f);
        const auto& meter = panel.getMeter (0);
        line = std::max (line - 0.008f, meter.displayed);
        EXPECT_FLOAT_EQ (meter.peakHold, line) << "tick " << i;
        EXPECT_GE (meter.peakHold, meter.displayed);
    }
}

TEST (MeterBallistics, ABarThatReachesTheLineRestartsTheHold)
{
    MetersPanelComponent panel;
    for (int i = 0; i < 20; ++i)
        tick (panel, 0.5f);
    for (int i = 0; i < 70; ++i)
        tick (panel, 0.0f);
    ASSERT_LT (panel.getMeter (0).peakHold, 0.89f);

    // The rising bar (0.25, 0.44, 0.58, 0.68, 0.76, 0.82) meets the falling line on the sixth tick.
    for (int i = 0; i < 5; ++i)
    {
        tick (panel, 1.0f);
        EXPECT_LT (panel.getMeter (0).displayed, panel.getMeter (0).peakHold);
    }
    tick (panel, 1.0f);
    EXPECT_FLOAT_EQ (panel.getMeter (0).peakHold, panel.getMeter (0).displayed);
    EXPECT_EQ (panel.getMeter (0).holdTicks, 60);
}

TEST (MeterBallistics, ChannelCountIsClampedAndHiddenMetersKeepTheirValues)
{
    MetersPanelComponent panel;
    EXPECT_EQ (panel.getNumChannels(), 2);

    std::array<float, 16> peaks {};
    peaks.fill (1.0f);
    panel.update (12, peaks.data());
    EXPECT_EQ (panel.getNumChannels(), 12);
    EXPECT_FLOAT_EQ (panel.getMeter (11).displayed, 0.25f);

    const struct { int requested, shown; } counts[] = { { 0, 1 }, { -3, 1 }, { 13, 12 }, { 16, 12 }, { 6, 6 } };
    for (const auto& c : counts)
    {
        panel.update (c.requested, peaks.data());
        EXPECT_EQ (panel.getNumChannels(), c.shown) << c.requested;
    }

    // Channel 11 was last updated while 12 were shown; it keeps its level while hidden.
    EXPECT_GT (panel.getMeter (11).displayed, 0.4f);
    EXPECT_LT (panel.getMeter (11).displayed, panel.getMeter (0).displayed);
}

TEST (MeterBallistics, LabelsGoByChannelIndex)
{
    const char* expected[] = { "L", "R", "C", "LFE", "Ls", "Rs", "Lss", "Rss", "Ltf", "Rtf", "Ltr", "Rtr" };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (MetersPanelComponent::channelLabel (i), expected[i]);
}
