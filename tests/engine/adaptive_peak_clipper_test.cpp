#include "engine/adaptive_peak_clipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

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

// A version's pre-limit stage: clip drive, threshold and output, crossover and detector high-pass.
FinishingPreset preLimitStage(double driveDb, double threshold, double output, double exclusionHz,
                              double detectorHz) {
    FinishingPreset p;
    p.preLimiterClipDriveDb = driveDb;
    p.preLimiterClipThreshold = threshold;
    p.preLimiterClipOutput = output;
    p.preLimitExclusionHz = exclusionHz;
    p.preLimitDetectorHighpassHz = detectorHz;
    return p;
}

// The clippers the decision makes, by overshoot and crest, by drive.
std::vector<AdaptivePeakClipper> activeClippersWeakestFirst() {
    std::vector<AdaptivePeakClipper> clippers;
    for (double crest : {8.0, 12.0, 18.0}) {
        for (double over = 0.5; over <= 12; over += 0.05) {
            AdaptivePeakClipperInputs in = loudInputs();
            in.crestDb = crest;
            in.overshootDb = over;
            const AdaptivePeakClipper c = decideAdaptivePeakClipper(in);
            if (c.isActive()) clippers.push_back(c);
        }
    }
    std::sort(
        clippers.begin(), clippers.end(),
        [](const AdaptivePeakClipper& a, const AdaptivePeakClipper& b) { return a.driveDb < b.driveDb; });
    return clippers;
}

// The body can be rendered tamed before it is measured only where the taming does not depend on the
// clipper's strength: a stage stronger than any clipper (the dense version) tames alike whatever engages;
// a stage without a clipper of its own takes the clipper's drive (the open versions); a stage a strong
// clipper outdoes (the punchy version) tames alike only up to that strength.
TEST(AdaptivePeakClipper, TamesAlikeOnlyWhereTheStrengthDoesNotMatter) {
    const struct {
        const char* name;
        FinishingPreset preset;
        bool weak, strong;  // tames alike up to a weak (0.5 dB) and up to the strongest clipper
    } cases[] = {
        {"dense", preLimitStage(2.0, 0.88, 0.92, 120, 150), true, true},
        {"open", preLimitStage(0.0, 0.95, 0.95, 120, 150), false, false},
        {"punchy", preLimitStage(1.5, 0.92, 0.94, 110, 160), true, false},
    };
    const std::vector<AdaptivePeakClipper> clippers = activeClippersWeakestFirst();
    ASSERT_GT(clippers.size(), 50u);
    ASSERT_EQ(clippers.back().driveDb, 1.75);
    AdaptivePeakClipper weak = clippers.front();
    for (const AdaptivePeakClipper& c : clippers)
        if (c.driveDb <= 0.5) weak = c;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tamesAlikeUpTo(c.preset, weak), c.weak);
        EXPECT_EQ(tamesAlikeUpTo(c.preset, clippers.back()), c.strong);
        EXPECT_FALSE(tamesAlikeUpTo(c.preset, AdaptivePeakClipper{}));
        // Where it says alike, every clipper the decision makes that is no stronger in any field tames to the
        // very same preset.
        const auto noStronger = [](const AdaptivePeakClipper& a, const AdaptivePeakClipper& b) {
            return a.driveDb <= b.driveDb && a.threshold >= b.threshold && a.outputGain >= b.outputGain;
        };
        for (size_t i = 0; i < clippers.size(); ++i) {
            if (!tamesAlikeUpTo(c.preset, clippers[i])) continue;
            for (size_t j = 0; j < clippers.size(); ++j)
                if (noStronger(clippers[j], clippers[i]))
                    ASSERT_EQ(tamedPreset(c.preset, clippers[j]), tamedPreset(c.preset, clippers[i]))
                        << clippers[j].driveDb << " against " << clippers[i].driveDb;
        }
    }
}

// A body read past the overshoot that gives the most drive is tamed the same however far past it reads, so
// that a guess of the most drive holds in every version for any body that reads as needing it: the tamed
// body's own reading, lower than the untamed one's, then decides the same. Below the most drive only stages
// that tame alike may be guessed.
TEST(AdaptivePeakClipper, TheMostDriveCanBeGuessedInEveryVersion) {
    for (double crest : {8.0, 12.0, 18.0}) {
        SCOPED_TRACE(crest);
        std::optional<AdaptivePeakClipper> most;
        for (double over = 0.5; over <= 30; over += 0.05) {
            AdaptivePeakClipperInputs in = loudInputs();
            in.crestDb = crest;
            in.overshootDb = over;
            const AdaptivePeakClipper c = decideAdaptivePeakClipper(in);
            if (most) {
                ASSERT_EQ(c, *most) << over;
            } else if (c.isAtMostDrive()) {
                most = c;
            } else {
                ASSERT_LT(c.driveDb, kAdaptiveClipperMostDriveDb);
            }
        }
        ASSERT_TRUE(most.has_value());
    }
    const std::vector<AdaptivePeakClipper> clippers = activeClippersWeakestFirst();
    AdaptivePeakClipper weak = clippers.front(), middle = clippers.front();
    for (const AdaptivePeakClipper& c : clippers) {
        if (c.driveDb <= 0.5) weak = c;
        if (c.driveDb <= 1.65) middle = c;
    }
    ASSERT_GT(middle.driveDb, 1.55);
    const struct {
        const char* name;
        FinishingPreset preset;
        bool weak, middle;  // guessable at 0.5 dB and at about 1.6 dB of drive
    } cases[] = {
        {"dense", preLimitStage(2.0, 0.88, 0.92, 120, 150), true, true},
        {"open", preLimitStage(0.0, 0.95, 0.95, 120, 150), false, false},
        {"punchy", preLimitStage(1.5, 0.92, 0.94, 110, 160), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tamingGuessable(c.preset, weak), c.weak);
        EXPECT_EQ(tamingGuessable(c.preset, middle), c.middle);
        EXPECT_TRUE(tamingGuessable(c.preset, clippers.back()));
        EXPECT_FALSE(tamingGuessable(c.preset, AdaptivePeakClipper{}));
    }
}

TEST(AdaptivePeakClipper, TamedPresetTakesTheStrongerOfEachField) {
    AdaptivePeakClipper c;
    c.driveDb = 1.0;
    c.threshold = 0.95;
    c.outputGain = 0.96;
    const FinishingPreset tamed = tamedPreset(preLimitStage(0.0, 0.97, 0.93, 110, 180), c);
    EXPECT_EQ(tamed.preLimiterClipDriveDb, 1.0);
    EXPECT_EQ(tamed.preLimiterClipThreshold, 0.95);
    EXPECT_EQ(tamed.preLimiterClipOutput, 0.93);
    EXPECT_EQ(tamed.preLimitExclusionHz, 115);
    EXPECT_EQ(tamed.preLimitDetectorHighpassHz, 180);
}

}  // namespace
}  // namespace zantoro
