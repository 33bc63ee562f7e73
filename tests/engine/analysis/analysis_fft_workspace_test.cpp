/*
 * Checks the power spectra that an FFT workspace computes from its own 4096-sample buffers. Each
 * test writes a cosine into a buffer it gets from the workspace, then asks for the power to be
 * added to a caller's accumulator or summed over listed bins. The cosine's power is known in
 * closed form, so no stored reference data is needed.
 */
#include "engine/analysis/analysis_fft_workspace.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace zantoro {
namespace {

// A unit cosine at bin 100 (no window): all power in bins 100 and 3996, (4096 / 2)^2 each.
void fillCosine(std::span<float> buffer, int bin) {
    // A whole bin number gives whole periods in 4096 samples, so nothing leaks into neighbouring
    // bins even without a window.
    for (size_t j = 0; j < buffer.size(); ++j)
        buffer[j] =
            static_cast<float>(std::cos(2.0 * std::numbers::pi * bin * static_cast<double>(j) / 4096.0));
}

TEST(AnalysisFftWorkspace, AccumulatesOnlyTheBinsBothHave) {
    auto workspace = AnalysisFftWorkspace::create();
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->real().size(), 4096u);
    EXPECT_EQ(workspace->side().size(), 4096u);
    fillCosine(workspace->real(), 100);
    const double expected = 2048.0 * 2048.0;

    std::vector<double> empty;
    workspace->accumulatePowerSpectrum(empty);
    EXPECT_TRUE(empty.empty());

    // With 101 entries the last index is the tone's own bin, and the fill of 1.0 shows that power
    // is added, not assigned.
    std::vector<double> shortAccumulator(101, 1.0);
    workspace->accumulatePowerSpectrum(shortAccumulator);
    EXPECT_NEAR(shortAccumulator[100], 1.0 + expected, expected * 1e-4);
    EXPECT_NEAR(shortAccumulator[50], 1.0, 1e-3);

    // Longer than 2049 bins: the bins beyond the spectrum stay as they were; sums add up over calls.
    std::vector<double> longAccumulator(3000, -1.0);
    workspace->accumulatePowerSpectrum(longAccumulator);
    // The buffer is not refilled, so a second equal share arrives only if the first call left the
    // samples intact.
    workspace->accumulatePowerSpectrum(longAccumulator);
    EXPECT_NEAR(longAccumulator[100], -1.0 + 2 * expected, expected * 1e-4);
    for (size_t k = 2049; k < longAccumulator.size(); ++k) ASSERT_EQ(longAccumulator[k], -1.0) << k;
    EXPECT_EQ(workspace->power().size(), 2049u);
}

TEST(AnalysisFftWorkspace, PowerSumOfTheListedBinsSkipsThoseOutsideTheSpectrum) {
    auto workspace = AnalysisFftWorkspace::create();
    ASSERT_TRUE(workspace);
    fillCosine(workspace->real(), 100);
    fillCosine(workspace->side(), 200);
    const double expected = 2048.0 * 2048.0;
    const struct {
        const char* name;
        std::vector<int> bins;
        double real;
        double side;
    } cases[] = {
        {"no bins", {}, 0, 0},
        {"the cosine's bin", {100}, expected, 0},
        {"both bins", {100, 200}, expected, expected},
        {"indices beyond 2048 (the mirror) are skipped", {3996, 2049, 100000, -1}, 0, 0},
    };
    // Both buffers are read in turn, so summing one must not disturb the other.
    for (const auto& c : cases) {
        EXPECT_NEAR(workspace->powerSum(workspace->real(), c.bins), c.real, expected * 1e-4) << c.name;
        EXPECT_NEAR(workspace->powerSum(workspace->side(), c.bins), c.side, expected * 1e-4) << c.name;
    }
}

}  // namespace
}  // namespace zantoro
