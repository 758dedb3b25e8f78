/*
 * Keeps loudness entries as per-bin counts and energy sums and derives gated readings from them.
 * integratedLoudness gates 10 LU below the mean of all entries. loudnessRange gates 20 LU below
 * that mean and takes the spread between the bins holding the 10th and 95th percentiles. Gates and
 * percentiles resolve to whole bins, not to single entries.
 */
#include "dsp/LoudnessHistogram.h"

#include <algorithm>
#include <cmath>

namespace tonwick
{

double LoudnessHistogram::loudnessOf (double meanSquare) noexcept
{
    return meanSquare > 0.0 ? 10.0 * std::log10 (meanSquare) - 0.691 : noLoudness;
}

int LoudnessHistogram::binOf (double loudness) noexcept
{
    const double position = (loudness - lowestLoudness) / binWidth;

    // Compared in double first: converting an out-of-range value to int is undefined.
    if (! (position > -1.0))
        return -1;
    if (position >= numBins - 1)
        return numBins - 1;
    return static_cast<int> (position);
}

void LoudnessHistogram::add (double meanSquare) noexcept
{
    // A mean square of zero or less maps to noLoudness and so to a negative bin.
    const int bin = binOf (loudnessOf (meanSquare));
    if (bin < 0)
        return;

    counts[(size_t) bin] += 1;
    energies[(size_t) bin] += meanSquare;
}

void LoudnessHistogram::clear() noexcept
{
    counts.fill (0);
    energies.fill (0.0);
}

int LoudnessHistogram::firstBinAbove (double gateLoudness) const noexcept
{
    // A gate below the first bin starts counting at bin 0.
    return std::max (0, binOf (gateLoudness));
}

double LoudnessHistogram::meanLoudness (int totalCount) const noexcept
{
    double energy = 0.0;
    for (int bin = 0; bin < numBins; ++bin)
        energy += energies[(size_t) bin];
    // The energy is summed over every bin, so this mean covers all entries before any gating.
    return loudnessOf (energy / totalCount);
}

double LoudnessHistogram::integratedLoudness() const noexcept
{
    int total = 0;
    for (int count : counts)
        total += count;
    if (total == 0)
        return noLoudness;

    // E.g. entries whose mean is -20 LUFS put the gate at -30 LUFS, and only bins from that gate's
    // bin upward count.
    const int first = firstBinAbove (meanLoudness (total) - 10.0);

    int gatedCount = 0;
    double gatedEnergy = 0.0;
    for (int bin = first; bin < numBins; ++bin)
    {
        gatedCount += counts[(size_t) bin];
        gatedEnergy += energies[(size_t) bin];
    }

    if (gatedCount == 0 || gatedEnergy / gatedCount <= 0.0)
        return noLoudness;
    return loudnessOf (gatedEnergy / gatedCount);
}

double LoudnessHistogram::loudnessRange() const noexcept
{
    int total = 0;
    for (int count : counts)
        total += count;
    if (total < 2)
        return noRange;

    const int first = firstBinAbove (meanLoudness (total) - 20.0);

    int gatedCount = 0;
    for (int bin = first; bin < numBins; ++bin)
        gatedCount += counts[(size_t) bin];
    if (gatedCount < 2)
        return noRange;

    // The marks are truncated: with 20 gated entries lowMark is 2 and highMark 19. The low bin is
    // then the one holding the third entry, and the high bin the one holding the 19th.
    const int lowMark = static_cast<int> (gatedCount * 0.1);
    const int highMark = static_cast<int> (gatedCount * 0.95);

    int lowBin = first;
    int highBin = numBins - 1;
    bool lowFound = false;
    int runningTotal = 0;

    for (int bin = first; bin < numBins; ++bin)
    {
        runningTotal += counts[(size_t) bin];

        if (! lowFound && runningTotal > lowMark)
        {
            lowBin = bin;
            lowFound = true;
        }

        if (runningTotal >= highMark)
        {
            highBin = bin;
            break;
        }
    }

    // Bin centres: bin 470 is centred at -22.95 LUFS.
    const auto centreOf = [] (int bin) { return (bin + 0.5) * binWidth + lowestLoudness; };
    return std::max (0.0, centreOf (highBin) - centreOf (lowBin));
}

} // namespace tonwick
