#include "engine/adaptive_peak_clipper.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zantoro {
namespace {

AdaptivePeakClipperInputs loudInputs() {
    AdaptivePeakClipperInputs in;
    in.loudness = -8.2;  // 3 LU above the default
    in.defaultLoudness = -11.2;
    in.masteringStrength = 0;
    in.defaultStrength = 0;
    in.dynamicsIndex = 0;
    in.defaultDynamicsIndex = 0;
    in.overshootDb = 2.0;
    in.crestDb = 13.0;
    return in;
}

TEST(AdaptivePeakClipper, InactiveCases) {
    AdaptivePeakClipperInputs in = loudInputs();
    in.loudness = in.defaultLoudness;  // default target: never
    EXPECT_FALSE(decideAdaptivePeakClipper(in).isActive());
    in = loudInputs();
    in.overshootDb = 0.54;
    EXPECT_FALSE(decideAdaptivePeakClipper(in).isActive());
    in = loudInputs();
    in.loudness = in.defaultLoudness + 1.14;
    EXPECT_FALSE(decideAdaptivePeakClipper(in).isActive());
    for (bool clipped : {true, false}) {
        in = loudInputs();
        in.clipped = clipped;
        in.smashed = !clipped;
        EXPECT_EQ(decideAdaptivePeakClipper(in), AdaptivePeakClipper{});
    }
    in = loudInputs();
    in.overshootDb = std::nan("");
    EXPECT_FALSE(decideAdaptivePeakClipper(in).isActive());
}

TEST(AdaptivePeakClipper, ActiveRecord) {
    const AdaptivePeakClipperInputs in = loudInputs();
    const AdaptivePeakClipper c = decideAdaptivePeakClipper(in);
    ASSERT_TRUE(c.isActive());
    // push 3, over 2, crest 13: pushT=(3-1.15)/4.05, overT=(2-0.55)/3.15, crestW=0.5
    const double amount = 0.28 * (1.85 / 4.05) + 1.45 * (0.28 * 0.5 + 0.18 + 0.08 * (1.45 / 3.15));
    EXPECT_NEAR(c.driveDb, amount, 1e-12);
    const double n = amount / 1.75;
    EXPECT_NEAR(c.threshold, 0.985 - 0.07 * n - 0.012 * 0.5, 1e-12);
    EXPECT_NEAR(c.outputGain, 0.992 - 0.055 * n, 1e-12);
    EXPECT_EQ(c.exclusionFloorHz, 115);
    EXPECT_EQ(c.detectorHighpassFloorHz, 170);
}

TEST(AdaptivePeakClipper, CrestLossyAndCap) {
    AdaptivePeakClipperInputs in = loudInputs();
    const double full = decideAdaptivePeakClipper(in).driveDb;
    in.isLossy = true;
    EXPECT_NEAR(decideAdaptivePeakClipper(in).driveDb, full * 0.72, 1e-12);
    in = loudInputs();
    in.crestDb = std::nan("");  // taken as 12 dB
    const double at12 = decideAdaptivePeakClipper(in).driveDb;
    in.crestDb = 12;
    EXPECT_EQ(decideAdaptivePeakClipper(in).driveDb, at12);
    in.crestDb = 8;
    in.overshootDb = 0.8;
    // Small amount halved below the 0.18 dB floor: inactive.
    EXPECT_FALSE(decideAdaptivePeakClipper(in).isActive());
    in = loudInputs();
    in.overshootDb = 30;
    in.dynamicsIndex = 3;
    in.masteringStrength = 10;
    EXPECT_EQ(decideAdaptivePeakClipper(in).driveDb, 1.75);
    EXPECT_NEAR(decideAdaptivePeakClipper(in).outputGain, 0.937, 1e-12);
}

}  // namespace
}  // namespace zantoro
