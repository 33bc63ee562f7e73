/*
 * Decides how hard to clip peaks and merges that decision into a finishing preset. Loudness push
 * and overshoot must both reach a minimum before an amount is built from them, crest, dynamics and
 * strength; that amount is the drive and also sets threshold and output gain. Merging at two
 * clipper strengths then tells whether the exact drive matters.
 */
#include "engine/adaptive_peak_clipper.h"

#include <algorithm>
#include <cmath>

namespace zantoro {

AdaptivePeakClipper decideAdaptivePeakClipper(const AdaptivePeakClipperInputs& in) {
    const AdaptivePeakClipper inactive;
    if (in.clipped || in.smashed) return inactive;
    const double push = std::max(0.0, in.loudness - in.defaultLoudness);
    const double over = std::isnan(in.overshootDb) ? 0.0 : std::max(0.0, in.overshootDb);
    // A NaN push (loudness not a number) compares false and leaves the clipper off.
    if (!(push >= 1.15) || over < 0.55) return inactive;

    const double crest = std::isfinite(in.crestDb) ? in.crestDb : 12.0;
    // These ratios reach 1 at a push of 5.2 and an overshoot of 3.7.
    const double pushT = (push - 1.15) / 4.05;
    const double overT = (over - 0.55) / 3.15;
    const double crestW = std::clamp((crest - 9.5) / 7.0, 0.0, 1.0);
    const double step = std::max(0, in.dynamicsIndex - in.defaultDynamicsIndex);
    const double strengthT = (in.masteringStrength - in.defaultStrength - 0.75) / 4.25;
    // A push of 3.175, overshoot 1.55 and crest 13, with no dynamics step or extra strength, give
    // 0.14 + 0.345, about 0.485. The overshoot term has no cap of its own and relies on the clamp
    // below.
    double amount = 0.28 * std::clamp(pushT, 0.0, 1.0) +
                    (over - 0.55) * (0.28 * crestW + 0.18 + 0.08 * std::min(overT, 1.0)) + 0.12 * step / 3.0 +
                    0.1 * (std::isnan(strengthT) ? 0.0 : std::clamp(strengthT, 0.0, 1.0));
    if (crest < 8.5) {
        amount *= 0.5;
    } else if (crest < 10) {
        amount *= 0.72;
    }
    if (in.isLossy) amount *= 0.72;
    amount = std::clamp(amount, 0.0, kAdaptiveClipperMostDriveDb);
    // Tested after the reductions, so a lossy source's 0.2 falls to 0.144 and yields no clipper.
    if (!(amount >= 0.18)) return inactive;

    const double n = std::clamp(amount / kAdaptiveClipperMostDriveDb, 0.0, 1.0);
    AdaptivePeakClipper clipper;
    clipper.driveDb = amount;
    clipper.threshold = std::clamp(0.985 - 0.07 * n - 0.012 * crestW, 0.9, 0.985);
    clipper.outputGain = std::clamp(0.992 - 0.055 * n, 0.925, 0.992);
    clipper.exclusionFloorHz = 115;
    clipper.detectorHighpassFloorHz = 170;
    return clipper;
}

// The preset keeps its own value wherever that is already stronger: drive 1.0 survives a clipper
// drive of 0.5. The floors of 115 and 170 apply whatever the clipper's own floor fields hold.
FinishingPreset tamedPreset(FinishingPreset preset, const AdaptivePeakClipper& clipper) {
    preset.preLimiterClipDriveDb = std::max(preset.preLimiterClipDriveDb, clipper.driveDb);
    preset.preLimiterClipThreshold = std::min(preset.preLimiterClipThreshold, clipper.threshold);
    preset.preLimiterClipOutput = std::min(preset.preLimiterClipOutput, clipper.outputGain);
    preset.preLimitExclusionHz = std::max(preset.preLimitExclusionHz, 115.0);
    preset.preLimitDetectorHighpassHz = std::max(preset.preLimitDetectorHighpassHz, 170.0);
    return preset;
}

bool tamesAlikeUpTo(const FinishingPreset& preset, const AdaptivePeakClipper& clipper) {
    if (!clipper.isActive()) return false;
    // Bounds no active clipper goes beyond on the weak side: its smallest drive, its highest threshold and
    // output. Each field of the tamed preset moves one way with the clipper's strength, so equal ends mean
    // equal all the way between.
    AdaptivePeakClipper weakest = clipper;
    weakest.driveDb = 0.18;
    weakest.threshold = 0.985;
    weakest.outputGain = 0.992;
    // With clipper drive 0.5, a preset drive of 1.0 gives 1.0 on both sides, while 0.3 gives 0.3
    // and 0.5 and so false.
    return tamedPreset(preset, weakest) == tamedPreset(preset, clipper);
}

bool tamingGuessable(const FinishingPreset& preset, const AdaptivePeakClipper& clipper) {
    return clipper.isActive() && (clipper.isAtMostDrive() || tamesAlikeUpTo(preset, clipper));
}

}  // namespace zantoro
