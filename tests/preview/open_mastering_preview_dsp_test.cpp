/*
 * Drives the whole preview chain frame by frame and checks what comes out of it, along with the
 * limiter, envelope and soft clipper on their own. Most tests build a DSP from wanted and baseline
 * options or from bare settings, feed seeded noise through a helper that copies each shaped frame,
 * and compare the result with the input or with a second DSP. The DSP keeps its state between
 * calls, so successive runs continue one stream until a reset. Output lags the input by the
 * limiter's ring length less one, which is 143 frames at 48000 Hz.
 */
#include "preview/open_mastering_preview_dsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "preview/denormal_guard.h"
#include "preview/open_preview_math.h"
#include "preview/support/allocation_counter.h"
#include "preview/support/preview_test_signals.h"

namespace zantoro {
namespace {

constexpr double kRate = 48000.0;

struct Stereo {
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

// The right channel uses a different seed so that the two channels are not copies of each other,
// which would hide mistakes in stereo handling.
Stereo stereoNoise(size_t frames, float amplitude, uint32_t seed) {
    return {test::noise(frames, amplitude, seed), test::noise(frames, amplitude, seed + 100)};
}

// Needs a DSP with two channels, since it reads entry 1 of the shaped frame. The frame index
// starts at 0 on each call, but filters, ring and glide carry on from the previous run. The frame
// is copied right away because the next call overwrites it.
Stereo run(OpenMasteringPreviewDSP& dsp, const Stereo& in) {
    Stereo out{std::vector<float>(in.size()), std::vector<float>(in.size())};
    const float* channels[2] = {in.left.data(), in.right.data()};
    for (size_t i = 0; i < in.size(); ++i) {
        dsp.processFrame(channels, static_cast<int64_t>(i), 2);
        out.left[i] = dsp.shapedFrame()[0];
        out.right[i] = dsp.shapedFrame()[1];
    }
    return out;
}

// Settings whose only working stage is the limiter (drive 1, trim 1) with the given ceiling.
OpenPreviewSettings limiterOnly(float ceiling) {
    OpenPreviewSettings s;
    s.limiterCeiling = ceiling;
    // A time constant of 0.16 s is 7680 frames at 48000 Hz, which gives a coefficient of about
    // 0.99987. Other fields keep their defaults, so the stages before the limiter have nothing to
    // do.
    s.clipperReleaseCoefficient = static_cast<float>(std::exp(-1.0 / (0.16 * kRate)));
    return s;
}

TEST(OpenMasteringPreviewDSP, ConstructionSizes) {
    const OpenMasteringPreviewDSP dsp(test::defaults(), test::defaults(), {}, 2, kRate);
    // The ring is 0.003 s * 48000 = 144 frames and the glide 0.12 s * 48000 = 5760 frames. No
    // glide is pending after construction, because the DSP starts on its targets.
    EXPECT_EQ(dsp.limiterBufferFrameCount(), 144);
    EXPECT_EQ(dsp.parameterSmoothingFrameCount(), 5760);
    EXPECT_EQ(dsp.parameterSmoothingFramesRemaining(), 0);
    EXPECT_FLOAT_EQ(dsp.parameterSmoothingCoefficient(),
                    static_cast<float>(1.0 - std::exp(-1.0 / (0.045 * kRate))));
    EXPECT_EQ(dsp.filterStages().size(), 13u);
    EXPECT_EQ(dsp.shapedFrame().size(), 2u);
    EXPECT_EQ(dsp.limiterAttenuation(), 1.0f);
    EXPECT_TRUE(dsp.ambience().isBypassed());
    // A channel count of 0 is raised to 1, so the frame has at least one entry.
    const OpenMasteringPreviewDSP mono(test::defaults(), std::nullopt, {}, 0, kRate);
    EXPECT_EQ(mono.channelCount(), 1);
    // attack * fs below 1.5: no look-ahead at all.
    const OpenMasteringPreviewDSP slow(test::defaults(), std::nullopt, {}, 2, 400);
    EXPECT_EQ(slow.limiterBufferFrameCount(), 1);
}

TEST(OpenMasteringPreviewDSP, LookAheadLengthFromAnyAttackTimeFitsTheRing) {
    struct Case {
        float attackSeconds;
        double rate;
        int frames;
    };
    // The length is attack time times rate, held between 1 frame and one second of frames. Thus
    // 0.5 s at 1000 Hz gives 500, 2 s at 8000 Hz would be 16000 but stops at 8000, and NaN or a
    // negative time falls back to 1.
    const Case cases[] = {
        {0.003f, 48000, 144},     {0.0f, 48000, 1},     {-1.0f, 48000, 1}, {NAN, 48000, 1},
        {INFINITY, 48000, 48000}, {1e9f, 44100, 44100}, {0.5f, 1000, 500}, {2.0f, 8000, 8000},
    };
    for (const Case& c : cases) {
        OpenPreviewSettings s = limiterOnly(0.9f);
        s.limiterAttackSeconds = c.attackSeconds;
        OpenMasteringPreviewDSP dsp(s, 2, c.rate);
        EXPECT_EQ(dsp.limiterBufferFrameCount(), c.frames) << c.attackSeconds << " s at " << c.rate;
        const Stereo out = run(dsp, stereoNoise(200, 0.5f, 3));
        for (size_t i = 0; i < out.size(); ++i) ASSERT_LE(std::abs(out.left[i]), 0.9f);
    }
}

TEST(OpenMasteringPreviewDSP, OptionsEqualToTheBaselineDelayTheInputUnchanged) {
    const DenormalGuard ftz;
    MasteringOptions o = test::defaults();
    o.warmth = 3;
    o.ambienceDepth = 50;
    OpenMasteringPreviewDSP dsp(o, o, {-10.0, 0.2, -1.0}, 2, kRate);
    const Stereo in = stereoNoise(6000, 0.5f, 7);
    const Stereo out = run(dsp, in);
    // A ring of 144 frames returns a sample 143 calls after it was written, so the output is
    // silent up to that point. Ambience depth 50 adds nothing here, because wanted options and
    // baseline ask for the same amount.
    const size_t delay = 143;
    for (size_t i = 0; i < delay; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
    double worst = 0;
    for (size_t i = delay; i < in.size(); ++i) {
        worst = std::max({worst, double(std::abs(out.left[i] - in.left[i - delay])),
                          double(std::abs(out.right[i] - in.right[i - delay]))});
    }
    // The bound is about one float rounding step near full scale, so the chain may round but must
    // not filter or scale audibly.
    EXPECT_LT(worst, 2e-7);
}

// Idle equaliser stages are skipped; a stage must come back to life when a control moves it and go
// quiet again when it returns to 0 dB. After a completed glide and a reset, a DSP that glided to the
// options must sound bit for bit like one built with them, and gliding back must give the neutral chain.
TEST(OpenMasteringPreviewDSP, GlidedEqualiserMatchesOneBuiltWithTheOptionsBitForBit) {
    const DenormalGuard ftz;
    struct Case {
        const char* name;
        void (*apply)(MasteringOptions&);
    };
    // Each entry moves a single control, so a failure names the equaliser control whose stages
    // went wrong. The lambdas capture nothing, which lets them convert to the plain function
    // pointer in Case.
    const Case cases[] = {
        {"bassWeight", [](MasteringOptions& o) { o.bassWeight += 3; }},
        {"lowMidCleanup", [](MasteringOptions& o) { o.lowMidCleanup += 2; }},
        {"bassTightness", [](MasteringOptions& o) { o.bassTightness += 4; }},
        {"toneTilt", [](MasteringOptions& o) { o.toneTilt -= 5; }},
        {"warmth", [](MasteringOptions& o) { o.warmth += 6; }},
        {"presence", [](MasteringOptions& o) { o.presence += 2; }},
        {"air", [](MasteringOptions& o) { o.air -= 2; }},
        {"harshnessControl", [](MasteringOptions& o) { o.harshnessControl += 5; }},
        {"vocalFocus", [](MasteringOptions& o) { o.vocalFocus += 3; }},
    };
    const MasteringOptions neutral = test::defaults();
    const OpenPreviewSourceAnalysis analysis{-14.0, 0.1, -3.0};
    const Stereo warmUp = stereoNoise(7000, 0.3f, 21);
    const Stereo probe = stereoNoise(3000, 0.3f, 22);
    for (const Case& c : cases) {
        MasteringOptions moved = neutral;
        c.apply(moved);
        OpenMasteringPreviewDSP built(moved, neutral, analysis, 2, kRate);
        OpenMasteringPreviewDSP glided(neutral, neutral, analysis, 2, kRate);
        OpenMasteringPreviewDSP neutralDsp(neutral, neutral, analysis, 2, kRate);
        // This DSP was built neutral, so its equaliser stages are idle when the glide begins and
        // have to be woken by the new targets.
        glided.updateTargets(moved, neutral, analysis);
        const Stereo during = run(glided, warmUp);  // longer than the 0.12 s glide
        const Stereo still = run(neutralDsp, warmUp);
        // The moved stages work from the glide on, not only after the next reset.
        EXPECT_FALSE(std::equal(during.left.begin() + 6000, during.left.end(), still.left.begin() + 6000))
            << c.name;
        // Reset must come after the glide has finished. It clears the differing histories of the
        // two DSPs, so that the probe runs from equal states and memcmp can demand identical bits.
        built.reset();
        glided.reset();
        const Stereo a = run(built, probe);
        const Stereo b = run(glided, probe);
        EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.size() * sizeof(float)), 0) << c.name;
        EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), a.size() * sizeof(float)), 0) << c.name;
        neutralDsp.reset();
        const Stereo plain = run(neutralDsp, probe);
        EXPECT_FALSE(std::equal(a.left.begin(), a.left.end(), plain.left.begin())) << c.name;

        // Back to neutral while the moved stages still ring: they keep filtering until the glide ends.
        glided.updateTargets(neutral, neutral, analysis);
        // The 7000 frames again outlast the glide, so the stages have arrived at 0 dB before the
        // reset and the comparison with the neutral chain is exact.
        run(glided, warmUp);
        glided.reset();
        neutralDsp.reset();
        const Stereo back = run(glided, probe);
        const Stereo reference = run(neutralDsp, probe);
        EXPECT_EQ(std::memcmp(back.left.data(), reference.left.data(), back.size() * sizeof(float)), 0)
            << c.name;
        EXPECT_EQ(std::memcmp(back.right.data(), reference.right.data(), back.size() * sizeof(float)), 0)
            << c.name;
    }
}

TEST(OpenMasteringPreviewDSP, NonFiniteInputBecomesSilenceOnThatChannelOnly) {
    OpenMasteringPreviewDSP dsp(test::defaults(), test::defaults(), {}, 2, kRate);
    Stereo in = stereoNoise(2000, 0.5f, 8);
    // The bad samples sit at different frames on each side, so a leak into the other channel would
    // show up. The value 1e30 is finite and therefore is not silenced; the limiter has to bring it
    // down instead.
    in.left[500] = std::nanf("");
    in.left[501] = INFINITY;
    in.right[900] = -INFINITY;
    in.left[902] = 1e30f;
    const Stereo out = run(dsp, in);
    EXPECT_EQ(out.left[500 + 143], 0.0f);
    EXPECT_EQ(out.left[501 + 143], 0.0f);
    EXPECT_EQ(out.right[900 + 143], 0.0f);
    // The right sample that shares its frame with the NaN on the left must come through unchanged.
    EXPECT_NEAR(out.right[500 + 143], in.right[500], 1e-6);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i]));
        ASSERT_LE(std::abs(out.left[i]), 1.0f);
    }
    // A NaN stored in a filter state would keep feeding back into later frames, so the states are
    // checked as well as the output.
    for (const auto& stage : dsp.filterStages()) {
        for (float z : stage.z1) EXPECT_TRUE(std::isfinite(z));
    }
    // This sample leaves at frame 843, before the 1e30 enters at frame 902, so the limiter has not
    // yet begun to react to it.
    EXPECT_NEAR(out.left[700 + 143], in.left[700], 1e-6);
}

TEST(OpenMasteringPreviewDSP, OutputNeverExceedsCeilingTimesTrimWhateverTheSettings) {
    const DenormalGuard ftz;
    const MasteringOptions baseline = test::defaults();
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int round = 0; round < 6; ++round) {
        // The settings are drawn in sequence from one seeded generator, so adding or removing a
        // draw changes the values that follow it, in later rounds too.
        MasteringOptions o = baseline;
        o.loudness += 6.0 + 6.0 * u(rng);
        o.bassWeight += 4 * u(rng);
        o.toneTilt += 6 * u(rng);
        o.stereoWidth += 20 * u(rng);
        o.masteringStrength += 4 * u(rng);
        o.ambienceDepth = 50 + 50 * u(rng);
        o.ambienceStyle = round % 2 ? MasteringAmbienceStyle::softPlate : MasteringAmbienceStyle::naturalRoom;
        o.dynamics = static_cast<DynamicsStyle>(round % 4);
        // Needs at least six allowed peak values, one for each round.
        o.truePeakDbTP = allowedTruePeakValues[static_cast<size_t>(round)];
        OpenMasteringPreviewDSP dsp(o, baseline, {-14.0, 0.2, -0.3}, 2, kRate);
        const Stereo in = stereoNoise(24000, 3.6f, 20 + round);
        const Stereo out = run(dsp, in);
        // The DSP was built with its options and not retargeted, so no glide moves the ceiling or
        // the trim during the run and one bound holds for the whole output.
        const float bound = dsp.settings().limiterCeiling * dsp.settings().outputTrimGain;
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_LE(std::abs(out.left[i]), bound) << round << " " << i;
            ASSERT_LE(std::abs(out.right[i]), bound) << round << " " << i;
        }
        // Without this check the bound could hold simply because the limiter had nothing to
        // reduce.
        EXPECT_GT(dsp.limiterGainReductionMeterDb(), 0.0f);
    }
}

TEST(OpenMasteringPreviewDSP, GlideEndsExactlyOnTargetAndLowerCeilingAppliesAtOnce) {
    MasteringOptions baseline = test::defaults();
    OpenMasteringPreviewDSP dsp(baseline, baseline, {}, 2, kRate);
    MasteringOptions next = baseline;
    next.toneTilt += 4;
    next.stereoWidth += 10;
    next.truePeakDbTP = -2.0;  // lower ceiling
    dsp.updateTargets(next, baseline, {});
    EXPECT_EQ(dsp.parameterSmoothingFramesRemaining(), 5760);
    const Stereo in = stereoNoise(1, 0.1f, 9);
    // One frame is enough to tell the two behaviours apart: the lower ceiling is already in force,
    // while the width has only begun to move.
    run(dsp, in);
    EXPECT_EQ(dsp.settings().limiterCeiling, dsp.targetSettings().limiterCeiling);
    EXPECT_NE(dsp.settings().widthAmount, dsp.targetSettings().widthAmount);
    // Together with the first frame this makes exactly 5760, the full glide. The values are then
    // compared for equality, so the last step must land on the target and not merely come close.
    const Stereo rest = stereoNoise(5759, 0.1f, 10);
    run(dsp, rest);
    EXPECT_EQ(dsp.parameterSmoothingFramesRemaining(), 0);
    const OpenPreviewSettings& now = dsp.settings();
    const OpenPreviewSettings& target = dsp.targetSettings();
    EXPECT_EQ(now.widthAmount, target.widthAmount);
    EXPECT_EQ(now.preGain, target.preGain);
    EXPECT_EQ(now.outputTrimGain, target.outputTrimGain);
    EXPECT_TRUE(now.dynamics == target.dynamics);
    EXPECT_TRUE(now.strength == target.strength);
    // The equaliser's gain fields stay; its filters glide instead.
    EXPECT_EQ(now.toneHighShelfGainDb, 0.0f);
    for (const auto& stage : dsp.filterStages()) EXPECT_EQ(stage.coefficients, stage.targetCoefficients);

    // A higher ceiling glides up.
    dsp.updateTargets(baseline, baseline, {});
    run(dsp, in);
    // The old ceiling is -2.06 dB, about 0.789, and the new one -1.06 dB, about 0.885. After one
    // frame the value must lie strictly between them. A ceiling may fall at once but rises
    // gradually.
    EXPECT_GT(dsp.settings().limiterCeiling, std::pow(10.0f, -2.06f / 20.0f));
    EXPECT_LT(dsp.settings().limiterCeiling, dsp.targetSettings().limiterCeiling);
}

TEST(OpenMasteringPreviewDSP, DriveDropWhileLimitingResetsDynamicsAndRaiseOnlyGlides) {
    const MasteringOptions baseline = test::defaults();
    MasteringOptions loud = baseline;
    loud.loudness += 6;
    OpenMasteringPreviewDSP dsp(loud, baseline, {}, 2, kRate);
    run(dsp, stereoNoise(4800, 0.9f, 12));
    // The reset below depends on the limiter being at work, so the test stops here if the loud
    // noise did not engage it.
    ASSERT_TRUE(dsp.isLimiterBusy());
    const float before = dsp.settings().preGain;

    MasteringOptions quieter = loud;
    quieter.loudness -= 2;  // drive product drops by 2 dB plus the limiter push
    OpenPreviewSettings target = buildPreviewSettings(quieter, baseline, {}, kRate);
    // This must be asked before updateTargets, which changes the state that the answer is compared
    // against.
    ASSERT_TRUE(dsp.shouldResetDynamics(target));
    dsp.updateTargets(target);
    EXPECT_EQ(dsp.settings().preGain, target.preGain);  // lowered at once
    EXPECT_LT(dsp.settings().preGain, before);
    // The reset returns the limiter to unity gain with no further reduction scheduled, and puts
    // the envelope follower back on its small positive floor, so its logarithm stays finite.
    EXPECT_EQ(dsp.limiterAttenuation(), 1.0f);
    EXPECT_EQ(dsp.limiterNextLength(), 0);
    EXPECT_FLOAT_EQ(dsp.dynamicsEnvelope(), 1e-9f);

    // Raising glides: no reset, the current pre-gain stays until frames run.
    run(dsp, stereoNoise(9600, 0.9f, 13));
    const float current = dsp.settings().preGain;
    OpenPreviewSettings louder = buildPreviewSettings(loud, baseline, {}, kRate);
    EXPECT_FALSE(dsp.shouldResetDynamics(louder));
    dsp.updateTargets(louder);
    EXPECT_EQ(dsp.settings().preGain, current);
}

TEST(OpenMasteringPreviewDSP, MonoProcessingLeavesWidthFocusAndAmbienceAlone) {
    MasteringOptions o = test::defaults();
    MasteringOptions wanted = o;
    wanted.ambienceDepth = 80;
    wanted.stereoWidth += 20;
    OpenMasteringPreviewDSP dsp(wanted, o, {}, 1, kRate);
    const auto x = test::noise(3000, 0.5f, 14);
    const float* channels[1] = {x.data()};
    for (size_t i = 0; i < x.size(); ++i) {
        dsp.processFrame(channels, static_cast<int64_t>(i), 1);
        // The check starts at frame 143 because i - 143 is unsigned and would wrap around below
        // that. The delayed input must come back unchanged although width and ambience were asked
        // for.
        if (i >= 143) ASSERT_NEAR(dsp.shapedFrame()[0], x[i - 143], 1e-6);
    }
    EXPECT_TRUE(dsp.ambience().isBypassed());
    // A stereo DSP fed one channel leaves entry 1 alone and keeps the ambience bypassed.
    OpenMasteringPreviewDSP stereo(wanted, o, {}, 2, kRate);
    // The value marks the entry: if processing one channel wrote to the second, 0.25 would be gone
    // afterwards.
    stereo.shapedFrame()[1] = 0.25f;
    test::AllocationCounter counter;
    {
        test::CountAllocationsOnThisThread scope;
        for (size_t i = 0; i < 500; ++i) stereo.processFrame(channels, static_cast<int64_t>(i), 1);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(stereo.shapedFrame()[1], 0.25f);
    EXPECT_TRUE(stereo.ambience().isBypassed());
}

TEST(OpenMasteringPreviewDSP, InactiveEnvelopeTouchesNeitherFrameNorFollower) {
    OpenMasteringPreviewDSP dsp(limiterOnly(0.9f), 2, kRate);
    // With ratio 1, no curve and unity makeup the envelope cannot change the level, so it is
    // skipped even at full mix, and the follower keeps its old value as well.
    OpenPreviewEnvelopeSettings e;  // curve none, ratio 1, makeup 1
    e.mix = 1.0f;
    dsp.shapedFrame() = {0.5f, -0.25f};
    float follower = 0.3f;
    dsp.applyEnvelope(e, follower, 2);
    EXPECT_EQ(follower, 0.3f);
    EXPECT_EQ(dsp.shapedFrame()[0], 0.5f);
    EXPECT_EQ(dsp.shapedFrame()[1], -0.25f);
    // A compressor above threshold with instant attack: gain = s (env - T) in dB.
    e.ratio = 2.0f;
    e.thresholdDb = -20.0f;
    // A coefficient of 0 makes the follower take the new level in one step. That level is 0.5, the
    // larger of the two magnitudes, or about -6.02 dB.
    e.attackCoefficient = 0.0f;
    dsp.shapedFrame() = {0.5f, -0.25f};
    dsp.applyEnvelope(e, follower, 2);
    EXPECT_EQ(follower, 0.5f);
    const float envDb = 20.0f * std::log10(0.5f);
    // The slope for ratio 2 is 1/2 - 1 = -0.5. The level lies 13.98 dB above the threshold, so the
    // gain is about -6.99 dB and 0.5 becomes about 0.224.
    EXPECT_NEAR(dsp.shapedFrame()[0], 0.5f * std::pow(10.0f, -0.5f * (envDb + 20.0f) / 20.0f), 1e-6);
}

TEST(OpenMasteringPreviewDSP, CurvesInterpolateBetweenTheirPoints) {
    OpenMasteringPreviewDSP dsp(limiterOnly(0.9f), 1, kRate);
    OpenPreviewEnvelopeSettings e;
    e.curve = OpenPreviewEnvelopeCurve::dynamicsStrong;
    e.mix = 1.0f;
    e.attackCoefficient = 0.0f;
    e.releaseCoefficient = 0.0f;
    struct Case {
        float level;
        float outDb;  // expected curve output for the level's dB
    };
    const float knee = std::pow(10.0f, -24.0f / 20.0f);
    // The curve maps -24 dB to -28.8 dB, a cut of 4.8 dB. It is flat outside its end points: 1e-5
    // is -100 dB and maps to -80 dB, so it is raised by 20 dB to 1e-4, and 2.0 is about +6 dB and
    // maps to 0 dB, so it comes out as 1.0.
    for (const Case& c : {Case{knee, -28.8f}, Case{1e-5f, -80.0f + 0.0f}, Case{2.0f, 0.0f}}) {
        float follower = 0.0f;
        dsp.shapedFrame() = {c.level};
        dsp.applyEnvelope(e, follower, 1);
        const float envDb = 20.0f * std::log10(c.level);
        const float expectedOut = envDb <= -80.0f ? -80.0f : c.outDb;
        EXPECT_NEAR(dsp.shapedFrame()[0], c.level * std::pow(10.0f, (expectedOut - envDb) / 20.0f),
                    1e-6f * c.level + 1e-9f)
            << c.level;
    }
}

TEST(OpenMasteringPreviewDSP, InterSamplePeakEstimateStartsGainReductionBelowTheCeiling) {
    OpenMasteringPreviewDSP dsp(limiterOnly(0.9f), 1, kRate);
    // None of the four samples reaches the ceiling of 0.9, so a detector looking at samples alone
    // would do nothing. The fourth sample is needed because the Catmull-Rom curve between 0.8 and
    // 0.89 also uses one neighbour on each side: at t = 0.5 it is (9 * (0.8 + 0.89) - 0.2 - 0.5) /
    // 16 = 0.906875.
    for (float v : {0.2f, 0.8f, 0.89f, 0.5f}) {
        dsp.shapedFrame()[0] = v;
        dsp.applyLimiter(1);
    }
    // Between 0.8 and 0.89 the curve reads 0.906875 at t = 0.5 and 0.913203 at t = 0.75; the estimate is
    // the largest of them.
    EXPECT_NEAR(dsp.limiterInterpolatedPeak(1, 1), 0.913203125f, 1e-6);
    EXPECT_TRUE(dsp.isLimiterBusy());
    EXPECT_LT(dsp.limiterDelta(), 0.0f);
}

TEST(OpenMasteringPreviewDSP, SinglePeakIsHeldAtTheCeilingAndTheLimiterReturnsToIdle) {
    OpenMasteringPreviewDSP dsp(limiterOnly(0.9f), 2, kRate);
    const int B = dsp.limiterBufferFrameCount();
    float maxOut = 0.0f;
    bool sawRelease = false;
    float previousAttenuation = 0.0f;
    float releaseStep = 0.0f;
    for (int i = 0; i < 48000; ++i) {
        // A peak of 2.0 under a ceiling of 0.9 needs a gain of 0.45. With a ring of 144 frames it
        // leaves at frame 1143, by which time the gain must have come down.
        const float x = i == 1000 ? 2.0f : 0.0f;
        dsp.shapedFrame() = {x, -x};
        dsp.applyLimiter(2);
        maxOut = std::max(maxOut, std::abs(dsp.shapedFrame()[0]));
        // The first frame in this window only marks that the release has begun. The second one
        // gives the step, since a difference needs the attenuation of the frame before.
        if (i > 1000 + B && dsp.limiterAttenuation() < 1.0f) {
            if (sawRelease && releaseStep == 0.0f)
                releaseStep = dsp.limiterAttenuation() - previousAttenuation;
            sawRelease = true;
        }
        previousAttenuation = dsp.limiterAttenuation();
    }
    EXPECT_LE(maxOut, 0.9f);
    EXPECT_GT(maxOut, 0.85f);
    // The release climbs in a straight line from 0.45 to 1 over 0.054 s, which is 2592 frames, so
    // each frame adds about 0.000212.
    EXPECT_NEAR(releaseStep, (1.0f - 0.45f) / (0.054f * 48000.0f), 1e-6f);
    // Once the release is complete the limiter is idle again: gain 1, no slope, nothing scheduled.
    EXPECT_EQ(dsp.limiterAttenuation(), 1.0f);
    EXPECT_EQ(dsp.limiterDelta(), 0.0f);
    EXPECT_FALSE(dsp.isLimiterBusy());
    EXPECT_EQ(dsp.limiterGainReductionMeterDb(), 0.0f);
}

TEST(OpenMasteringPreviewDSP, LimiterWithoutLookAheadAtVeryLowRates) {
    OpenPreviewSettings s = limiterOnly(0.5f);
    OpenMasteringPreviewDSP dsp(s, 1, 400);
    ASSERT_EQ(dsp.limiterBufferFrameCount(), 1);
    dsp.shapedFrame()[0] = 0.3f;
    dsp.applyLimiter(1);
    EXPECT_EQ(dsp.shapedFrame()[0], 0.3f);  // no delay
    // With a ring of one frame there is no time to prepare, so the gain has to drop on the very
    // frame that carries the peak.
    dsp.shapedFrame()[0] = 3.0f;
    dsp.applyLimiter(1);
    EXPECT_LE(std::abs(dsp.shapedFrame()[0]), 0.5f);
}

TEST(OpenPreviewASoftClipper, ItsTanhStaysWithinTwoUlpOfTheExactValue) {
    double worst = 0;
    for (float x = -12.0f; x < 12.0f; x += 0.00037f) {
        const double exact = std::tanh(static_cast<double>(x));
        const float exactFloat = static_cast<float>(exact);
        // One ulp is the gap from the rounded result to the next float above it, about 1.2e-7 near
        // 1. The error is measured against the double value, so rounding to float already uses up
        // to half an ulp.
        const double ulp = std::nextafter(std::fabs(exactFloat), 2.0f) - std::fabs(exactFloat);
        if (exact == 0.0) continue;
        worst = std::max(worst, std::abs(previewTanh(x) - exact) / ulp);
    }
    EXPECT_LE(worst, 2.0);
    EXPECT_EQ(previewTanh(INFINITY), 1.0f);
    EXPECT_EQ(previewTanh(-INFINITY), -1.0f);
    EXPECT_EQ(previewTanh(100.0f), 1.0f);
    EXPECT_TRUE(std::isnan(previewTanh(std::nanf(""))));
    // For tiny inputs tanh(x) equals x within float precision, so the function must return the
    // input itself and not lose it to cancellation or underflow.
    EXPECT_EQ(previewTanh(1e-30f), 1e-30f);
}

TEST(OpenPreviewASoftClipper, FilterIdentities) {
    OpenPreviewASoftClipper clipper(2, 4, kRate);
    // Zero in: zero out, states stay zero.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(clipper.process(0.0f, 0, 0.9f, 0.95f), 0.0f);
    EXPECT_EQ(clipper.channels[0].preFilter.w0, 0.0f);
    EXPECT_EQ(clipper.channels[0].postFilter.w1, 0.0f);
    // Unity gain at 0 Hz.
    const auto f = OpenPreviewASoftClipper::makeClipperLowpass(4, kRate);
    // At 0 Hz the delays have no effect, and the response is the sum of the b coefficients over
    // one plus the sum of the a coefficients.
    EXPECT_NEAR((f.b0 + f.b1 + f.b2) / (1.0f + f.a1 + f.a2), 1.0f, 1e-6);
    // Output is N/2 times the post-filter output of the first sub-sample: for a small first input the
    // filters are linear and the result is 2 * post(tanh-scaled pre(x)) on the first tick.
    const float x = 1e-3f;
    const float pre = f.b0 * x;
    const float shaped = std::tanh(pre / 0.9f) * 0.9f * 0.95f;
    // Channel 1 has not been used so far, so its filters are empty and the first output depends on
    // b0 alone, once for each filter. With oversampling 4 the factor N/2 is 2.
    EXPECT_NEAR(clipper.process(x, 1, 0.9f, 0.95f), 2.0f * f.b0 * shaped, 1e-9);
    // Out of range channel gives 0.
    EXPECT_EQ(clipper.process(0.5f, 5, 0.9f, 0.95f), 0.0f);
}

TEST(OpenPreviewASoftClipper, StereoNaNSilencesOnlyThatChannel) {
    OpenPreviewASoftClipper a(2, 4, kRate);
    OpenPreviewASoftClipper b(2, 4, kRate);
    const auto x = test::noise(200, 1.5f, 15);
    // Both clippers receive the same history, so their right channels are in the same state when
    // the odd frame arrives.
    for (size_t i = 0; i < x.size(); ++i) {
        a.processStereo(x[i], -x[i], 0.93f, 0.96f);
        b.processStereo(x[i], -x[i], 0.93f, 0.96f);
    }
    const auto [l, r] = a.processStereo(std::nanf(""), 0.7f, 0.93f, 0.96f);
    // Only the left inputs differ, NaN against 0.1, so equal right outputs show that nothing
    // crosses between the channels. The left filter state is cleared as well.
    const float reference = b.processStereo(0.1f, 0.7f, 0.93f, 0.96f).second;
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, reference);
    EXPECT_EQ(a.channels[0].preFilter.w0, 0.0f);
}

TEST(OpenMasteringPreviewDSP, BypassedClipperMeterDecaysToZero) {
    const MasteringOptions baseline = test::defaults();
    MasteringOptions loud = baseline;
    loud.loudness += 5;
    OpenMasteringPreviewDSP dsp(loud, baseline, {std::nullopt, 0.1, -1.0}, 2, kRate);
    ASSERT_GT(dsp.settings().clipperDriveGain, 1.0001f);
    run(dsp, stereoNoise(2000, 0.9f, 16));
    ASSERT_GT(dsp.clipperShaveMeterDb(), 0.05f);
    dsp.updateTargets(baseline, baseline, {std::nullopt, 0.1, -1.0});
    // The clipper drive glides back to unity within the first 0.12 s of these two seconds. The
    // meter then has to reach exactly 0, not just a small remainder, although the clipper is no
    // longer running.
    run(dsp, stereoNoise(96000, 0.5f, 17));
    EXPECT_EQ(dsp.clipperShaveMeterDb(), 0.0f);
}

TEST(OpenMasteringPreviewDSP, ProcessBufferEqualsAFrameLoopAndPollsForCancellation) {
    const DenormalGuard ftz;
    MasteringOptions baseline = test::defaults();
    MasteringOptions o = baseline;
    o.loudness += 4;
    o.ambienceDepth = 60;
    o.masteringStrength = 2;
    const Stereo in = stereoNoise(40000, 0.7f, 18);
    OpenMasteringPreviewDSP a(o, baseline, {std::nullopt, 0.1, -1.0}, 2, kRate);
    OpenMasteringPreviewDSP b(o, baseline, {std::nullopt, 0.1, -1.0}, 2, kRate);
    const Stereo expected = run(a, in);
    Stereo out{std::vector<float>(in.size()), std::vector<float>(in.size())};
    const float* input[2] = {in.left.data(), in.right.data()};
    float* output[2] = {out.left.data(), out.right.data()};
    int asked = 0;
    // The callback is asked before frame 0 and then after each block of 16384 frames. Returning
    // false lets the work go on.
    b.processBuffer(input, output, static_cast<int64_t>(in.size()), [&] {
        ++asked;
        return false;
    });
    EXPECT_EQ(asked, 3);  // frames 0, 16384, 32768
    EXPECT_EQ(std::memcmp(out.left.data(), expected.left.data(), in.size() * 4), 0);
    EXPECT_EQ(std::memcmp(out.right.data(), expected.right.data(), in.size() * 4), 0);

    // Cancelled at 16384: the frames before stay written, the rest untouched.
    OpenMasteringPreviewDSP c(o, baseline, {std::nullopt, 0.1, -1.0}, 2, kRate);
    // The fill value 7.0 lies far above what the limiter lets through, so an untouched sample
    // cannot be mistaken for an output sample.
    Stereo partial{std::vector<float>(in.size(), 7.0f), std::vector<float>(in.size(), 7.0f)};
    float* partialOut[2] = {partial.left.data(), partial.right.data()};
    int calls = 0;
    EXPECT_THROW(
        c.processBuffer(input, partialOut, static_cast<int64_t>(in.size()), [&] { return ++calls == 2; }),
        CancellationError);
    EXPECT_EQ(partial.left[16383], expected.left[16383]);
    EXPECT_EQ(partial.left[16384], 7.0f);
}

}  // namespace
}  // namespace zantoro
