/*
 * Checks how measured properties of a source change a finishing preset and which corrective cuts
 * they lead to. Ramps turn ratios into amounts from 0 to 1, and those amounts scale, bound or
 * raise preset fields according to limits in the test pack. Guardrails for poor sources then
 * reduce drive and lower the true-peak ceiling, while the corrective plan takes its cut depths
 * from the preset and its amounts and frequencies from the analysis. Expected numbers depend on
 * the pack's values, so a change there moves them.
 */
#include "engine/analysis/material_adaptation.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/graph/test_pack.h"

namespace zantoro {
namespace {

// Every field set here is nonzero, so a scale applied to it shows up in the result. The side level
// lies above 1 and the mid compressor mix below the pack's 0.8 maximum.
FinishingPreset basePreset() {
    FinishingPreset p;
    p.lowDrive = 1.2;
    p.highExciterAmount = 0.5;
    p.highExciterBlend = 0.25;
    p.highDrive = 1.1;
    p.midCompMix = 0.4;
    p.midPresenceGain = 0.5;
    p.sideAirGain = 1.0;
    p.sidePresenceGain = 0.6;
    p.sideLevel = 1.4;
    p.preLimiterClipDriveDb = 1.0;
    p.correctiveMudMaxCutDb = 3;
    p.correctiveMudQ = 1.2;
    p.correctiveHarshMaxCutDb = 2.5;
    p.correctiveHarshQ = 1.5;
    p.correctiveDeessMaxCutDb = 4;
    p.correctiveDeessQ = 2;
    p.correctiveResonanceMaxCutDb = 3;
    p.correctiveResonanceQ = 6;
    return p;
}

// A bass ratio of 0.2 is too lean to start the vocal rescue, so tests can raise one ratio at a
// time and see its effect alone.
SourceAnalysis neutralAnalysis() {
    SourceAnalysis a;
    a.bassRatio = 0.2;
    a.brightnessRatio = 0.1;
    a.widthRatio = 0.1;
    return a;
}

TEST(Ramps, ShapesAndDegenerateEnds) {
    // The rising ramp is (0.3 - 0.2) / (0.4 - 0.2) = 0.5. The falling one takes its full point
    // first: it is 1 up to 0.1 and reaches 0 at 0.2.
    EXPECT_DOUBLE_EQ(risingRamp(0.3, 0.2, 0.4), 0.5);
    EXPECT_EQ(risingRamp(0.1, 0.2, 0.4), 0);
    EXPECT_EQ(risingRamp(0.9, 0.2, 0.4), 1);
    EXPECT_EQ(risingRamp(0.9, 0.4, 0.4), 0);  // start = full: 0 whatever the value
    EXPECT_EQ(fallingRamp(0.05, 0.1, 0.2), 1);
    EXPECT_DOUBLE_EQ(fallingRamp(0.15, 0.1, 0.2), 0.5);
    EXPECT_EQ(fallingRamp(0.25, 0.1, 0.2), 0);
    EXPECT_EQ(fallingRamp(0.05, 0.2, 0.2), 0);
    // A comparison with NaN is false, so a ramp has to end at 0 for it explicitly; otherwise one
    // bad ratio would spread NaN into the preset.
    EXPECT_EQ(risingRamp(std::nan(""), 0.2, 0.4), 0);
}

TEST(MaterialAdaptation, BrightMaterialHalvesTheHighBandAtFullTame) {
    auto pack = test::graphTestPack();  // highTameScale 0.5, sideAirTameScale 0.5
    SourceAnalysis a = neutralAnalysis();
    a.brightnessRatio = 0.45;  // at or above brightRatioFull 0.4
    FinishingPreset p = adaptFinishingPreset(basePreset(), a, pack);
    EXPECT_DOUBLE_EQ(p.highDrive, 0.55);
    EXPECT_DOUBLE_EQ(p.highExciterAmount, 0.25);
    EXPECT_DOUBLE_EQ(p.highExciterBlend, 0.125);
    EXPECT_DOUBLE_EQ(p.sideAirGain, 0.5);
    EXPECT_DOUBLE_EQ(p.lowDrive, 1.2);

    auto flat = pack;
    // Equal ends switch the taming off: the ratio 0.45 lies above both, yet the ramp gives 0 and
    // the drive stays at 1.1.
    flat.materialAdaptation.brightRatioStart = flat.materialAdaptation.brightRatioFull = 0.3;
    EXPECT_DOUBLE_EQ(adaptFinishingPreset(basePreset(), a, flat).highDrive, 1.1);
}

TEST(MaterialAdaptation, WidthClampAndTheTwoBounds) {
    auto pack = test::graphTestPack();  // sideWidthClampScale 0.5, vocalMidCompMixMax 0.8
    SourceAnalysis a = neutralAnalysis();
    a.widthRatio = 0.5;  // w = 1
    // Only the part above 1 is scaled: 1 + (1.4 - 1) * 0.5 = 1.2.
    EXPECT_DOUBLE_EQ(adaptFinishingPreset(basePreset(), a, pack).sideLevel, 1.2);
    FinishingPreset narrow = basePreset();
    narrow.sideLevel = 0.9;
    // The floor of 1.0 and the mix maximum below hold even for neutral material, independent of
    // the width ramp.
    EXPECT_DOUBLE_EQ(adaptFinishingPreset(narrow, neutralAnalysis(), pack).sideLevel, 1.0);
    FinishingPreset loudMix = basePreset();
    loudMix.midCompMix = 0.95;
    EXPECT_DOUBLE_EQ(adaptFinishingPreset(loudMix, neutralAnalysis(), pack).midCompMix, 0.8);
    // Bass-heavy material loses low drive (bassDriveTameScale 0.4 at full).
    SourceAnalysis bassy = neutralAnalysis();
    bassy.bassRatio = 0.6;
    bassy.brightnessRatio = 0.3;  // bright enough to stop the vocal rescue
    FinishingPreset p = adaptFinishingPreset(basePreset(), bassy, pack);
    // The pack's 0.4 is the share taken away at full amount, so 1 - 0.4 = 0.6 of the drive
    // remains.
    EXPECT_DOUBLE_EQ(p.lowDrive, 1.2 * 0.6);
    EXPECT_DOUBLE_EQ(p.midPresenceGain, 0.5);
}

TEST(MaterialAdaptation, VocalRescueNeedsBassHeavyAndDark) {
    auto pack = test::graphTestPack();
    SourceAnalysis darkBassy = neutralAnalysis();
    darkBassy.bassRatio = 0.5;
    darkBassy.brightnessRatio = 0.05;
    // The amount is 1 only when both conditions are fully met; losing either one, as in the two
    // cases below, brings it to exactly 0.
    EXPECT_EQ(vocalRescueAmount(darkBassy, pack), 1);
    FinishingPreset p = adaptFinishingPreset(basePreset(), darkBassy, pack);
    EXPECT_DOUBLE_EQ(p.midPresenceGain, 0.5 + 1.5);
    EXPECT_DOUBLE_EQ(p.midCompMix, 0.6);
    SourceAnalysis bassyBright = darkBassy;
    bassyBright.brightnessRatio = 0.2;
    EXPECT_EQ(vocalRescueAmount(bassyBright, pack), 0);
    SourceAnalysis darkLean = darkBassy;
    darkLean.bassRatio = 0.2;
    EXPECT_EQ(vocalRescueAmount(darkLean, pack), 0);
}

TEST(SourceGuardrails, LossyDamagedAndCeilings) {
    auto pack = test::graphTestPack();  // lossyExciterScale 0.6, damagedDriveScale 0.8, damaged TP -1.5
    FinishingPreset base = basePreset();

    GuardedPreset none = applySourceGuardrails(base, false, false, false, -1.0, pack);
    EXPECT_EQ(none.preset, base);
    EXPECT_EQ(none.effectiveTruePeakDbtp, -1.0);

    GuardedPreset both = applySourceGuardrails(base, true, true, false, -1.0, pack);
    EXPECT_EQ(both.effectiveTruePeakDbtp, -1.5);
    // The lossy and damaged scales multiply where both apply, as here: 1.1 * 0.6 * 0.8 = 0.528.
    // Low drive takes only the damaged scale and the exciter only the lossy one.
    EXPECT_DOUBLE_EQ(both.preset.highDrive, 1.1 * 0.6 * 0.8);
    EXPECT_DOUBLE_EQ(both.preset.lowDrive, 1.2 * 0.8);
    EXPECT_DOUBLE_EQ(both.preset.highExciterAmount, 0.3);
    EXPECT_DOUBLE_EQ(both.preset.sideAirGain, 0.7);
    EXPECT_DOUBLE_EQ(both.preset.sidePresenceGain, 0.6 * 0.7);
    EXPECT_DOUBLE_EQ(both.preset.sideLevel, 1.2);
    EXPECT_EQ(both.preset.preLimiterClipDriveDb, 0);  // 1.0 - 2.5, not below 0

    // The ceiling is only ever lowered in these cases: -1.0 and 0 become -1.5, while a stricter
    // request of -2.0 stays.
    EXPECT_EQ(applySourceGuardrails(base, true, false, false, -2.0, pack).effectiveTruePeakDbtp, -2.0);
    GuardedPreset smashed = applySourceGuardrails(base, false, false, true, 0, pack);
    EXPECT_EQ(smashed.effectiveTruePeakDbtp, -1.5);
    EXPECT_DOUBLE_EQ(smashed.preset.highExciterAmount, 0.5);
}

TEST(CorrectivePlan, AmountsDodgeAndFrequencyBounds) {
    auto pack = test::graphTestPack();
    FinishingPreset p = basePreset();
    SourceAnalysis a = neutralAnalysis();
    a.presenceRatio = 0.5;   // full harshness
    a.sibilanceRatio = 0.0;  // de-ess from harshness only: 0.6
    a.mudRatio = 0.2;        // mud amount 0.5
    a.lowMidRatio = 0.2;     // scaled 0.1 < mud
    a.resonancePeakiness = 12;
    a.mudCentroidHz = 280;
    a.presenceCentroidHz = 3400;
    a.sibilanceCentroidHz = 7200;
    a.resonanceFrequencyHz = 4200;
    CorrectivePlan plan = makeCorrectivePlan(p, a, pack);
    // The larger of the mud share (0.2) and the scaled low-mid share (0.1) decides: amount 0.5 of
    // the 3 dB maximum gives 1.5 dB.
    EXPECT_DOUBLE_EQ(plan.mudCutDb, 1.5);
    EXPECT_DOUBLE_EQ(plan.harshCutDb, 2.5);
    EXPECT_DOUBLE_EQ(plan.deessCutDb, 4 * 0.6);
    // De-essing makes the resonance cut give way: 1 - 1.2 * 0.6 = 0.28 of 3 dB leaves 0.84 dB.
    EXPECT_NEAR(plan.resonanceCutDb, 3 * (1 - 1.2 * 0.6), 1e-12);
    EXPECT_EQ(plan.mudFrequencyHz, 260);  // 280 held at mudMaxHz
    EXPECT_EQ(plan.harshFrequencyHz, 3400);
    EXPECT_EQ(plan.mudQ, 1.2);
    EXPECT_EQ(plan.resonanceQ, 6);
    EXPECT_TRUE(std::isnan(plan.mudBandLevelDb));  // no spectrum in this analysis

    // Full de-ess with a dodge scale of 1.2 removes the resonance cut.
    a.sibilanceRatio = 0.2;
    // The factor would be 1 - 1.2 = -0.2, so it has to stop at 0 or the cut would turn into a
    // boost.
    EXPECT_EQ(makeCorrectivePlan(p, a, pack).resonanceCutDb, 0);

    // A broad low-mid excess counts as mud when scaled low-mid exceeds the narrow share.
    a.mudRatio = 0.0;
    a.lowMidRatio = 0.6;  // x 0.5 = 0.3: full
    EXPECT_DOUBLE_EQ(makeCorrectivePlan(p, a, pack).mudCutDb, 3);

    // With crossed bounds the minimum wins: 280 is held to 260 first, then raised to 300.
    // std::clamp would be undefined here because its low bound exceeds its high one.
    auto crossed = pack;
    crossed.corrective.mudMinHz = 300;
    crossed.corrective.mudMaxHz = 260;
    EXPECT_EQ(makeCorrectivePlan(p, a, crossed).mudFrequencyHz, 300);
}

TEST(CorrectivePlan, BandLevelsComeFromTheAnalysedSpectrum) {
    auto pack = test::graphTestPack();
    SourceAnalysis a = neutralAnalysis();
    a.midMeanSquareSpectrum.assign(2049, 0.0);
    // A 0.5-amplitude tone at 250 Hz (bin ~42.7): mean square 0.125 in the bins around it.
    a.midMeanSquareSpectrum[43] = 0.125;
    // The centroid sits on the filled bin, about 252 Hz and so below the 260 Hz bound, which
    // centres the mud band on the tone.
    a.mudCentroidHz = 43 * kAnalysisBinWidthHz;
    CorrectivePlan plan = makeCorrectivePlan(basePreset(), a, pack);
    EXPECT_NEAR(plan.mudBandLevelDb, 10 * std::log10(0.125), 0.2);
    EXPECT_LT(plan.deessBandLevelDb, plan.mudBandLevelDb - 30);
}

}  // namespace
}  // namespace zantoro
