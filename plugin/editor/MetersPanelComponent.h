#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The strip of level meters at the editor's right edge: one bar per input channel on a
    -60..0 dBFS scale, with a peak-hold line and the channel's name under each bar. The
    editor's timer feeds it the peaks of each period; everything runs on the message thread. */
class MetersPanelComponent : public juce::Component
{
public:
    static constexpr int maxChannels = 12;

    /** One channel's levels, as fractions of the scale (0 = -60 dBFS or below, 1 = 0 dBFS). */
    struct ChannelMeter
    {
        float displayed = 0.0f;   // the smoothed level drawn as the bar
        float target = 0.0f;      // the level of the latest peak
        float peakHold = 0.0f;    // the peak-hold line
        int holdTicks = 0;        // ticks left before the line starts to fall
    };

    /** Where paint puts the title, the bars and the labels inside the given bounds. */
    struct Layout
    {
        float barTop = 0.0f;
        float barHeight = 0.0f;
        float barBottom = 0.0f;
        float labelTop = 0.0f;
        float barWidth = 0.0f;
        float firstBarX = 0.0f;   // bars follow every barWidth + barGap pixels
        float totalWidth = 0.0f;  // from the first bar's left to the last bar's right edge
    };

    static constexpr float barGap = 8.0f;
    static constexpr float scaleWidth = 26.0f;

    ~MetersPanelComponent() override;

    void paint (juce::Graphics& g) override;

    /** One timer tick: shows `channelCount` channels (clamped to 1..12), takes the linear
        sample peaks of the period as targets and moves the bars and peak lines. */
    void update (int channelCount, const float* peaks);

    /** Channels shown, clamped to 1..12. */
    void setNumChannels (int channelCount);
    int getNumChannels() const { return numChannels; }
    const ChannelMeter& getMeter (int channel) const { return meters[(size_t) channel]; }

    /** The level of a linear sample peak on the meter's scale. */
    static float levelOfPeak (float peak);

    static Layout layoutFor (juce::Rectangle<float> bounds, int channels);

    /** The label under a channel's bar, by index: L, R, C, LFE, Ls, Rs, ... */
    static juce::String channelLabel (int channel);

private:
    int numChannels = 2;
    std::array<ChannelMeter, maxChannels> meters {};
};
