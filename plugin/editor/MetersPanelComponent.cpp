/*
 * Turns each period's linear sample peaks into smoothed bar levels on a -60..0 dBFS scale and
 * paints them as meter bars. update runs once per timer tick. It converts each peak with
 * levelOfPeak, eases the displayed level toward it, and moves a peak-hold line that waits and then
 * falls. paint reads the same meters array and numChannels. It places the title, scale marks, bars
 * and labels through layoutFor and draws each bar clipped from one gradient that spans the whole
 * slot.
 */
#include "MetersPanelComponent.h"

#include "Palette.h"

#include <algorithm>
#include <cmath>

namespace
{
// Each tick closes a quarter of the gap to the target. A jump from 0 to a target of 1 shows 0.25,
// then 0.4375, then about 0.578.
constexpr float smoothing = 0.25f;
// Number of ticks the peak-hold line stays put after the bar last reached it.
constexpr int holdTicksAfterPeak = 60;
// Fall per tick as a fraction of the scale: 0.008 x 60 dB = 0.48 dB. A fall from the top to the
// floor takes 125 ticks.
constexpr float peakFallPerTick = 0.008f;
// Scale marks in dBFS; paint places each one at (mark + 60) / 60 of the bar height.
constexpr int scaleMarks[] = { 0, -6, -12, -18, -24, -36, -48, -60 };
} // namespace

MetersPanelComponent::~MetersPanelComponent() = default;

float MetersPanelComponent::levelOfPeak (float peak)
{
    // Written as a negated comparison so that zero, negative values and NaN all give 0, none of
    // which log10 could turn into a usable level.
    if (! (peak > 0.0f))
        return 0.0f;

    // A peak of 0.5 is -6.02 dB, which gives (60 - 6.02) / 60, about 0.90. A peak of 0.001 is -60
    // dB, which gives 0. Peaks above 1 clamp to 1.
    const float x = (20.0f * std::log10 (peak) + 60.0f) / 60.0f;
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

void MetersPanelComponent::setNumChannels (int channelCount)
{
    // Keeps every loop over meters inside the 12-element array; zero or negative counts show one
    // channel.
    numChannels = std::clamp (channelCount, 1, maxChannels);
}

void MetersPanelComponent::update (int channelCount, const float* peaks)
{
    // peaks must hold at least numChannels values after this clamp, since each one up to that
    // count is read.
    setNumChannels (channelCount);

    for (int i = 0; i < numChannels; ++i)
    {
        auto& meter = meters[(size_t) i];
        meter.target = levelOfPeak (peaks[i]);
        // Exponential easing toward the target at the smoothing rate.
        meter.displayed += (meter.target - meter.displayed) * smoothing;

        // At or above the line, the line rides with the bar and the hold countdown restarts.
        if (meter.displayed >= meter.peakHold)
        {
            meter.peakHold = meter.displayed;
            meter.holdTicks = holdTicksAfterPeak;
        }
        else if (meter.holdTicks > 0)
        {
            --meter.holdTicks;
        }
        else
        {
            // The line falls by peakFallPerTick but never below the bar itself.
            meter.peakHold = std::max (meter.peakHold - peakFallPerTick, meter.displayed);
        }
    }
}

MetersPanelComponent::Layout MetersPanelComponent::layoutFor (juce::Rectangle<float> bounds, int channels)
{
    Layout layout;
    // The title takes the top 20 pixels, or the whole height if it is shorter. The labels take 20
    // of what is left and the bars get the rest. At 356 high: the bars start 20 down, rest = 336,
    // the bars are 316 tall, and the labels start where the bars end.
    const float titleHeight = std::min (bounds.getHeight(), 20.0f);
    const float rest = bounds.getHeight() - titleHeight;
    const float labelHeight = std::min (rest, 20.0f);

    layout.barTop = bounds.getY() + titleHeight;
    layout.barHeight = rest - labelHeight;
    layout.barBottom = layout.barTop + layout.barHeight;
    layout.labelTop = layout.barTop + rest - labelHeight;

    // Worked example at width 120 with 2 channels: available = 94 and gaps = 8, so (94 - 8) / 2 =
    // 43, clamped to 30. The total is 68, and the first bar starts at (94 - 68) / 2 + 26 = 39 from
    // the left edge.
    const float available = bounds.getWidth() - scaleWidth;
    const float gaps = (float) (channels - 1) * barGap;
    // Bars are never narrower than 18 or wider than 30 pixels; the centring uses the clamped
    // total.
    layout.barWidth = std::clamp ((available - gaps) / (float) channels, 18.0f, 30.0f);
    layout.totalWidth = layout.barWidth * (float) channels + gaps;
    layout.firstBarX = (available - layout.totalWidth) / 2.0f + bounds.getX() + scaleWidth;
    return layout;
}

juce::String MetersPanelComponent::channelLabel (int channel)
{
    static const char* const names[] = { "L", "R", "C", "LFE", "Ls", "Rs", "Lss", "Rss", "Ltf", "Rtf", "Ltr", "Rtr" };
    // Indices outside 0..11 get an empty label.
    return channel >= 0 && channel < maxChannels ? names[channel] : "";
}

void MetersPanelComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth();

    g.setFont (juce::Font (8.0f, juce::Font::bold));
    g.setColour (paletteMutedAlt);
    // The title is centred over the bar area only, right of the scale column, in the same 20-pixel
    // band that layoutFor reserves.
    g.drawText ("LEVEL", juce::Rectangle<float> (x + scaleWidth, y, std::max (w - scaleWidth, 0.0f), std::min (bounds.getHeight(), 20.0f)),
                juce::Justification::centred, false);

    const auto layout = layoutFor (bounds, numChannels);
    const float top = layout.barTop, height = layout.barHeight, bottom = layout.barBottom;
    // One gradient spans the whole slot, so each height keeps its colour and a bar shows only the
    // part below its level.
    const auto fill = meterGradient (top, bottom);

    g.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 8.0f, juce::Font::plain));
    for (int mark : scaleMarks)
    {
        // Mark -6 sits 54/60 of the height above the bottom; 0 is at the top and -60 at the
        // bottom.
        const float markY = bottom - height * (float) (mark + 60) / 60.0f;
        g.setColour (paletteBorder.withAlpha (0.4f));
        g.fillRect (layout.firstBarX, markY, layout.totalWidth, 0.5f);
        g.setColour (paletteMutedAlt.withAlpha (0.7f));
        g.drawText (juce::String (mark), juce::Rectangle<float> (x, markY - 5.0f, 22.0f, 10.0f),
                    juce::Justification::centredRight, false);
    }

    const auto labelFont = juce::Font (juce::Font::getDefaultMonospacedFontName(), 9.0f, juce::Font::bold);
    for (int i = 0; i < numChannels; ++i)
    {
        const auto& meter = meters[(size_t) i];
        const float barX = layout.firstBarX + (float) i * (layout.barWidth + barGap);
        const float barWidth = layout.barWidth;
        const juce::Rectangle<float> slot (barX, top, barWidth, height);

        g.setColour (meterSlotColour);
        g.fillRoundedRectangle (slot, 4.0f);
        g.setColour (paletteBorder);
        g.drawRoundedRectangle (slot, 4.0f, 1.0f);

        // Bars below a thousandth of the scale are skipped rather than drawn as slivers.
        if (meter.displayed > 0.001f)
        {
            const float fillHeight = meter.displayed * height;
            const juce::Rectangle<float> bar (barX + 1.0f, bottom - fillHeight, barWidth - 2.0f, fillHeight - 1.0f);
            juce::Path barShape;
            barShape.addRoundedRectangle (bar, 3.0f);

            {
                // The gradient fills the whole slot but is clipped to the bar's rounded shape; the
                // saved state restores the clip at the end of the block.
                const juce::Graphics::ScopedSaveState clip (g);
                g.reduceClipRegion (barShape);
                g.setGradientFill (fill);
                g.fillRect (slot);
            }
            {
                // The sheen gets its own saved state, so the second clip does not stack on a
                // region left over from the first pass.
                const juce::Graphics::ScopedSaveState clip (g);
                g.reduceClipRegion (barShape);
                g.setGradientFill (meterGlassGradient (barX, barX + barWidth));
                g.fillRect (bar);
            }
        }

        if (meter.peakHold > 0.01f)
        {
            g.setColour (paletteText.withAlpha (0.8f));
            // A 2-pixel line centred on the hold height, inset 1 pixel on each side.
            g.fillRect (barX + 1.0f, bottom - meter.peakHold * height - 1.0f, barWidth - 2.0f, 2.0f);
        }

        g.setColour (paletteMuted);
        g.setFont (labelFont);
        g.drawText (channelLabel (i), juce::Rectangle<float> (barX, layout.labelTop, barWidth, 20.0f),
                    juce::Justification::centredTop, false);
    }
}
