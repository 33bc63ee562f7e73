#include "engine/limiter_loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/master_meter.h"
#include "engine/support/engine_fixtures.h"

namespace zantoro {
namespace {

using testing::TestSignal;

PcmBuffer sine(double rate, double seconds, double amplitude) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<std::vector<float>> data(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        data[0][i] = data[1][i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 997 * i / rate));
    return *PcmBuffer::fromChannels(rate, data);
}

// A steady bed with one short loud burst a second, too short to add to the loudness: the limiter only
// dips for the bursts.
PcmBuffer sparseBursts(double rate, double seconds) {
    PcmBuffer buffer = sine(rate, seconds, 0.2);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < buffer.frameLength(); ++i)
            if (std::fmod(i / rate, 1.0) < 0.0005)
                buffer.setSample(c, i, static_cast<float>(0.9 * std::sin(2 * M_PI * 3000 * i / rate)));
    return buffer;
}

// A steady tone is held down by exactly the drive once the limiter has settled, at any rate the engine
// renders at; its unlimited loudness is the meter's.
TEST(LimiterLoudnessEstimate, SteadyToneLosesTheDrive) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const PcmBuffer tone = sine(rate, 4, 0.5);
        const LimiterLoudnessEstimate estimate(tone, 0, tone.frameLength(), 1, 40);
        ASSERT_TRUE(estimate.usable()) << rate;
        EXPECT_NEAR(estimate.unlimitedLufs(), measureLoudness(tone, 0, tone.frameLength()).integratedLufs,
                    0.02)
            << rate;
        EXPECT_EQ(estimate.lossAt(0), 0.0);
        EXPECT_EQ(estimate.lossAt(-3), 0.0);
        // Within the 2 % the estimate adds for FFmpeg's limiter on music.
        for (double drive : {1.0, 3.0, 6.0})
            EXPECT_NEAR(estimate.lossAt(drive), drive, 0.05 + 0.02 * drive) << rate;
    }
}

// On music the loss grows with the drive, never faster than the drive itself; sparse bursts cost little
// loudness since the gain comes back within the release.
TEST(LimiterLoudnessEstimate, LossGrowsWithTheDriveAndRecoversAfterBursts) {
    const PcmBuffer music = testing::generateSignal(TestSignal::music, 48000, 6);
    const LimiterLoudnessEstimate estimate(music, 0, music.frameLength(), 2, 60);
    ASSERT_TRUE(estimate.usable());
    double previous = 0;
    for (double drive = 0.5; drive <= 12; drive += 0.5) {
        const double loss = estimate.lossAt(drive);
        EXPECT_GT(loss, previous) << drive;
        EXPECT_LT(loss, drive) << drive;
        previous = loss;
    }
    const PcmBuffer bursts = sparseBursts(48000, 6);
    const LimiterLoudnessEstimate sparse(bursts, 0, bursts.frameLength(), 1, 40);
    ASSERT_TRUE(sparse.usable());
    // 12 dB over the limit leaves the bed under it.
    EXPECT_GT(sparse.lossAt(12), 0.01);
    EXPECT_LT(sparse.lossAt(12), 0.3);
}

// Only the stretch the final pass keeps counts: a loud lead-in before it changes nothing.
TEST(LimiterLoudnessEstimate, ReadsOnlyTheKeptStretch) {
    PcmBuffer tone = sine(48000, 5, 0.5);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 48000; ++i) tone.setSample(c, i, 4 * tone.sample(c, i));
    const LimiterLoudnessEstimate estimate(tone, 48000, tone.frameLength() - 48000, 1, 40);
    ASSERT_TRUE(estimate.usable());
    EXPECT_NEAR(estimate.lossAt(2), 2, 0.09);
}

// A stretch shorter than the meter's block is read looped, as the meter reads the short master.
TEST(LimiterLoudnessEstimate, ShortStretchIsReadLooped) {
    const PcmBuffer shortTone = sine(48000, 0.3, 0.5);
    const LimiterLoudnessEstimate looped(shortTone, 0, shortTone.frameLength(), 1, 40, 9);
    ASSERT_TRUE(looped.usable());
    EXPECT_NEAR(looped.unlimitedLufs(),
                measureLoudness(shortTone, 0, shortTone.frameLength(), 9).integratedLufs, 0.02);
    EXPECT_NEAR(looped.lossAt(3), 3, 0.11);
}

TEST(LimiterLoudnessEstimate, NotUsableWithoutAWholeBlockOrSound) {
    const PcmBuffer shortTone = sine(48000, 0.3, 0.5);
    const LimiterLoudnessEstimate tooShort(shortTone, 0, shortTone.frameLength(), 1, 40);
    EXPECT_FALSE(tooShort.usable());
    EXPECT_TRUE(std::isnan(tooShort.lossAt(3)));
    const PcmBuffer silence = sine(48000, 2, 0);
    EXPECT_FALSE(LimiterLoudnessEstimate(silence, 0, silence.frameLength(), 1, 40).usable());
    const PcmBuffer tone = sine(48000, 2, 0.5);
    EXPECT_FALSE(LimiterLoudnessEstimate(tone, tone.frameLength(), 1000, 1, 40).usable());
    EXPECT_FALSE(LimiterLoudnessEstimate().usable());
}

}  // namespace
}  // namespace zantoro
