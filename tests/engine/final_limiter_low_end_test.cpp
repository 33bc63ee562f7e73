#include "engine/final_limiter_low_end.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace zantoro {
namespace {

constexpr double kRate = 48000;

// Four seconds of a stereo mix: a steady 1 kHz chord and noise bed, and a low end that is either a kick
// (a 55 Hz burst every half second, far louder than the rest: the mix's peaks) or a steady bass line of
// the same mean power.
PcmBuffer mix(bool kickDriven) {
    const size_t frames = static_cast<size_t>(4 * kRate);
    std::vector<float> left(frames), right(frames);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (size_t i = 0; i < frames; ++i) {
        const double t = i / kRate, beat = std::fmod(t, 0.5);
        const double low = kickDriven
                               ? 0.85 * std::exp(-9 * beat) * std::sin(2 * std::numbers::pi * 55 * beat)
                               : 0.21 * std::sin(2 * std::numbers::pi * 55 * t);
        const double chord =
            0.06 * (std::sin(2 * std::numbers::pi * 1000 * t) + std::sin(2 * std::numbers::pi * 1250 * t) +
                    std::sin(2 * std::numbers::pi * 2500 * t));
        left[i] = static_cast<float>(low + chord + 0.02 * noise(random));
        right[i] = static_cast<float>(low + chord + 0.02 * noise(random));
    }
    return *PcmBuffer::fromChannels(kRate, {left, right});
}

FinalLimiterDrive drive(double gainDb) {
    return FinalLimiterDrive{gainDb, -1.0, 3.0, 110.0};
}

// Driven 8 dB into the limiter, a kick-driven mix loses its low end against 1 kHz, as the limiter ducks
// at every kick; a mix whose low end is steady loses little; a limiter that never acts takes nothing.
TEST(FinalLimiterLowEnd, KickDrivenMixLosesItsLowEndToAHardDrivenLimiter) {
    const PcmBuffer kick = mix(true), steady = mix(false);
    const int64_t frames = kick.frameLength();
    const double kickLoss = predictedLimiterLowEndChangeDb(kick, 0, frames, drive(8));
    EXPECT_LT(kickLoss, -2.5);
    EXPECT_GT(kickLoss, -10.0);
    EXPECT_GT(lowEndShelfDb(kickLoss), 1.5);
    const double steadyChange = predictedLimiterLowEndChangeDb(steady, 0, frames, drive(8));
    EXPECT_NEAR(steadyChange, 0.0, 1.0);
    EXPECT_EQ(lowEndShelfDb(steadyChange), 0.0);
    // Harder drive, larger loss.
    EXPECT_LT(predictedLimiterLowEndChangeDb(kick, 0, frames, drive(12)), kickLoss);
    // Below the limit throughout.
    EXPECT_EQ(predictedLimiterLowEndChangeDb(kick, 0, frames, drive(-6)), 0.0);
}

TEST(FinalLimiterLowEnd, DegenerateInputPredictsNothing) {
    const PcmBuffer kick = mix(true);
    EXPECT_EQ(predictedLimiterLowEndChangeDb(PcmBuffer{}, 0, 1000, drive(8)), 0.0);
    EXPECT_EQ(predictedLimiterLowEndChangeDb(kick, 0, 0, drive(8)), 0.0);
    EXPECT_EQ(predictedLimiterLowEndChangeDb(kick, kick.frameLength(), 48000, drive(8)), 0.0);
    EXPECT_EQ(predictedLimiterLowEndChangeDb(kick, -5, -5, drive(8)), 0.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(predictedLimiterLowEndChangeDb(kick, 0, kick.frameLength(), drive(nan)), 0.0);
    EXPECT_EQ(predictedLimiterLowEndChangeDb(kick, 0, kick.frameLength(), FinalLimiterDrive{8, nan, 3, 110}),
              0.0);
    // A silent body.
    const PcmBuffer silent =
        *PcmBuffer::fromChannels(kRate, {std::vector<float>(48000), std::vector<float>(48000)});
    EXPECT_EQ(predictedLimiterLowEndChangeDb(silent, 0, 48000, drive(8)), 0.0);
    // A range past the end is cut to the body.
    EXPECT_EQ(predictedLimiterLowEndChangeDb(kick, 0, 100 * kick.frameLength(), drive(8)),
              predictedLimiterLowEndChangeDb(kick, 0, kick.frameLength(), drive(8)));
}

TEST(FinalLimiterLowEnd, ShelfGivesBackTheLossBeyondOneDecibelUpToItsLimit) {
    EXPECT_EQ(lowEndShelfDb(0.5), 0.0);
    EXPECT_EQ(lowEndShelfDb(-1.0), 0.0);
    EXPECT_NEAR(lowEndShelfDb(-2.0), 1.5, 1e-12);
    EXPECT_EQ(lowEndShelfDb(-8.0), kMaximumLowEndShelfDb);
    EXPECT_EQ(lowEndShelfDb(std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(lowEndShelfDb(-std::numeric_limits<double>::infinity()), 0.0);
}

}  // namespace
}  // namespace zantoro
