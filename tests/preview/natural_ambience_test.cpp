/*
 * Checks the diffuse ambience in its two forms: four impulse responses built for a style, rate and
 * depth, and a live network that takes one stereo frame at a time. The response tests pin lengths,
 * onsets, repeatability and clamped arguments, while the network tests pin the mixing matrix, the
 * decay and the handling of non-finite input. One test convolves noise with the responses and
 * compares the result with the live network, which ties the two forms together. The last test
 * drives the preview stage around the network and checks what a style change or a vanished wet
 * gain leaves in the delay lines.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "preview/natural_ambience_diffuse_processor.h"
#include "preview/natural_ambience_impulse_responses.h"
#include "preview/open_preview_ambience_processor.h"
#include "preview/open_preview_settings.h"
#include "preview/support/allocation_counter.h"
#include "preview/support/preview_test_signals.h"

namespace zantoro {
namespace {

// Returns the size of the vector when there is no such sample. Negative zero compares equal to
// 0.0f and counts as silence, while a NaN counts as a non-zero sample.
size_t firstNonZero(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != 0.0f) return i;
    }
    return v.size();
}

// An empty response also passes, because index 0 equals its size, so a test that cares about the
// length has to check it separately.
bool allZero(const NaturalAmbienceImpulseResponses& r) {
    for (const auto* v : {&r.leftToLeft, &r.leftToRight, &r.rightToLeft, &r.rightToRight}) {
        if (firstNonZero(*v) != v->size()) return false;
    }
    return true;
}

TEST(NaturalAmbience, ImpulseResponseLengthsAndOnsets) {
    // The lengths are 0.64 s and 0.74 s at 48000 Hz: 0.64 * 48000 = 30720 and 0.74 * 48000 =
    // 35520. The onsets come to about 13.7 ms for the room and 9.7 ms for the plate.
    struct Case {
        MasteringAmbienceStyle style;
        size_t length;
        size_t onset;
    };
    for (const Case& c : {Case{MasteringAmbienceStyle::naturalRoom, 30720, 658},
                          Case{MasteringAmbienceStyle::softPlate, 35520, 466}}) {
        const auto r = makeNaturalAmbienceImpulseResponses(c.style, 48000, 55);
        EXPECT_EQ(r.leftToLeft.size(), c.length);
        EXPECT_EQ(r.leftToRight.size(), c.length);
        EXPECT_EQ(r.rightToLeft.size(), c.length);
        EXPECT_EQ(r.rightToRight.size(), c.length);
        EXPECT_EQ(firstNonZero(r.leftToLeft), c.onset);
        EXPECT_EQ(firstNonZero(r.rightToRight), c.onset);
        for (float x : r.leftToLeft) ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(NaturalAmbience, ImpulseResponsesAreDeterministicToTheByte) {
    for (auto style : {MasteringAmbienceStyle::naturalRoom, MasteringAmbienceStyle::softPlate}) {
        const auto a = makeNaturalAmbienceImpulseResponses(style, 44100, 37.5);
        const auto b = makeNaturalAmbienceImpulseResponses(style, 44100, 37.5);
        // This has to stop the test on a mismatch, because memcmp below reads a's byte count from
        // both buffers.
        ASSERT_EQ(a.leftToRight.size(), b.leftToRight.size());
        EXPECT_EQ(
            std::memcmp(a.leftToRight.data(), b.leftToRight.data(), a.leftToRight.size() * sizeof(float)), 0);
        EXPECT_EQ(
            std::memcmp(a.rightToLeft.data(), b.rightToLeft.data(), a.rightToLeft.size() * sizeof(float)), 0);
        EXPECT_TRUE(a == b);
    }
}

TEST(NaturalAmbience, WideHallSoundsLikeTheRoomAndDepthIsClamped) {
    EXPECT_TRUE(makeNaturalAmbienceImpulseResponses(MasteringAmbienceStyle::wideHall, 48000, 40) ==
                makeNaturalAmbienceImpulseResponses(MasteringAmbienceStyle::naturalRoom, 48000, 40));
    EXPECT_TRUE(makeNaturalAmbienceImpulseResponses(MasteringAmbienceStyle::softPlate, 48000, 150) ==
                makeNaturalAmbienceImpulseResponses(MasteringAmbienceStyle::softPlate, 48000, 100));
    // Zero, negative and NaN depths keep the usual 30720 samples but fill them with zeros, so the
    // length does not depend on whether there is any ambience.
    for (double depth : {0.0, -5.0, std::nan(""), -double(INFINITY)}) {
        const auto r = makeNaturalAmbienceImpulseResponses(MasteringAmbienceStyle::naturalRoom, 48000, depth);
        EXPECT_EQ(r.leftToLeft.size(), 30720u);
        EXPECT_TRUE(allZero(r)) << depth;
    }
    // Absurd rates neither crash nor allocate without bound.
    EXPECT_EQ(
        makeNaturalAmbienceImpulseResponses(MasteringAmbienceStyle::naturalRoom, 0, 50).leftToLeft.size(),
        1u);
    // The rate is limited to 768000 Hz here, which gives 768000 * 0.64 = 491520 samples instead of
    // 6.4e11.
    EXPECT_EQ(
        makeNaturalAmbienceImpulseResponses(MasteringAmbienceStyle::naturalRoom, 1e12, 0).leftToLeft.size(),
        static_cast<size_t>(std::llround(768000 * 0.64)));
}

TEST(NaturalAmbience, HadamardMatrixIsOrthonormal) {
    float columns[8][8];
    for (int j = 0; j < 8; ++j) {
        float unit[8] = {};
        // Feeding in unit vector j returns column j, so the loop recovers the whole matrix through
        // the function alone.
        unit[j] = 1.0f;
        hadamardMix8(unit, columns[j]);
    }
    for (int a = 0; a < 8; ++a) {
        for (int b = 0; b < 8; ++b) {
            double dot = 0;
            for (int k = 0; k < 8; ++k) dot += double(columns[a][k]) * columns[b][k];
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-6);
        }
        // Natural order: q_k = (1/sqrt 8) (-1)^popcount(k & j) a_j.
        for (int k = 0; k < 8; ++k) {
            // For k = 3 and a = 1 the common bits are 1, an odd count, so the entry is negative.
            // For k = 3 and a = 3 two bits are common and it is positive.
            const float sign = (__builtin_popcount(static_cast<unsigned>(k & a)) % 2) ? -1.0f : 1.0f;
            EXPECT_FLOAT_EQ(columns[a][k], sign * 0.35355338f);
        }
    }
}

TEST(NaturalAmbience, TailStaysFiniteAndDecaysAfterLoudNoise) {
    NaturalAmbienceDiffuseProcessor p(MasteringAmbienceStyle::naturalRoom, 48000);
    const auto left = test::noise(96000, 4.0f, 1);
    const auto right = test::noise(96000, 4.0f, 2);
    for (size_t i = 0; i < left.size(); ++i) p.process(left[i], right[i], 1.0f, 0.2f);
    // A NaN in the input cannot reach the lines.
    p.process(std::nanf(""), INFINITY, 1.0f, 0.2f);
    float early = 0.0f;
    float late = 0.0f;
    for (int i = 0; i < 96000; ++i) {
        const auto [l, r] = p.process(0.0f, 0.0f, 1.0f, 0.2f);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        // The early window is the first 0.1 s of the tail and the late one the last 0.125 s of two
        // seconds. The late peak must lie at least 60 dB lower, and the lower bound on the early
        // peak keeps a silent network from passing.
        if (i < 4800) early = std::max(early, std::abs(l));
        if (i >= 90000) late = std::max(late, std::abs(l));
    }
    EXPECT_GT(early, 1e-3f);
    EXPECT_LT(late, early * 1e-3f);
    for (const auto& line : p.delayLines()) {
        for (float x : line.buffer) ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(NaturalAmbience, LiveProcessingEqualsConvolutionWithTheImpulseResponses) {
    // The engine convolves with the responses; the live stage runs the network. Both must agree.
    const double rate = 8000;  // short lines keep the direct convolution small
    const float depth = 0.55f;
    const auto ir = makeNaturalAmbienceImpulseResponses(MasteringAmbienceStyle::softPlate, rate, 55);
    // The builder takes the depth in percent and the live call takes it as a fraction plus a
    // separate wet gain. The responses already contain that gain, so the sums below are compared
    // without further scaling.
    const float wet = static_cast<float>(ambienceWetGain(MasteringAmbienceStyle::softPlate, 55));
    NaturalAmbienceDiffuseProcessor live(MasteringAmbienceStyle::softPlate, rate);
    const size_t n = 1500;
    const auto left = test::noise(n, 0.5f, 5);
    const auto right = test::noise(n, 0.5f, 6);
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto [l, r] = live.process(left[i], right[i], depth, wet);
        double cl = 0, cr = 0;
        // k reaches 1499 at the last frame, so each response must hold at least 1500 samples. Each
        // output adds its same-side path and the path crossing over from the other input.
        for (size_t k = 0; k <= i; ++k) {
            cl += double(left[i - k]) * ir.leftToLeft[k] + double(right[i - k]) * ir.rightToLeft[k];
            cr += double(left[i - k]) * ir.leftToRight[k] + double(right[i - k]) * ir.rightToRight[k];
        }
        worst = std::max({worst, std::abs(cl - l), std::abs(cr - r)});
    }
    EXPECT_LT(worst, 1e-5);
    // No wet gain: nothing comes out and nothing moves.
    EXPECT_EQ(live.process(0.3f, 0.3f, depth, 0.0f), std::make_pair(0.0f, 0.0f));
}

TEST(OpenPreviewAmbienceProcessor, StyleChangeRestartsWithEmptyLinesWithoutAllocating) {
    OpenPreviewAmbienceProcessor stage(MasteringAmbienceStyle::naturalRoom, 48000);
    EXPECT_TRUE(stage.isBypassed());
    OpenPreviewSettings s;
    s.ambienceWetGain = 0.1f;
    s.ambienceDepthAmount = 0.5f;
    const auto x = test::noise(4800, 0.5f, 4);
    for (float v : x) stage.process(s, v, -v);
    EXPECT_FALSE(stage.isBypassed());

    s.ambienceStyle = MasteringAmbienceStyle::softPlate;
    test::AllocationCounter counter;
    std::pair<float, float> first;
    {
        // Counting is confined to this block, so the checks after it cannot add allocations of
        // their own to the count.
        test::CountAllocationsOnThisThread scope;
        first = stage.process(s, 0.0f, 0.0f);
        for (int i = 0; i < 100; ++i) stage.process(s, 0.0f, 0.0f);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(stage.style(), MasteringAmbienceStyle::softPlate);
    EXPECT_EQ(first, std::make_pair(0.0f, 0.0f));  // empty lines: silence in gives silence out
    for (const auto& line : stage.diffuseProcessor().delayLines()) {
        for (float v : line.buffer) ASSERT_EQ(v, 0.0f);
    }
    // Wet gain gone: the tail is cut and the stage bypassed.
    for (float v : x) stage.process(s, v, v);
    // The lines hold a fresh tail from the noise above, so a zero result shows that the tail is
    // dropped at once instead of fading.
    s.ambienceWetGain = 0.0f;
    EXPECT_EQ(stage.process(s, 0.5f, 0.5f), std::make_pair(0.0f, 0.0f));
    EXPECT_TRUE(stage.isBypassed());
}

}  // namespace
}  // namespace zantoro
