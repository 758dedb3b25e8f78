#pragma once

#include <array>

namespace tonwick
{

/** Loudness values quantised to 0.1 LU bins from -70 LUFS upward (750 bins, the last one
    open-ended), each bin holding a count and the summed energy of its entries. Gated
    loudness readings are computed from these bins alone. */
class LoudnessHistogram
{
public:
    static constexpr int numBins = 750;
    static constexpr double binWidth = 0.1;
    static constexpr double lowestLoudness = -70.0;

    /** Loudness reported when there is nothing to measure. */
    static constexpr double noLoudness = -200.0;
    /** Loudness range reported when there is nothing to measure. */
    static constexpr double noRange = -1.0;

    /** 10 log10(meanSquare) - 0.691 LUFS, or noLoudness when meanSquare is not positive. */
    static double loudnessOf (double meanSquare) noexcept;

    /** The bin of a loudness: (loudness + 70) / 0.1 truncated toward zero, at most 749;
        negative when the loudness lies below the first bin. */
    static int binOf (double loudness) noexcept;

    /** Enters a mean square: adds 1 to its bin's count and the mean square to its energy.
        A value whose bin is negative is dropped. */
    void add (double meanSquare) noexcept;

    void clear() noexcept;

    /** Energy mean of the bins from the relative gate (10 LU below the mean of all entries,
        rounded down to a whole bin) upward; noLoudness when there is none. */
    double integratedLoudness() const noexcept;

    /** Distance between the centres of the bins holding the 10th and 95th percentile of the
        entries at or above the relative gate (20 LU below their mean); noRange for fewer
        than two entries. */
    double loudnessRange() const noexcept;

    std::array<int, numBins> counts {};
    std::array<double, numBins> energies {};

private:
    int firstBinAbove (double gateLoudness) const noexcept;
    double meanLoudness (int totalCount) const noexcept;
};

} // namespace tonwick
