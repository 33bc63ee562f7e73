/*
 * Pins the results of the time and number formatters, the estimated mastering metrics and the
 * artwork colours. The formatters run through rows of input and expected text, with NaN, infinity
 * and huge values among the times. The metrics are held to fixed figures and then driven to their
 * limits. The colours are checked for range and then recomputed here from SplitMix64, so a change
 * to a shift, a constant or a palette value that is used shows up as a different number.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "model/artwork_colors.h"
#include "model/display_formatting.h"
#include "model/estimated_master_metrics.h"

namespace zantoro {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DisplayFormattingTest, Duration) {
    // Seconds are cut, not rounded, and minutes are not carried into hours: 3725 is 62 * 60 + 5.
    // The last row shows a cap at 1e12 seconds, as 16666666666 * 60 + 40 is exactly that.
    const std::pair<double, const char*> rows[] = {
        {0, "0:00"},  {-3, "0:00"},    {std::nan(""), "0:00"}, {kInf, "0:00"}, {59.9, "0:59"},
        {61, "1:01"}, {3725, "62:05"}, {0.5, "0:00"},          {600, "10:00"}, {1e300, "16666666666:40"},
    };
    for (const auto& [seconds, text] : rows) EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

TEST(DisplayFormattingTest, Timestamp) {
    // Rounding to milliseconds has to come before the split into fields: 59.9996 becomes 60000 ms
    // and carries to "1:00.000", while 59.9994 stays at 59999 ms. Hours appear only from 3600
    // seconds on.
    const std::pair<double, const char*> rows[] = {
        {0.0005, "0:00.001"},    {61.2345, "1:01.235"},      {3600, "1:00:00.000"}, {0, "0:00.000"},
        {-1, "0:00.000"},        {std::nan(""), "0:00.000"}, {59.9994, "0:59.999"}, {59.9996, "1:00.000"},
        {3725.5, "1:02:05.500"}, {36000, "10:00:00.000"},
    };
    for (const auto& [seconds, text] : rows) EXPECT_EQ(formatTimestamp(seconds), text) << seconds;
    EXPECT_FALSE(formatTimestamp(1e300).empty());
}

TEST(DisplayFormattingTest, SignedNumber) {
    // Trailing zeros go, and a plus sign depends on the value before rounding, so 0.004 gives "+0"
    // but -0.001 gives "0". 0.25 and -1.25 are exact in binary, and these ties go to the even
    // digit: "+0.2" and "-1.2".
    const std::tuple<double, int, const char*> rows[] = {
        {1.5, 2, "+1.5"},      {-2, 2, "-2"},     {0, 2, "0"},         {-0.001, 2, "0"},   {0.004, 2, "+0"},
        {12.345, 2, "+12.35"}, {10, 1, "+10"},    {2.0, 2, "+2"},      {-0.0, 2, "0"},     {100, 2, "+100"},
        {-1.25, 1, "-1.2"},    {0.25, 1, "+0.2"}, {-10.5, 2, "-10.5"}, {1.05, 2, "+1.05"},
    };
    for (const auto& [value, decimals, text] : rows)
        EXPECT_EQ(formatSignedNumber(value, decimals), text) << value;
    // Unlike the signed form, this one keeps trailing zeros and adds no plus sign.
    EXPECT_EQ(formatNumber(1.5, 2), "1.50");
    EXPECT_EQ(formatNumber(-0.25, 1), "-0.2");
}

TEST(EstimatedMasterMetricsTest, DefaultsAndSeeds) {
    const auto metrics = estimatedMasterMetrics(MasteringOptions::defaultOptions(), 0);
    EXPECT_EQ(metrics.originalLufs, -15.5);
    EXPECT_EQ(metrics.masteredLufs, -11.2);
    EXPECT_DOUBLE_EQ(metrics.truePeak, -1.06);
    EXPECT_DOUBLE_EQ(metrics.dynamicRange, 11.39);
    EXPECT_EQ(metrics.stereoImage, 78);
    EXPECT_EQ(metrics.clarityScore, 75);
    EXPECT_DOUBLE_EQ(estimatedMasterMetrics(MasteringOptions::defaultOptions(), 20).originalLufs, -15.65);
    // A seed and its negative must give the same figure.
    EXPECT_DOUBLE_EQ(estimatedMasterMetrics(MasteringOptions::defaultOptions(), -20).originalLufs, -15.65);
    EXPECT_DOUBLE_EQ(estimatedMasterMetrics(MasteringOptions::defaultOptions(), 16).originalLufs, -16.3);
    // The smallest int64_t has no positive counterpart, so simply negating it to get its size
    // would overflow.
    EXPECT_NO_THROW(
        estimatedMasterMetrics(MasteringOptions::defaultOptions(), std::numeric_limits<int64_t>::min()));
}

TEST(EstimatedMasterMetricsTest, VersionsAndLimits) {
    MasteringOptions options;
    options.dynamics = DynamicsStyle::denser;
    EXPECT_DOUBLE_EQ(estimatedMasterMetrics(options, 0).dynamicRange, 11.4 - 0.55 * 2.2 - 1.0);
    // The options object is reused, so earlier settings stay in force until it is reset further
    // down.
    options.loudness = -40;  // pushes the figure below the floor
    EXPECT_EQ(estimatedMasterMetrics(options, 0).dynamicRange, 5.2);
    options.stereoWidth = 500;
    EXPECT_EQ(estimatedMasterMetrics(options, 0).stereoImage, 130);
    options.stereoWidth = -500;
    EXPECT_EQ(estimatedMasterMetrics(options, 0).stereoImage, 40);
    options.stereoWidth = std::nan("");
    options.air = kInf;
    options.harshnessControl = std::nan("");
    const auto odd = estimatedMasterMetrics(options, 0);  // must not fail
    // Each comparison with NaN is false, so a NaN result would fail here instead of slipping
    // through.
    EXPECT_GE(odd.stereoImage, 40);
    EXPECT_LE(odd.clarityScore, 99);
    // Clears the NaN, infinite and extreme values, which would otherwise spoil the exact figures
    // that follow.
    options = MasteringOptions{};
    options.ambienceDepth = 250;
    EXPECT_EQ(estimatedMasterMetrics(options, 0).stereoImage, 79);  // a = 1
    options.truePeakDbTP = -2.0;
    EXPECT_DOUBLE_EQ(estimatedMasterMetrics(options, 0).truePeak, -2.06);
}

TEST(ArtworkColorsTest, DeterministicAndInRange) {
    const Uuid id = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // Both halves are read with the first byte as the most significant, in the order in which the
    // id is written.
    EXPECT_EQ(leadingUInt64(id), 0x0F8FAD5BD9CB469Full);
    EXPECT_EQ(trailingUInt64(id), 0xA16570867728950Eull);
    EXPECT_EQ(byteArray(id)[0], 0x0F);
    EXPECT_EQ(byteArray(id)[15], 0x0E);
    for (int64_t seed :
         {int64_t{0}, int64_t{1}, int64_t{-1}, std::numeric_limits<int64_t>::min(), int64_t{987654321}}) {
        const auto colors = artworkColors(id, seed);
        EXPECT_EQ(colors, artworkColors(id, seed));
        for (const auto& color : colors) {
            EXPECT_GE(color.hue, 0);
            EXPECT_LT(color.hue, 1);
            EXPECT_GE(color.saturation, 0.58);
            EXPECT_LE(color.saturation, 0.92);
            EXPECT_GE(color.brightness, 0.78);
            EXPECT_LE(color.brightness, 0.99);
            EXPECT_EQ(color.opacity, 1);
        }
    }
    // Different seeds reach different palette rows.
    std::set<double> hues;
    // By the formula tested below, the shift added to a row's hue varies by less than 0.001, so
    // one row gives at most two rounded values. More than eight therefore needs at least five
    // rows.
    for (int64_t seed = 0; seed < 64; ++seed) hues.insert(std::round(artworkColors(id, seed)[0].hue * 100));
    EXPECT_GT(hues.size(), 8u);
}

TEST(ArtworkColorsTest, MatchesTheSplitMixDefinition) {
    // Independent recomputation for one id and seed.
    const Uuid id = *Uuid::parse("00000000-0000-0000-0000-000000000000");
    auto mix = [](uint64_t z) {
        // The unsigned products wrap modulo 2^64, which SplitMix64 relies on.
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    const uint64_t g = 0x9E3779B97F4A7C15ull;
    const uint64_t s1 = mix(0 + g);
    const uint64_t s2 = mix((g ^ s1) + g);
    const double palette1[16] = {0.52, 0.62, 0.91, 0.43, 0.10, 0.72, 0.55, 0.84,
                                 0.35, 0.03, 0.48, 0.67, 0.17, 0.57, 0.96, 0.40};
    // The shift leaves 47 bits and the divisor is 2^53 - 1, so the quotient stays below about
    // 1/64. That makes j negative for every s2, between -0.02 and about -0.0194.
    const double j = (static_cast<double>(s2 >> 17) / 9007199254740991.0 - 0.5) * 0.04;
    double hue = palette1[s1 & 15] + j;
    // Brings the hue into [0, 1). trunc keeps the sign, so 1.02 becomes 0.02, while -0.01 stays
    // negative and needs the added 1 to become 0.99.
    hue -= std::trunc(hue);
    if (hue < 0) hue += 1;
    EXPECT_DOUBLE_EQ(artworkColors(id, 0)[0].hue, hue);
    EXPECT_GE(j, -0.0200);
    EXPECT_LE(j, -0.0194);
}

// Pinned to SplitMix64's published output for state 0 (0xE220A8397B1DCDAF, then 0x6E789E6AA1B965F4),
// not to a second copy of the mixer: with seed 0 and the leading half 0, s1 is the first output; the
// trailing half equal to s1 makes s2's input 2G, the second output. Every field is compared exactly.
TEST(ArtworkColorsTest, BitExactForKnownSplitMixOutputs) {
    const Uuid id = *Uuid::parse("00000000-0000-0000-E220-A8397B1DCDAF");
    const uint64_t s1 = 0xE220A8397B1DCDAFull;
    const uint64_t s2 = 0x6E789E6AA1B965F4ull;
    ASSERT_EQ(s1 & 15, 15u);  // palette row 15: 0.40 0.78 0.84 | 0.54 0.76 0.92
    const double d = 9007199254740991.0;
    const double j = (static_cast<double>(s2 >> 17) / d - 0.5) * 0.04;
    const double u = static_cast<double>(s1 >> 41) / d - 0.5;
    const double w = static_cast<double>(s2 >> 31) / d - 0.5;
    const auto colors = artworkColors(id, 0);
    // Exact equality also depends on how the terms are grouped, so a regrouped but mathematically
    // equal formula can fail here.
    EXPECT_EQ(colors[0].hue, 0.40 + j);  // positive, so wrapping changes nothing
    EXPECT_EQ(colors[0].saturation, 0.78 + 0.06 * w);
    EXPECT_EQ(colors[0].brightness, 0.84 + 0.04 * u);
    EXPECT_EQ(colors[1].hue, 0.54 - 0.7 * j);
    EXPECT_EQ(colors[1].saturation, 0.76 + 0.042 * w);
    EXPECT_EQ(colors[1].brightness, 0.92 - 0.02 * u);
    // Plain decimals check the formulas above as well: j is about -0.01973, so 0.40 + j is
    // 0.38027. In the next line u is close to -0.5, which gives 0.92 + 0.01.
    EXPECT_NEAR(colors[0].hue, 0.38026970, 1e-8);
    EXPECT_NEAR(colors[1].brightness, 0.93, 1e-9);
}

}  // namespace
}  // namespace zantoro
