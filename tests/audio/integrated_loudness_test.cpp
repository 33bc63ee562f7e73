/*
 * Checks integratedLoudness against three yardsticks: fixed figures for known sines and filter
 * coefficients, a slow second implementation kept in this file, and libebur128. Signals come from
 * the audio fixtures as PcmBuffers, and each reading is compared with a tolerance sized to its
 * yardstick. The second implementation borrows kWeightingCoefficients, so it can catch errors in
 * the filter loops, blocks and gates but not in the filter design, which the fixed figures and
 * libebur128 cover.
 */
#include "audio/integrated_loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "audio/support/audio_fixtures.h"

namespace zantoro {
namespace {

using testing::concatenate;
using testing::ebur128IntegratedLoudness;
using testing::musicLikeBuffer;
using testing::noiseBuffer;
using testing::silenceBuffer;
using testing::sineBuffer;

// A second, deliberately plain reading of the measurement: every frame energy kept, each block summed
// afresh, the gates applied to lists. It shares only the filter design with the code under test.
double referenceLoudness(const PcmBuffer& buffer) {
    const auto k = kWeightingCoefficients(buffer.sampleRate());
    const uint64_t frames = buffer.frameLength();
    if (frames == 0 || buffer.channelCount() == 0) return -120;
    std::vector<double> energy(frames, 0.0);
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
        double s1 = 0, s2 = 0, h1 = 0, h2 = 0;
        for (uint64_t f = 0; f < frames; ++f) {
            const double x = buffer.sample(c, static_cast<uint32_t>(f));
            const double y1 = k.shelf.b0 * x + s1;
            // s1 takes the s2 left by the previous frame, so it has to be written before s2 is; h1
            // and h2 follow the same order.
            s1 = k.shelf.b1 * x - k.shelf.a1 * y1 + s2;
            s2 = k.shelf.b2 * x - k.shelf.a2 * y1;
            const double y = k.highPass.b0 * y1 + h1;
            h1 = k.highPass.b1 * y1 - k.highPass.a1 * y + h2;
            h2 = k.highPass.b2 * y1 - k.highPass.a2 * y;
            energy[f] += (c == 3 || c == 4 ? 1.41 : 1.0) * y * y;
        }
    }
    const double rate = buffer.sampleRate();
    // The cap to frames comes last, so a buffer shorter than 0.4 s becomes one block; frames is
    // nonzero here, which keeps n at 1 or more.
    const uint64_t n = std::min<uint64_t>(std::max<uint64_t>(std::llround(0.4 * rate), 1), frames);
    const uint64_t h = std::max<uint64_t>(std::llround(0.1 * rate), 1);
    std::vector<double> blocks;
    // A tail shorter than one hop is left out. At 48 kHz, 48000 frames give block ends at 19200,
    // 24000 and so on up to 48000: seven blocks.
    for (uint64_t end = n; end <= frames; end += h) {
        double sum = 0;
        for (uint64_t f = end - n; f < end; ++f) sum += energy[f];
        blocks.push_back(sum / n);
    }
    auto loud = [](double e) { return 10 * std::log10(e) - 0.691; };
    auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double e : v) s += e;
        return v.empty() ? 0.0 : s / v.size();
    };
    std::vector<double> gated;
    // The 1e-20 test runs first and keeps log10 away from zero; a NaN energy fails it as well.
    for (double e : blocks)
        if (e > 1e-20 && loud(e) >= -120 && loud(e) > -70) gated.push_back(e);
    if (gated.empty()) gated = blocks;
    const double m = mean(gated);
    // The mean is taken over energies, not decibels. A mean of -20 sets the threshold at -30,
    // while -65 sets it at -70, since the relative gate may not drop below the absolute one.
    const double threshold = (m > 1e-20 && loud(m) >= -120) ? std::max(loud(m) - 10, -70.0) : -70.0;
    std::vector<double> relative;
    for (double e : gated)
        if (e > 1e-20 && loud(e) >= -120 && loud(e) > threshold) relative.push_back(e);
    // Reached when no block passed the first gate: the threshold is then -70 too, nothing passes
    // again, and the mean covers the whole buffer.
    if (relative.empty()) relative = gated;
    const double finalMean = mean(relative);
    return finalMean > 1e-20 ? std::max(loud(finalMean), -120.0) : -120.0;
}

TEST(IntegratedLoudness, ReproducesTheFiguresOfItsOwnFilterDesign) {
    // Two channels at amplitude 0.5 hold a mean energy of 2 x 0.125 = 0.25, or -6.712 with the
    // -0.691 offset; the filters add 0.433 at 997 Hz. The mono full-scale sine holds 0.5, hence
    // -3.701 + 0.433.
    EXPECT_NEAR(integratedLoudness(sineBuffer(48000, 2, 5, 997, 0.5)), -6.2783, 0.0005);
    EXPECT_NEAR(integratedLoudness(sineBuffer(48000, 1, 5, 997, 1.0)), -3.2680, 0.0005);
    // Nothing passes the absolute gate: the mean of all blocks, not an empty measurement.
    EXPECT_NEAR(integratedLoudness(sineBuffer(48000, 2, 5, 997, 0.0001)), -80.2577, 0.0005);
}

TEST(IntegratedLoudness, FilterCoefficientsAt48kHz) {
    const auto k = kWeightingCoefficients(48000);
    // The leading denominator coefficient is taken as 1 and not stored. The shelf's b terms and 1
    // + a1 + a2 both sum to about 0.05167, which is unity gain at 0 Hz.
    EXPECT_NEAR(k.shelf.b0, 1.529305, 1e-6);
    EXPECT_NEAR(k.shelf.b1, -2.636123, 1e-6);
    EXPECT_NEAR(k.shelf.b2, 1.158485, 1e-6);
    EXPECT_NEAR(k.shelf.a1, -1.653778, 1e-6);
    EXPECT_NEAR(k.shelf.a2, 0.705444, 1e-6);
    EXPECT_NEAR(k.highPass.b0, 0.995030, 1e-6);
    EXPECT_NEAR(k.highPass.b1, -1.990060, 1e-6);
    EXPECT_EQ(k.highPass.b2, k.highPass.b0);
    EXPECT_NEAR(k.highPass.a1, -1.990047, 1e-6);
    EXPECT_NEAR(k.highPass.a2, 0.990072, 1e-6);
}

TEST(IntegratedLoudness, LowSampleRatesKeepStableFilters) {
    // Corners capped at 0.45 x rate: the shelf corner of 1682 Hz lies above 0.45 x 2000 Hz.
    const auto k = kWeightingCoefficients(2000);
    // a2 is the product of the two poles, so a magnitude of 1 or more would put a pole on or
    // outside the unit circle, and the output might not die away.
    EXPECT_LT(std::fabs(k.shelf.a2), 1.0);
    EXPECT_LT(std::fabs(k.highPass.a2), 1.0);
    const double lufs = integratedLoudness(sineBuffer(2000, 1, 3, 100, 0.5));
    EXPECT_TRUE(std::isfinite(lufs));
    EXPECT_GT(lufs, -30);
}

TEST(IntegratedLoudness, BlockLayout) {
    EXPECT_EQ(loudnessBlockLayout(48000, 1'000'000).blockLength, 19200u);
    EXPECT_EQ(loudnessBlockLayout(48000, 1'000'000).hop, 4800u);
    EXPECT_EQ(loudnessBlockLayout(44100, 1'000'000).blockLength, 17640u);
    EXPECT_EQ(loudnessBlockLayout(44100, 1'000'000).hop, 4410u);
    // 0.2 s at 48 kHz: one block over the whole buffer.
    EXPECT_EQ(loudnessBlockLayout(48000, 9600).blockLength, 9600u);
    EXPECT_EQ(loudnessBlockLayout(48000, 0).blockLength, 1u);
    EXPECT_EQ(loudnessBlockLayout(0, 10).blockLength, 1u);  // rate counts as 1
}

TEST(IntegratedLoudness, SilenceAndEmptyInputReadMinus120) {
    EXPECT_EQ(integratedLoudness(PcmBuffer{}), -120);
    EXPECT_EQ(integratedLoudness(*PcmBuffer::allocate(48000, 2, 0)), -120);
    EXPECT_EQ(integratedLoudness(*PcmBuffer::allocate(48000, 0, 100)), -120);
    EXPECT_EQ(integratedLoudness(silenceBuffer(48000, 2, 48000)), -120);
    // Mean energy is about 1e-22 here, near -220 on the loudness scale, so the floor sets the
    // result.
    EXPECT_EQ(integratedLoudness(sineBuffer(48000, 2, 1, 997, 1e-11)), -120);
}

TEST(IntegratedLoudness, AgreesWithAPlainReadingOnAwkwardShapes) {
    struct Case {
        const char* name;
        PcmBuffer buffer;
    };
    Case cases[] = {
        {"0.2 s at 48 kHz", sineBuffer(48000, 2, 0.2, 997, 0.5)},
        {"odd length at 44.1 kHz", sineBuffer(44100, 2, 1.2345, 440, 0.3)},
        {"one frame", sineBuffer(48000, 1, 1.0 / 48000, 997, 0.5)},
        {"six channels (weights by position)", noiseBuffer(48000, 6, 1.5, 0.2)},
        {"quiet noise below the gate", noiseBuffer(48000, 2, 1, 0.0002)},
        {"8 kHz", musicLikeBuffer(8000, 1, 2, 0.5)},
        {"192 kHz", sineBuffer(192000, 2, 1, 3000, 0.25)},
        {"music then silence",
         concatenate(musicLikeBuffer(48000, 2, 2, 0.5), silenceBuffer(48000, 2, 96000))},
    };
    for (const auto& c : cases) {
        // So tight a tolerance works because both sides use the same coefficients; what may differ
        // is the rounding of the sums.
        EXPECT_NEAR(integratedLoudness(c.buffer), referenceLoudness(c.buffer), 1e-9) << c.name;
    }
}

TEST(IntegratedLoudness, InterleavedAndPlanarBuffersMeasureAlike) {
    PcmBuffer planar = musicLikeBuffer(44100, 2, 1.5, 0.4);
    std::vector<float> samples;
    for (uint32_t f = 0; f < planar.frameLength(); ++f)
        for (uint32_t c = 0; c < 2; ++c) samples.push_back(planar.sample(c, f));
    auto interleaved = PcmBuffer::fromInterleaved(44100, 2, samples);
    ASSERT_TRUE(interleaved);
    EXPECT_EQ(integratedLoudness(*interleaved), integratedLoudness(planar));
}

// A NaN that got into a recursive filter would stay in its state and spoil the outputs after it.
// Two bad samples in three seconds may move the reading by 0.01 at most.
TEST(IntegratedLoudness, NonFiniteSamplesDoNotPoisonTheRestOfTheBuffer) {
    PcmBuffer buffer = sineBuffer(48000, 2, 3, 997, 0.5);
    const double clean = integratedLoudness(buffer);
    buffer.setSample(0, 10, std::nanf(""));
    buffer.setSample(1, 20, INFINITY);
    EXPECT_NEAR(integratedLoudness(buffer), clean, 0.01);
}

TEST(IntegratedLoudness, AppendedSilenceOnlyMattersThroughMixedBlocks) {
    PcmBuffer music = musicLikeBuffer(48000, 2, 3, 0.5);
    PcmBuffer padded = concatenate(music, silenceBuffer(48000, 2, 48000 * 3));
    // The wholly silent blocks are gated out; the few blocks overlapping music and silence move the
    // result by a fraction of a decibel at most.
    EXPECT_NEAR(integratedLoudness(padded), integratedLoudness(music), 0.3);
    // The music ends at frame 144000, on the hop grid, so three blocks straddle the join, holding
    // 3/4, 1/2 and 1/4 music. They have to count, hence a result that differs.
    EXPECT_NE(integratedLoudness(padded), integratedLoudness(music));
}

// libebur128 is an independent BS.1770 meter; the filters here differ from the standard's by design, most
// near the shelf corner (1-2 kHz), so tonal signals get 0.5 LU and broadband ones 0.15 LU.
TEST(IntegratedLoudness, AgreesWithLibebur128WithinTheFilterDifference) {
    struct Case {
        const char* name;
        PcmBuffer buffer;
        double tolerance;
    };
    Case cases[] = {
        {"sine 50 Hz", sineBuffer(48000, 2, 2, 50, 0.5), 0.5},
        {"sine 300 Hz", sineBuffer(48000, 2, 2, 300, 0.5), 0.5},
        {"sine 997 Hz", sineBuffer(48000, 2, 2, 997, 0.5), 0.5},
        {"sine 1500 Hz", sineBuffer(48000, 2, 2, 1500, 0.5), 0.5},
        {"sine 3 kHz", sineBuffer(44100, 2, 2, 3000, 0.5), 0.5},
        {"sine 8 kHz", sineBuffer(96000, 1, 2, 8000, 0.5), 0.5},
        {"full-scale sine, 0 LUFS", sineBuffer(48000, 2, 2, 997, 1.0), 0.5},
        {"white noise", noiseBuffer(48000, 2, 2, 0.5), 0.15},
        {"music-like, -19 LUFS", musicLikeBuffer(44100, 2, 3, 0.9), 0.15},
        {"music-like, -49 LUFS", musicLikeBuffer(44100, 2, 3, 0.03), 0.15},
        {"music-like, -65 LUFS", musicLikeBuffer(48000, 2, 3, 0.004), 0.15},
        {"noise, -62 LUFS", noiseBuffer(48000, 2, 3, 0.0007), 0.15},
    };
    for (const auto& c : cases) {
        const double ours = integratedLoudness(c.buffer);
        const double oracle = ebur128IntegratedLoudness(c.buffer);
        // libebur128 reports negative infinity when no block passes its gate, which would make the
        // comparison below meaningless.
        ASSERT_TRUE(std::isfinite(oracle)) << c.name;
        EXPECT_NEAR(ours, oracle, c.tolerance) << c.name << ": ours " << ours << ", libebur128 " << oracle;
        EXPECT_GE(ours, -70.5) << c.name;
    }
}

}  // namespace
}  // namespace zantoro
