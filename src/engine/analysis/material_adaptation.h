#pragma once

#include "engine/analysis/source_analysis.h"
#include "engine/graph/corrective_plan.h"
#include "engine/graph/finishing_preset.h"

namespace zantoro {

struct PremiumFinishingPack;

// Rising ramp (x - start) / (full - start) and falling ramp (high - x) / (high - low), each clamped to
// 0...1; 0 when the ends are not in order.
double risingRamp(double x, double start, double full);
double fallingRamp(double x, double low, double high);

// Bass-heavy and dark at once: the lesser of the low-end ramp and the falling brightness ramp.
double vocalRescueAmount(const SourceAnalysis& analysis, const PremiumFinishingPack& pack);

// Bright material loses high drive, exciter and side air; bass-heavy material low drive; wide material
// moves its side level towards 1 (never below 1); dark bass-heavy material gets more mid presence and
// mid compression (never above the pack's maximum mix).
FinishingPreset adaptFinishingPreset(const FinishingPreset& base, const SourceAnalysis& analysis,
                                     const PremiumFinishingPack& pack);

struct GuardedPreset {
    FinishingPreset preset;
    double effectiveTruePeakDbtp = -1.0;  // never above the requested one

    bool operator==(const GuardedPreset&) const = default;
};

// Lossy sources: less exciter, side air and presence, narrower side, the damaged-source ceiling. Damaged
// (clipped or smashed) sources: less drive into both bands and the clipper, the damaged-source ceiling.
GuardedPreset applySourceGuardrails(const FinishingPreset& adapted, bool isLossy, bool clipped, bool smashed,
                                    double requestedTruePeakDbtp, const PremiumFinishingPack& pack);

// Mud, harshness, de-ess and resonance cuts from the analysis, each with the band level its detector
// will see (for the dynamic threshold).
CorrectivePlan makeCorrectivePlan(const FinishingPreset& guarded, const SourceAnalysis& analysis,
                                  const PremiumFinishingPack& pack);

}  // namespace zantoro
