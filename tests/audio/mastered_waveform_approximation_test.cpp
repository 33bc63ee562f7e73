/*
 * Pins down approximateMasteredWaveform, which predicts the peak curve, RMS curve and loudness of
 * a mastered song from curves already measured. The expected values restate its steps: a gain from
 * the difference between new and reference options, or from source loudness to target when there
 * is no reference; a bend towards more or less density; then limits on the peaks, and on RMS,
 * whose cap depends on the finished peak.
 */
#include "audio/mastered_waveform_approximation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace zantoro {
namespace {

double dbToGain(double db) {
    return std::pow(10.0, db / 20.0);
}
// The ceiling sits 0.06 dB below the true-peak option; here that is about 0.885 as a linear peak.
const double kCeilingAt1dBTP = dbToGain(-1.06);

TEST(MasteredWaveformApproximation, EmptyPeakCurveGivesNothing) {
    EXPECT_FALSE(
        approximateMasteredWaveform({}, {0.5, 0.5}, MasteringOptions{}, std::nullopt, std::nullopt, -14));
}

TEST(MasteredWaveformApproximation, EqualOptionsOnlyClamp) {
    MasteringOptions options;
    options.masteringStrength = 20;
    const auto result = approximateMasteredWaveform({0.0, 0.001, 0.5, 0.99}, {0.0, 0.5, 0.3, 0.95}, options,
                                                    options, std::nullopt, -9);
    ASSERT_TRUE(result);
    EXPECT_THAT(result->values,
                ::testing::ElementsAre(0.006, 0.006, 0.5, ::testing::DoubleEq(kCeilingAt1dBTP)));
    // RMS: at least 0.004, at most 0.92 x the new peak at the same index.
    EXPECT_DOUBLE_EQ(result->rmsValues[0], 0.004);
    // 0.5 came in, but the peak at this index ends at 0.006, so RMS is cut to 0.00552, still above
    // its own floor.
    EXPECT_DOUBLE_EQ(result->rmsValues[1], 0.92 * 0.006);
    EXPECT_DOUBLE_EQ(result->rmsValues[2], 0.3);
    EXPECT_DOUBLE_EQ(result->rmsValues[3], 0.92 * kCeilingAt1dBTP);
    EXPECT_DOUBLE_EQ(result->loudness, -9);  // the curves' own loudness plus G = 0
}

TEST(MasteredWaveformApproximation, LoudnessDifferenceFromTheSource) {
    // No reference: -20 LUFS source to the default target of -11.2 LUFS is 8.8 dB.
    const auto result = approximateMasteredWaveform({0.1}, {0.05}, MasteringOptions::defaultOptions(),
                                                    std::nullopt, std::nullopt, -20);
    ASSERT_TRUE(result);
    EXPECT_NEAR(result->loudness, -11.2, 1e-5);
    EXPECT_NEAR(result->values[0], 0.1 * dbToGain(8.8), 1e-6);
    EXPECT_NEAR(result->rmsValues[0], 0.05 * dbToGain(8.8), 1e-6);
    const auto given =
        approximateMasteredWaveform({0.1}, {}, MasteringOptions::defaultOptions(), std::nullopt, -11.2, -20);
    // A loudness handed in is returned untouched, hence the exact comparison.
    EXPECT_EQ(given->loudness, -11.2);
}

TEST(MasteredWaveformApproximation, GainAbove12dBIsAppliedAs12ButReportedInFull) {
    const auto result = approximateMasteredWaveform({0.01}, {0.005}, MasteringOptions::defaultOptions(),
                                                    std::nullopt, std::nullopt, -40);
    ASSERT_TRUE(result);
    // 12 dB is a factor of 3.98, so 0.01 becomes 0.0398; the full 28.8 dB would give 0.275.
    EXPECT_NEAR(result->values[0], 0.01 * dbToGain(12), 1e-6);
    EXPECT_NEAR(result->loudness, -11.2, 1e-5);  // -40 + 28.8
}

TEST(MasteredWaveformApproximation, StrengthAddsGainAndDensityOrOpenness) {
    const MasteringOptions base = MasteringOptions::defaultOptions();
    MasteringOptions stronger = base;
    stronger.masteringStrength = base.masteringStrength + 10;
    const auto up = approximateMasteredWaveform({0.1, 0.8}, {0.05}, stronger, base, std::nullopt, -11.2);
    const double g = dbToGain(0.35);
    // Ten points of strength give 0.35 dB and close 6% of the distance left to full scale: 0.1
    // becomes 0.1041, then 0.1579. For 0.8 that distance is short, so it ends at 0.843, a ratio of
    // 1.05 against 1.58.
    EXPECT_NEAR(up->values[0], 0.1 * g + (1 - 0.1 * g) * 0.06, 1e-6);
    EXPECT_NEAR(up->values[1], std::min(0.8 * g + (1 - 0.8 * g) * 0.06, kCeilingAt1dBTP), 1e-6);
    EXPECT_GT(up->values[0] / 0.1, up->values[1] / 0.8);  // quiet peaks lifted more
    EXPECT_NEAR(up->rmsValues[0], 0.05 * g * 1.06, 1e-6);
    EXPECT_NEAR(up->loudness, base.loudness + 0.35, 1e-5);

    MasteringOptions weaker = base;
    weaker.masteringStrength = base.masteringStrength - 10;
    const auto down = approximateMasteredWaveform({0.5}, {0.2}, weaker, base, std::nullopt, -11.2);
    const double gDown = dbToGain(-0.35);
    // An exponent below 1 raises a value under 1: 0.480 becomes 0.495, while RMS is multiplied by
    // 0.96 and falls, so the gap between the two widens.
    EXPECT_NEAR(down->values[0], std::pow(0.5 * gDown, 0.96), 1e-6);
    EXPECT_NEAR(down->rmsValues[0], 0.2 * gDown * 0.96, 1e-6);
}

TEST(MasteredWaveformApproximation, DynamicsStepsAndTheCeiling) {
    const MasteringOptions base = MasteringOptions::defaultOptions();  // moreDynamic
    MasteringOptions denser = base;
    denser.dynamics = DynamicsStyle::denser;
    denser.truePeakDbTP = 0;
    const auto result =
        approximateMasteredWaveform({0.2, 0.999}, {0.1, 0.1}, denser, base, std::nullopt, -11.2);
    const double g = dbToGain(0.3);
    // The true-peak change adds no gain, it just moves the ceiling. 0.2 becomes 0.2070 with 0.3
    // dB, then 0.2665 after closing 7.5% of the remaining distance.
    EXPECT_NEAR(result->values[0], 0.2 * g + (1 - 0.2 * g) * 0.075, 1e-6);
    // After the gain this peak is past 1, so the limit decides, and it comes from the new options,
    // not the reference.
    EXPECT_NEAR(result->values[1], dbToGain(-0.06), 1e-9);  // ceiling for 0 dBTP
}

TEST(MasteredWaveformApproximation, RmsCurveOfAnotherLengthAndBadValues) {
    const MasteringOptions options = MasteringOptions::defaultOptions();
    const auto longer =
        approximateMasteredWaveform({0.5, 0.1}, {0.3, 0.3, 0.3, 0.3}, options, options, std::nullopt, -11.2);
    ASSERT_EQ(longer->rmsValues.size(), 4u);
    EXPECT_DOUBLE_EQ(longer->rmsValues[0], 0.3);
    EXPECT_DOUBLE_EQ(longer->rmsValues[1], 0.92 * 0.1);
    EXPECT_DOUBLE_EQ(longer->rmsValues[3], 0.92 * 0.1);  // past the end: the last peak caps it
    const auto shorter =
        approximateMasteredWaveform({0.5, 0.1, 0.2}, {0.3}, options, options, std::nullopt, -11.2);
    EXPECT_EQ(shorter->rmsValues.size(), 1u);
    EXPECT_EQ(shorter->values.size(), 3u);
    // Negative and NaN inputs have to land on the floors, so a NaN may not slip through the
    // comparisons of a clamp.
    const auto bad = approximateMasteredWaveform({-0.5, std::nan("")}, {std::nan(""), -1}, options, options,
                                                 std::nullopt, -11.2);
    EXPECT_THAT(bad->values, ::testing::ElementsAre(0.006, 0.006));
    EXPECT_THAT(bad->rmsValues, ::testing::ElementsAre(0.004, 0.004));
}

// Strength is the sole difference between the two option sets, and a NaN there has to count as no
// change, leaving 0.5 and 0.2 as they were.
TEST(MasteredWaveformApproximation, NaNOptionsBendNothing) {
    MasteringOptions broken = MasteringOptions::defaultOptions();
    broken.masteringStrength = std::nan("");
    const auto result = approximateMasteredWaveform({0.5}, {0.2}, broken, MasteringOptions::defaultOptions(),
                                                    std::nullopt, -11.2);
    ASSERT_TRUE(result);
    EXPECT_DOUBLE_EQ(result->values[0], 0.5);
    EXPECT_DOUBLE_EQ(result->rmsValues[0], 0.2);
    EXPECT_TRUE(std::isfinite(result->loudness));
}

}  // namespace
}  // namespace zantoro
