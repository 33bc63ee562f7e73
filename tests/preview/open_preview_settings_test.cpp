/*
 * Checks how mastering options, an optional baseline and the measured source turn into the numbers
 * that the preview chain runs on. With a baseline the settings carry the difference between the
 * two versions, so equal options must give exact unity values; without one, the wanted options are
 * judged against the source or used as they stand. The tests go from gains, width and ambience
 * through clipper, limiter and envelopes to the small coefficient formulas and the biquad designs.
 * Expected values are recomputed from the formula where that is short, and caps and thresholds are
 * tested from both sides in several places.
 */
#include "preview/open_preview_settings.h"

#include <cmath>
#include <complex>

#include <gtest/gtest.h>

#include "preview/open_preview_math.h"

namespace zantoro {
namespace {

constexpr double kRate = 48000.0;

// The defaults leave the loudness unknown and describe a source with an RMS of 0.1, or -20 dB, and
// a peak of -1 dBFS, so its crest is 19 dB. The clipper test relies on these figures.
OpenPreviewSourceAnalysis analysis(std::optional<double> lufs = std::nullopt, double rms = 0.1,
                                   double peak = -1.0) {
    return {lufs, rms, peak};
}

TEST(OpenPreviewSettings, OptionsEqualToTheBaselineGiveANeutralChain) {
    MasteringOptions o = MasteringOptions::defaultOptions();
    o.bassWeight = 2;
    o.warmth = 1.5;
    o.ambienceDepth = 40;
    o.masteringStrength = 2;
    o.dynamics = DynamicsStyle::denser;
    const OpenPreviewSettings s = buildPreviewSettings(o, o, analysis(-9.0, 0.2, -0.5), kRate);
    // The comparisons are exact where a neutral value is expected, because a gain that is merely
    // close to 1 would still alter each sample. The source loudness of -9 LUFS has no influence
    // once a baseline is given.
    EXPECT_EQ(s.preGain, 1.0f);
    for (float gain : previewFilterStageGains(s)) EXPECT_EQ(gain, 0.0f);
    EXPECT_EQ(s.vocalFocusMidPresenceGainDb, 0.0f);
    EXPECT_EQ(s.widthAmount, 1.0f);
    EXPECT_EQ(s.vocalFocusSideLevel, 1.0f);
    EXPECT_EQ(s.ambienceWetGain, 0.0f);
    EXPECT_EQ(s.clipperDriveGain, 1.0f);
    EXPECT_EQ(s.clipperThreshold, 1.0f);
    EXPECT_EQ(s.clipperOutputGain, 1.0f);
    EXPECT_EQ(s.clipperMakeupGain, 1.0f);
    EXPECT_EQ(s.limiterDriveGain, 1.0f);
    EXPECT_EQ(s.outputTrimGain, 1.0f);
    EXPECT_EQ(s.strengthPreviewMakeupGain, 1.0f);
    EXPECT_EQ(s.dynamics.mix, 0.0f);
    EXPECT_EQ(s.strength.mix, 0.0f);
    // The ceiling lies 0.06 dB below the chosen true peak, here -1 dB, which comes to about 0.885.
    EXPECT_FLOAT_EQ(s.limiterCeiling, static_cast<float>(std::pow(10.0, -1.06 / 20.0)));
}

TEST(OpenPreviewSettings, PreGainFollowsTheLoudnessDifferenceWithinTwelveDecibels) {
    MasteringOptions o = MasteringOptions::defaultOptions();
    EXPECT_EQ(buildPreviewSettings(o, std::nullopt, analysis(), kRate).preGain, 1.0f);
    o.loudness = -6.0;
    // Without a baseline and without a source loudness the pre-gain stays at unity.
    EXPECT_EQ(buildPreviewSettings(o, std::nullopt, analysis(), kRate).preGain, 1.0f);
    // Without a baseline the source loudness takes its place: -6 - (-10) = +4 dB, a factor of
    // about 1.585.
    EXPECT_FLOAT_EQ(buildPreviewSettings(o, std::nullopt, analysis(-10.0), kRate).preGain,
                    static_cast<float>(std::pow(10.0, 4.0 / 20.0)));
    MasteringOptions baseline = o;
    // A difference of 20 dB is cut to 12 dB, so the pre-gain goes no higher than about 3.98 on
    // this path.
    o.loudness = baseline.loudness + 20.0;
    EXPECT_FLOAT_EQ(buildPreviewSettings(o, baseline, analysis(), kRate).preGain,
                    static_cast<float>(std::pow(10.0, 12.0 / 20.0)));
    // Silence measured at -120 LUFS asks for +108.8 dB, which stops at +12.
    EXPECT_FLOAT_EQ(buildPreviewSettings(baseline, std::nullopt, analysis(-120.0), kRate).preGain,
                    static_cast<float>(std::pow(10.0, 12.0 / 20.0)));
}

TEST(OpenPreviewSettings, NonFiniteOptionsCountAsNoDifference) {
    MasteringOptions o = MasteringOptions::defaultOptions();
    const MasteringOptions baseline = o;
    // NaN and both infinities are tried on different controls, and each must leave its own gain
    // neutral. The limiter drive also derives from loudness, so it is checked for the same NaN.
    o.loudness = std::nan("");
    o.bassWeight = INFINITY;
    o.warmth = -INFINITY;
    const OpenPreviewSettings s = buildPreviewSettings(o, baseline, analysis(), kRate);
    EXPECT_EQ(s.preGain, 1.0f);
    EXPECT_EQ(s.lowShelfGainDb, 0.0f);
    EXPECT_EQ(s.warmthLowShelfGainDb, 0.0f);
    EXPECT_EQ(s.limiterDriveGain, 1.0f);
}

TEST(OpenPreviewSettings, EqualiserWidthAndSideLevelFollowTheirTables) {
    MasteringOptions baseline = MasteringOptions::defaultOptions();
    MasteringOptions o = baseline;
    o.bassWeight += 10;        // capped at 4
    o.toneTilt += 5;           // low shelf -1.6, high shelf 2.4
    o.harshnessControl += 20;  // primary -18 -> -10.8, secondary -7 -> -4.2
    o.stereoWidth += 10;       // 1.12
    o.vocalFocus += 2;         // side 1 - 0.07
    const OpenPreviewSettings s = buildPreviewSettings(o, baseline, analysis(), kRate);
    EXPECT_FLOAT_EQ(s.lowShelfGainDb, 4.0f);
    EXPECT_FLOAT_EQ(s.toneLowShelfGainDb, -1.6f);
    EXPECT_FLOAT_EQ(s.toneHighShelfGainDb, 2.4f);
    EXPECT_FLOAT_EQ(s.harshnessPrimaryGainDb, -10.8f);
    EXPECT_FLOAT_EQ(s.harshnessSecondaryGainDb, -4.2f);
    EXPECT_FLOAT_EQ(s.widthAmount, 1.12f);
    EXPECT_FLOAT_EQ(s.vocalFocusSideLevel, 0.93f);
    EXPECT_FLOAT_EQ(s.vocalFocusMidPresenceGainDb, 1.3f);
    // Raising the focus lowers the side signal, and lowering the focus lifts it, but the lift
    // stops at 1.12.
    o.vocalFocus = baseline.vocalFocus - 10;  // 1 + 0.2 -> 1.12
    EXPECT_FLOAT_EQ(buildPreviewSettings(o, baseline, analysis(), kRate).vocalFocusSideLevel, 1.12f);
}

TEST(OpenPreviewSettings, AmbienceWetGainByStyleAndDepth) {
    MasteringOptions o = MasteringOptions::defaultOptions();
    o.ambienceDepth = 40;
    o.ambienceStyle = MasteringAmbienceStyle::softPlate;
    // For depth 40 this is 0.4^1.45 * 0.11, about 0.0291. The power makes small depths much
    // quieter than a straight line would.
    EXPECT_FLOAT_EQ(buildPreviewSettings(o, std::nullopt, analysis(), kRate).ambienceWetGain,
                    static_cast<float>(std::pow(0.4, 1.45) * 0.11));
    EXPECT_EQ(ambienceWetGain(MasteringAmbienceStyle::wideHall, 40),
              ambienceWetGain(MasteringAmbienceStyle::naturalRoom, 40));
    EXPECT_EQ(ambienceWetGain(MasteringAmbienceStyle::naturalRoom, 150),
              ambienceWetGain(MasteringAmbienceStyle::naturalRoom, 100));
    // Negative, NaN and tiny depths give exactly 0, so a caller can compare with zero to see that
    // the ambience is off.
    EXPECT_EQ(ambienceWetGain(MasteringAmbienceStyle::naturalRoom, -5), 0.0);
    EXPECT_EQ(ambienceWetGain(MasteringAmbienceStyle::naturalRoom, std::nan("")), 0.0);
    EXPECT_EQ(ambienceWetGain(MasteringAmbienceStyle::naturalRoom, 0.005), 0.0);
    // Only what the wanted options add over the baseline is heard; less than the baseline gives none.
    MasteringOptions baseline = o;
    baseline.ambienceDepth = 60;
    EXPECT_EQ(buildPreviewSettings(o, baseline, analysis(), kRate).ambienceWetGain, 0.0f);
    // The two wet gains are subtracted, not the two depths. Going from 40 to 60 gives about 0.0524
    // - 0.0291 = 0.0233, while the gain for a depth of 20 would be only about 0.0107.
    EXPECT_FLOAT_EQ(buildPreviewSettings(baseline, o, analysis(), kRate).ambienceWetGain,
                    static_cast<float>((std::pow(0.6, 1.45) - std::pow(0.4, 1.45)) * 0.11));
}

TEST(OpenPreviewSettings, LimiterPushAndOutputTrim) {
    const MasteringOptions baseline = MasteringOptions::defaultOptions();
    MasteringOptions o = baseline;
    o.loudness = baseline.loudness + 1.0;
    OpenPreviewSettings s = buildPreviewSettings(o, baseline, analysis(), kRate);
    EXPECT_EQ(s.limiterDriveGain, 1.0f);
    EXPECT_EQ(s.outputTrimGain, 1.0f);
    // A rise of 1 dB is too small to push the limiter, while 8.2 dB gives a push of 3 dB, a drive
    // of about 1.41. The trim then takes 0.36 dB back after the limiter, a factor of about 0.96.
    o.loudness = baseline.loudness + 8.2;
    s = buildPreviewSettings(o, baseline, analysis(), kRate);
    EXPECT_FLOAT_EQ(s.limiterDriveGain, static_cast<float>(std::pow(10.0, 3.0 / 20.0)));
    EXPECT_FLOAT_EQ(s.outputTrimGain, static_cast<float>(std::pow(10.0, -0.36 / 20.0)));
    EXPECT_FLOAT_EQ(s.limiterAttackSeconds, 0.003f);
    EXPECT_FLOAT_EQ(s.limiterReleaseSeconds, 0.054f);
    EXPECT_FLOAT_EQ(s.clipperReleaseCoefficient, static_cast<float>(std::exp(-1.0 / (0.16 * kRate))));
    o.truePeakDbTP = 0.3;  // snaps to 0 -> ceiling -0.06 dB
    EXPECT_FLOAT_EQ(buildPreviewSettings(o, baseline, analysis(), kRate).limiterCeiling,
                    static_cast<float>(std::pow(10.0, -0.06 / 20.0)));
}

TEST(OpenPreviewSettings, ClipperEngagesOnlyWhenLoudnessOvershootAndPushAreLargeEnough) {
    const MasteringOptions baseline = MasteringOptions::defaultOptions();
    struct Case {
        double loudnessDifference;
        double peakDbFS;
        double rms;
        bool engaged;
    };
    // The overshoot is the source peak plus the loudness increase, measured against the ceiling of
    // -1.06 dB. The first row gives -1 + 4 + 1.06 = 4.06 dB and the third -5 + 4 + 1.06 = 0.06 dB.
    // The second and fourth rows overshoot by more than 1 dB, so they fail on the loudness
    // increase and on the push alone.
    const Case cases[] = {
        {4.0, -1.0, 0.1, true},   // large push, large overshoot
        {1.1, -1.0, 0.1, false},  // loudness increase below 1.15 dB
        {4.0, -5.0, 0.1, false},  // predicted overshoot below 0.55 dB
        {1.2, -1.0, 0.6, false},  // crest 3.4 dB halves a small push below 0.18
    };
    for (const Case& c : cases) {
        MasteringOptions o = baseline;
        o.loudness = baseline.loudness + c.loudnessDifference;
        const OpenPreviewSettings s =
            buildPreviewSettings(o, baseline, analysis(std::nullopt, c.rms, c.peakDbFS), kRate);
        // A bypassed clipper has a drive of exactly 1, and the small margin keeps a nearly neutral
        // drive from counting as engaged.
        EXPECT_EQ(s.clipperDriveGain > 1.0001f, c.engaged) << c.loudnessDifference << " " << c.peakDbFS;
    }
    // Worked through by hand: a = 4, b = 4.06, crest 19 dB -> N = 1.75 (the cap), Q = 1.
    MasteringOptions o = baseline;
    o.loudness = baseline.loudness + 4.0;
    const OpenPreviewSettings s = buildPreviewSettings(o, baseline, analysis(std::nullopt, 0.1, -1.0), kRate);
    EXPECT_NEAR(s.clipperOutputGain, 0.937, 1e-6);
    EXPECT_NEAR(s.clipperThreshold, 0.903, 1e-6);
    // A drive of 1.75 dB is a factor of about 1.223, and the makeup comes to 1 / (0.5 * 1.223 *
    // 0.937), about 1.745.
    EXPECT_NEAR(s.clipperDriveGain, std::pow(10.0, 1.75 / 20.0), 1e-6);
    EXPECT_NEAR(s.clipperMakeupGain, 1.0 / (0.5 * std::pow(10.0, 1.75 / 20.0) * 0.937), 1e-5);
}

TEST(OpenPreviewSettings, StrengthEnvelope) {
    // The sign of the strength picks the method: negative values use the compand curve at full
    // mix, and positive ones a compressor with threshold, ratio and knee that is mixed in partly.
    // At 3 in either direction the amount is 1.
    OpenPreviewEnvelopeSettings e = makeStrengthEnvelopeSettings(-3, kRate);
    EXPECT_EQ(e.curve, OpenPreviewEnvelopeCurve::strengthCompand);
    EXPECT_FLOAT_EQ(e.compandAmount, 1.0f);
    EXPECT_EQ(e.mix, 1.0f);
    e = makeStrengthEnvelopeSettings(3, kRate);
    EXPECT_EQ(e.curve, OpenPreviewEnvelopeCurve::none);
    EXPECT_EQ(e.detector, OpenPreviewDetector::rmsAverage);
    // The threshold is given as a linear level of 0.095, which is about -20.4 dB.
    EXPECT_FLOAT_EQ(e.thresholdDb, static_cast<float>(20.0 * std::log10(0.095)));
    EXPECT_FLOAT_EQ(e.ratio, 2.2f);
    EXPECT_FLOAT_EQ(e.kneeDb, 2.6f);
    EXPECT_FLOAT_EQ(e.mix, 0.42f);
    EXPECT_FLOAT_EQ(e.attackCoefficient, static_cast<float>(previewCoefficient(0.009, kRate)));
    e = makeStrengthEnvelopeSettings(0.02, kRate);  // g below 0.01: no effect
    EXPECT_EQ(e.mix, 0.0f);
    EXPECT_EQ(e.ratio, 1.0f);
    // Beyond 6 the amount stays at 1.35.
    EXPECT_FLOAT_EQ(makeStrengthEnvelopeSettings(-9, kRate).compandAmount, 1.35f);
}

TEST(OpenPreviewSettings, DynamicsEnvelopeBySelectionAndStyleDifference) {
    MasteringOptions baseline = MasteringOptions::defaultOptions();
    baseline.dynamics = DynamicsStyle::denser;
    MasteringOptions o = baseline;
    // The difference counts steps from the baseline's style to the wanted one. Three steps towards
    // more dynamics select the strong curve and one step the gentle curve, while a positive
    // difference gives a compressor.
    o.dynamics = DynamicsStyle::moreDynamic;  // n = -3
    EXPECT_EQ(makeDynamicsEnvelopeSettings(o, baseline, kRate).curve,
              OpenPreviewEnvelopeCurve::dynamicsStrong);
    EXPECT_EQ(dynamicsEnvelopeForStyleDifference(-1, kRate).curve, OpenPreviewEnvelopeCurve::dynamicsGentle);
    EXPECT_FLOAT_EQ(dynamicsEnvelopeForStyleDifference(5, kRate).ratio, 2.55f);
    EXPECT_FLOAT_EQ(dynamicsEnvelopeForStyleDifference(5, kRate).thresholdDb, -22.3835f);
    // Without a baseline the wanted version's own preset applies.
    o = MasteringOptions::defaultOptions();
    o.dynamics = DynamicsStyle::punchier;
    const OpenPreviewEnvelopeSettings punchy = makeDynamicsEnvelopeSettings(o, std::nullopt, kRate);
    EXPECT_FLOAT_EQ(punchy.thresholdDb, -19.1721f);
    EXPECT_FLOAT_EQ(punchy.mix, 0.34f);
    EXPECT_FLOAT_EQ(punchy.attackCoefficient, static_cast<float>(previewCoefficient(0.012, kRate)));
    EXPECT_EQ(makeDynamicsEnvelopeSettings(MasteringOptions::defaultOptions(), std::nullopt, kRate).curve,
              OpenPreviewEnvelopeCurve::dynamicsGentle);
}

TEST(OpenPreviewSettings, LoudnessPushAdaptsTheDynamicsEnvelope) {
    // Base curve none (n = 0): the larger of base and candidate, times from the coefficients.
    MasteringOptions baseline = MasteringOptions::defaultOptions();
    MasteringOptions o = baseline;
    // The push beyond 1.4 dB is 5 - 1.4 = 3.6, and 0.4608 * 3.6 = 1.66 is cut to the cap of 0.55.
    // The threshold follows as -17.5 - 6.5 * 0.55 = -21.075 dB.
    o.loudness += 5.0;  // P = 0.4608 * 3.6 -> 0.55
    OpenPreviewEnvelopeSettings e = makeDynamicsEnvelopeSettings(o, baseline, kRate);
    EXPECT_EQ(e.curve, OpenPreviewEnvelopeCurve::none);
    EXPECT_NEAR(e.thresholdDb, -21.075, 1e-4);
    EXPECT_NEAR(e.ratio, 1.3025, 1e-6);
    EXPECT_NEAR(e.kneeDb, 2.83, 1e-6);
    EXPECT_NEAR(e.mix, 0.234, 1e-6);
    EXPECT_NEAR(e.makeupGain, 1.033, 1e-6);
    EXPECT_NEAR(e.attackCoefficient, previewCoefficient(0.01905, kRate), 1e-7);
    // The release formula from the second half of the test would give 0.16 + 0.03 * 0.45 = 0.1735
    // s here, so the merged envelope does not simply take over the candidate's release.
    EXPECT_NEAR(e.releaseCoefficient, previewCoefficient(0.16, kRate), 1e-7);

    // Base with a curve: replaced by the plain candidate compressor.
    baseline.dynamics = DynamicsStyle::denser;
    o = baseline;
    o.dynamics = DynamicsStyle::moreDynamic;
    o.loudness += 2.0;  // P = 0.4608 * 0.6 = 0.27648 (no style term for n < 0)
    e = makeDynamicsEnvelopeSettings(o, baseline, kRate);
    // This is 0.27648, below the cap, so the values scale with the push: the threshold becomes
    // about -19.3 dB and the release about 0.182 s.
    const double P = 0.6 * 0.8 * 0.96 * 0.6;
    EXPECT_EQ(e.curve, OpenPreviewEnvelopeCurve::none);
    EXPECT_EQ(e.detector, OpenPreviewDetector::peakMaximum);
    EXPECT_NEAR(e.thresholdDb, -17.5 - 6.5 * P, 1e-5);
    EXPECT_NEAR(e.releaseCoefficient, previewCoefficient(0.16 + 0.03 * (1 - P), kRate), 1e-7);
    // A push of exactly 1.4 dB leaves the envelope alone.
    o.loudness = baseline.loudness + 1.4;
    EXPECT_EQ(makeDynamicsEnvelopeSettings(o, baseline, kRate).curve,
              OpenPreviewEnvelopeCurve::dynamicsStrong);
}

TEST(OpenPreviewSettings, EnvelopeCurveRawValues) {
    // The curves use negative raw values, with 0 for none. Numbers outside -3 to 0 have no curve,
    // and the conversion returns an empty optional instead of a default.
    EXPECT_EQ(openPreviewEnvelopeCurveFromRawValue(0), OpenPreviewEnvelopeCurve::none);
    EXPECT_EQ(openPreviewEnvelopeCurveFromRawValue(-2), OpenPreviewEnvelopeCurve::dynamicsStrong);
    EXPECT_EQ(openPreviewEnvelopeCurveFromRawValue(-1), OpenPreviewEnvelopeCurve::dynamicsGentle);
    EXPECT_EQ(openPreviewEnvelopeCurveFromRawValue(-3), OpenPreviewEnvelopeCurve::strengthCompand);
    EXPECT_EQ(openPreviewEnvelopeCurveFromRawValue(1), std::nullopt);
    EXPECT_EQ(openPreviewEnvelopeCurveFromRawValue(-4), std::nullopt);
    EXPECT_EQ(rawValue(OpenPreviewEnvelopeCurve::strengthCompand), -3);
}

TEST(OpenPreviewSettings, CoefficientAndAmount) {
    // The coefficient is exp(-1 / (t * fs)), with the product raised to at least 1. Here 0.1 * 1 =
    // 0.1 and 0.00001 * 48000 = 0.48 both end at 1, so both give about 0.368. Without that floor
    // very short times would drive the coefficient towards 0.
    EXPECT_DOUBLE_EQ(previewCoefficient(0.1, 1.0), std::exp(-1.0));
    EXPECT_DOUBLE_EQ(previewCoefficient(0.00001, 48000), std::exp(-1.0));  // t * fs below 1
    EXPECT_DOUBLE_EQ(previewAmount(0), 0.0);
    // The amount reaches 1 at 3 but only 1.35 at 6, so it grows more slowly in the upper half and
    // then stays flat.
    EXPECT_DOUBLE_EQ(previewAmount(3), 1.0);
    EXPECT_DOUBLE_EQ(previewAmount(6), 1.35);
    EXPECT_DOUBLE_EQ(previewAmount(9), 1.35);
}

// |H(e^jw)| of a designed stage, in dB.
double responseDb(const OpenPreviewBiquadCoefficients& k, double frequency, double rate) {
    // The frequency becomes an angle per sample, and z1 is a delay of one sample at that angle.
    // The coefficients are already divided by a0, which is why the denominator starts with 1.
    const double w = 2.0 * M_PI * frequency / rate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (double(k.b0) + double(k.b1) * z1 + double(k.b2) * z2) /
                                   (1.0 + double(k.a1) * z1 + double(k.a2) * z2);
    return 20.0 * std::log10(std::abs(h));
}

TEST(OpenPreviewBiquadStage, CookbookDesigns) {
    using K = OpenPreviewBiquadStage::Kind;
    // The peaking stage reaches its full gain at the centre frequency. Each shelf is measured far
    // inside its shelf, where the full gain must stand, and far on the other side, where it must
    // have returned to 0 dB.
    const auto peak = OpenPreviewBiquadStage::design(K::peaking, 3200, 1.0, kRate, 2.5);
    EXPECT_NEAR(responseDb(peak, 3200, kRate), 2.5, 1e-3);
    const auto low = OpenPreviewBiquadStage::design(K::lowShelf, 115, 0.707, kRate, -4);
    EXPECT_NEAR(responseDb(low, 1, kRate), -4, 1e-2);
    EXPECT_NEAR(responseDb(low, 23000, kRate), 0, 1e-2);
    const auto high = OpenPreviewBiquadStage::design(K::highShelf, 9200, 0.707, kRate, 2.5);
    EXPECT_NEAR(responseDb(high, 23999, kRate), 2.5, 2e-2);
    EXPECT_NEAR(responseDb(high, 20, kRate), 0, 1e-2);
    // The frequency is limited to 0.45 fs; a rate of at most 1 uses w0 = 0.9 pi.
    EXPECT_EQ(OpenPreviewBiquadStage::design(K::peaking, 30000, 1.0, kRate, 3),
              OpenPreviewBiquadStage::design(K::peaking, 21600, 1.0, kRate, 3));
    const auto lowRate = OpenPreviewBiquadStage::design(K::peaking, 1000, 1.0, 1.0, 3);
    // With w0 = 0.9 pi, Q = 1 and A = 10^(3/40), a1 is -2 cos(w0) / (1 + sin(w0) / (2 A)), about
    // 1.683. The expression spells out the division by a0.
    EXPECT_NEAR(lowRate.a1,
                -2.0 * std::cos(0.9 * M_PI) / (1.0 + std::sin(0.9 * M_PI) / 2.0 / std::pow(10.0, 3.0 / 40.0)),
                1e-6);
}

TEST(OpenPreviewBiquadStage, ZeroDecibelStagesPassTheSignalBitForBit) {
    const OpenPreviewSettings neutral;
    auto stages = makePreviewFilterStages(neutral, 2, kRate);
    ASSERT_EQ(stages.size(), 13u);
    for (const auto& stage : stages) {
        // At 0 dB the numerator equals the denominator. With b0 exactly 1 the input passes
        // straight through, and the feed-forward and feedback terms are equal products that cancel
        // without a rounding remainder.
        EXPECT_EQ(stage.coefficients.b0, 1.0f);
        EXPECT_EQ(stage.coefficients.b1, stage.coefficients.a1);
        EXPECT_EQ(stage.coefficients.b2, stage.coefficients.a2);
        EXPECT_EQ(stage.z1.size(), 2u);
    }
    const float inputs[] = {0.3f, -0.7f, 0.123456f, 1e-3f, -0.999f};
    for (float x : inputs) {
        float y = x;
        // The stages run in series and keep their state from one input to the next, so a remainder
        // left in one of the 13 stages would show in a later sample.
        for (auto& stage : stages) y = stage.process(y, 1);
        EXPECT_EQ(y, x);
    }
}

}  // namespace
}  // namespace zantoro
