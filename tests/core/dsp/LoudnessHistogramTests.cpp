// Quantised loudness histogram: bins, the gates on whole bins and the range percentiles.
#include "dsp/LoudnessHistogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

using tonwick::LoudnessHistogram;

namespace
{
double energyOf (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); }

LoudnessHistogram histogramOf (std::initializer_list<double> loudnesses)
{
    LoudnessHistogram histogram;
    for (double lufs : loudnesses)
        histogram.add (energyOf (lufs));
    return histogram;
}

int entries (const LoudnessHistogram& histogram)
{
    int total = 0;
    for (int count : histogram.counts)
        total += count;
    return total;
}
} // namespace

TEST (LoudnessHistogram, BinsAreTenthsOfALoudnessUnitFromMinus70)
{
    struct Case
    {
        double lufs;
        int bin; // -1: dropped
    };

    for (const auto& c : { Case { -200.0, -1 }, Case { -70.15, -1 }, Case { -70.05, 0 }, Case { -69.95, 0 },
                           Case { -69.85, 1 }, Case { -23.05, 469 }, Case { 4.85, 748 }, Case { 4.9, 749 },
                           Case { 20.0, 749 }, Case { 1.0e300, 749 } })
    {
        SCOPED_TRACE (c.lufs);
        EXPECT_EQ (LoudnessHistogram::binOf (c.lufs), c.bin);

        LoudnessHistogram histogram;
        histogram.add (energyOf (c.lufs));
        EXPECT_EQ (entries (histogram), c.bin < 0 ? 0 : 1);
        if (c.bin >= 0)
        {
            EXPECT_EQ (histogram.counts[(size_t) c.bin], 1);
            EXPECT_DOUBLE_EQ (histogram.energies[(size_t) c.bin], energyOf (c.lufs)) << "a bin keeps the energy, not the loudness";
        }
    }
}

TEST (LoudnessHistogram, LoudnessOfAnEnergy)
{
    EXPECT_DOUBLE_EQ (LoudnessHistogram::loudnessOf (1.0), -0.691);
    EXPECT_DOUBLE_EQ (LoudnessHistogram::loudnessOf (0.01), -20.691);
    EXPECT_EQ (LoudnessHistogram::loudnessOf (0.0), LoudnessHistogram::noLoudness);
    EXPECT_EQ (LoudnessHistogram::loudnessOf (-1.0), LoudnessHistogram::noLoudness);
}

TEST (LoudnessHistogram, IntegratedLoudnessGatesOnWholeBins)
{
    // Nine entries at -20 and one quieter one. With it the mean is about -20.414 LUFS, so the
    // exact relative gate would lie near -30.414; the gate starts at the lower edge of that
    // bin (-30.5) instead.
    const auto inGateBin = histogramOf ({ -20, -20, -20, -20, -20, -20, -20, -20, -20, -30.45 });
    const double meanOfAll = LoudnessHistogram::loudnessOf ((9.0 * energyOf (-20.0) + energyOf (-30.45)) / 10.0);
    ASSERT_GT (-30.45, -30.5);
    ASSERT_LT (-30.45, meanOfAll - 10.0) << "the quiet entry must lie below the exact gate";
    EXPECT_NEAR (inGateBin.integratedLoudness(), meanOfAll, 1.0e-12) << "an entry in the gate's own bin counts";

    const auto belowGateBin = histogramOf ({ -20, -20, -20, -20, -20, -20, -20, -20, -20, -30.55 });
    EXPECT_NEAR (belowGateBin.integratedLoudness(), -20.0, 1.0e-12);

    EXPECT_EQ (LoudnessHistogram().integratedLoudness(), LoudnessHistogram::noLoudness);
    EXPECT_NEAR (histogramOf ({ -70.05 }).integratedLoudness(), -70.05, 1.0e-12);
}

TEST (LoudnessHistogram, RangeIsTheDistanceBetweenThe10thAnd95thPercentileBins)
{
    // Twenty entries one LU apart at bin centres, -29.95 (bin 400) to -10.95 (bin 590); the
    // relative gate (20 LU under their mean of about -17) drops none. lowMark = 2 and
    // highMark = 19: the low bin holds the 3rd entry (-27.95), the high bin the 19th (-11.95).
    LoudnessHistogram histogram;
    for (int i = 0; i < 20; ++i)
        histogram.add (energyOf (-29.95 + i));
    EXPECT_NEAR (histogram.loudnessRange(), 16.0, 1.0e-9);

    // Entries in one bin have no range. With two entries both marks land on the first one;
    // with three, the high mark (2) lands on the second.
    EXPECT_EQ (histogramOf ({ -23.01, -23.02, -23.03 }).loudnessRange(), 0.0);
    EXPECT_EQ (histogramOf ({ -23.05, -22.95 }).loudnessRange(), 0.0);
    EXPECT_NEAR (histogramOf ({ -23.05, -22.95, -15.0 }).loudnessRange(), 0.1, 1.0e-9);
}

TEST (LoudnessHistogram, RangeNeedsTwoEntriesAboveItsGate)
{
    EXPECT_EQ (LoudnessHistogram().loudnessRange(), LoudnessHistogram::noRange);
    EXPECT_EQ (histogramOf ({ -23.0 }).loudnessRange(), LoudnessHistogram::noRange);
    // Two entries, but the quiet one lies more than 20 LU under the mean.
    EXPECT_EQ (histogramOf ({ 0.0, -60.0 }).loudnessRange(), LoudnessHistogram::noRange);
}

TEST (LoudnessHistogram, ClearEmptiesEveryBin)
{
    auto histogram = histogramOf ({ -10.0, -20.0, -69.99, 30.0 });
    histogram.clear();
    EXPECT_EQ (entries (histogram), 0);
    for (double energy : histogram.energies)
        EXPECT_EQ (energy, 0.0);
}
