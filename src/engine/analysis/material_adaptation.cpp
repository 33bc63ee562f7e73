/*
 * Turns a source's measured figures into changes to a finishing preset and a plan of corrective
 * cuts. Ratios pass through the two ramps to become 0...1 amounts, which scale fields of a copied
 * preset, with thresholds and scales read from the pack. The adapted preset is the input of the
 * guardrails, and the guarded one then supplies the corrective plan's maximum cuts and Qs. The
 * functions share no state.
 */
#include "engine/analysis/material_adaptation.h"

#include <algorithm>

#include "model/premium_finishing_pack.h"

namespace zantoro {

double risingRamp(double x, double start, double full) {
    // Ends that are equal, reversed or NaN fail this test, so the division below never meets a
    // zero width. A NaN x also gives 0. With start 0.2 and full 0.4, an x of 0.3 gives 0.5 and an
    // x of 0.5 is clamped to 1.
    if (!(start < full)) return 0;
    double v = (x - start) / (full - start);
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

double fallingRamp(double x, double low, double high) {
    if (!(low < high)) return 0;
    double v = (high - x) / (high - low);
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

double vocalRescueAmount(const SourceAnalysis& a, const PremiumFinishingPack& pack) {
    const auto& m = pack.materialAdaptation;
    return std::min(risingRamp(a.bassRatio, m.vocalRescueLowEndStart, m.vocalRescueLowEndFull),
                    fallingRamp(a.brightnessRatio, m.vocalRescueBrightnessLow, m.vocalRescueBrightnessHigh));
}

FinishingPreset adaptFinishingPreset(const FinishingPreset& base, const SourceAnalysis& a,
                                     const PremiumFinishingPack& pack) {
    const auto& m = pack.materialAdaptation;
    double b = risingRamp(a.brightnessRatio, m.brightRatioStart, m.brightRatioFull);
    double s = risingRamp(a.bassRatio, m.bassRatioStart, m.bassRatioFull);
    double w = risingRamp(a.widthRatio, m.wideRatioStart, m.wideRatioFull);
    double v = vocalRescueAmount(a, pack);

    FinishingPreset p = base;
    p.lowDrive = base.lowDrive * (1 - m.bassDriveTameScale * s);
    p.highExciterAmount = base.highExciterAmount * (1 - m.highTameScale * b);
    p.highExciterBlend = base.highExciterBlend * (1 - m.highTameScale * b);
    p.highDrive = base.highDrive * (1 - m.highTameScale * b);
    // The cap holds even when v is 0: a base mix above the pack's maximum is lowered to it.
    p.midCompMix = std::min(base.midCompMix + m.vocalMidCompMixBoost * v, m.vocalMidCompMixMax);
    p.midPresenceGain = base.midPresenceGain + m.vocalPresenceBoostDb * v;
    p.sideAirGain = base.sideAirGain * (1 - m.sideAirTameScale * b);
    // Only the excess over 1 shrinks: a base of 1.4 with a scale of 0.5 and w = 1 gives 1.4 - 0.5
    // * 0.4 = 1.2. A base below 1 comes out as 1 whatever w is.
    p.sideLevel = std::max(base.sideLevel - m.sideWidthClampScale * w * (base.sideLevel - 1), 1.0);
    return p;
}

// The two branches stack: a source that is both lossy and damaged has its high drive scaled twice.
// The ceiling is the same in both and taken by minimum, so a requested peak already below it
// stays.
GuardedPreset applySourceGuardrails(const FinishingPreset& adapted, bool isLossy, bool clipped, bool smashed,
                                    double requestedTruePeakDbtp, const PremiumFinishingPack& pack) {
    const auto& m = pack.materialAdaptation;
    GuardedPreset g{adapted, requestedTruePeakDbtp};
    FinishingPreset& p = g.preset;
    if (isLossy) {
        p.highExciterAmount *= m.lossyExciterScale;
        p.highExciterBlend *= m.lossyExciterScale;
        p.highDrive *= m.lossyExciterScale;
        p.sideAirGain *= m.lossySideScale;
        p.sidePresenceGain *= m.lossySideScale;
        // Scales the distance from 1, not the level itself, so a scale of 0.5 turns 1.2 into 1.1
        // and leaves 1 alone.
        p.sideLevel = 1 + m.lossyWidthScale * (p.sideLevel - 1);
        g.effectiveTruePeakDbtp = std::min(m.damagedDeliveryTruePeakDbtp, g.effectiveTruePeakDbtp);
    }
    if (clipped || smashed) {
        p.lowDrive *= m.damagedDriveScale;
        p.highDrive *= m.damagedDriveScale;
        p.preLimiterClipDriveDb = std::max(p.preLimiterClipDriveDb - m.damagedClipDriveTrimDb, 0.0);
        g.effectiveTruePeakDbtp = std::min(m.damagedDeliveryTruePeakDbtp, g.effectiveTruePeakDbtp);
    }
    return g;
}

CorrectivePlan makeCorrectivePlan(const FinishingPreset& p, const SourceAnalysis& a,
                                  const PremiumFinishingPack& pack) {
    const auto& c = pack.corrective;
    double mud =
        risingRamp(std::max(a.mudRatio, a.lowMidRatio * c.lowMidMudScale), c.mudRatioStart, c.mudRatioFull);
    double harsh = std::max(risingRamp(a.presenceRatio, c.harshPresenceStart, c.harshPresenceFull),
                            c.harshBrightnessScale *
                                risingRamp(a.brightnessRatio, c.harshBrightnessStart, c.harshBrightnessFull));
    // Harshness feeds the de-esser as well, so harsh has to be worked out first; the stronger of
    // the two causes wins rather than their sum.
    double deess = std::max(risingRamp(a.sibilanceRatio, c.deessSibilanceStart, c.deessSibilanceFull),
                            c.deessHarshScale * harsh);
    // The resonance cut backs off as de-essing grows: with a scale of 0.6 and deess at 0.5, it
    // keeps 0.7 of its strength. A scale above 1 could turn this negative and the cut into a
    // boost, hence the zero below.
    double dodge = 1 - c.resonanceDeessDodgeScale * deess;
    double resonance =
        dodge < 0
            ? 0.0
            : risingRamp(a.resonancePeakiness, c.resonancePeakinessStart, c.resonancePeakinessFull) * dodge;
    // Not std::clamp, whose behaviour is undefined when low exceeds high; here low wins. The
    // argument order also sends a NaN figure to low.
    auto bound = [](double figure, double low, double high) { return std::max(low, std::min(figure, high)); };

    CorrectivePlan plan;
    plan.mudFrequencyHz = bound(a.mudCentroidHz, c.mudMinHz, c.mudMaxHz);
    plan.harshFrequencyHz = bound(a.presenceCentroidHz, c.harshMinHz, c.harshMaxHz);
    plan.deessFrequencyHz = bound(a.sibilanceCentroidHz, c.deessMinHz, c.deessMaxHz);
    plan.resonanceFrequencyHz = bound(a.resonanceFrequencyHz, c.resonanceMinHz, c.resonanceMaxHz);
    plan.mudCutDb = p.correctiveMudMaxCutDb * mud;
    plan.harshCutDb = p.correctiveHarshMaxCutDb * harsh;
    plan.deessCutDb = p.correctiveDeessMaxCutDb * deess;
    plan.resonanceCutDb = p.correctiveResonanceMaxCutDb * resonance;
    plan.mudQ = p.correctiveMudQ;
    plan.harshQ = p.correctiveHarshQ;
    plan.deessQ = p.correctiveDeessQ;
    plan.resonanceQ = p.correctiveResonanceQ;
    // The levels are read at the bounded frequencies and final Qs, so these lines must follow the
    // assignments above. Each is NaN when the analysis holds no spectrum.
    plan.mudBandLevelDb = analysedBandLevelDb(a, plan.mudFrequencyHz, plan.mudQ);
    plan.harshBandLevelDb = analysedBandLevelDb(a, plan.harshFrequencyHz, plan.harshQ);
    plan.deessBandLevelDb = analysedBandLevelDb(a, plan.deessFrequencyHz, plan.deessQ);
    plan.resonanceBandLevelDb = analysedBandLevelDb(a, plan.resonanceFrequencyHz, plan.resonanceQ);
    return plan;
}

}  // namespace zantoro
