#pragma once

#include "engine/graph/finishing_preset.h"

namespace zantoro {

// The most drive the adaptive clipper takes: every clipper decided past it is the same at a given crest.
inline constexpr double kAdaptiveClipperMostDriveDb = 1.75;

// The driver's adaptive peak clipper, applied by the taming pass. Inactive: drive 0, threshold and output
// 1.0, floors 0.
struct AdaptivePeakClipper {
    double driveDb = 0;
    double threshold = 1.0;
    double outputGain = 1.0;
    double exclusionFloorHz = 0;
    double detectorHighpassFloorHz = 0;

    bool isActive() const { return driveDb > 0; }
    bool isAtMostDrive() const { return driveDb >= kAdaptiveClipperMostDriveDb; }
    bool operator==(const AdaptivePeakClipper&) const = default;
};

struct AdaptivePeakClipperInputs {
    double loudness = 0;           // the options' target
    double masteringStrength = 0;  // the options' strength
    int dynamicsIndex = 0;         // case order of the master version
    double defaultLoudness = 0;
    double defaultStrength = 0;
    int defaultDynamicsIndex = 0;
    double overshootDb = 0;  // projected true peak minus the render ceiling
    double crestDb = 0;      // larger of the inspection's and the analysis' crest factor
    bool isLossy = false;
    bool clipped = false;
    bool smashed = false;
};

AdaptivePeakClipper decideAdaptivePeakClipper(const AdaptivePeakClipperInputs& in);

// The preset the taming renders with: the clipper's drive, threshold and output pushed into the pre-limit
// stage (an active clipper only).
FinishingPreset tamedPreset(FinishingPreset preset, const AdaptivePeakClipper& clipper);

// Whether every active clipper up to `clipper` tames `preset` alike: the preset's own pre-limit stage is at
// least as strong as any of them, so that only whether the clipper engages matters, not how hard. Such a
// taming can be guessed before the body exists and checked after it.
bool tamesAlikeUpTo(const FinishingPreset& preset, const AdaptivePeakClipper& clipper);

// Whether the taming of `preset` by `clipper` can be guessed before the body exists and checked on the tamed
// body's measurement: clippers that tame alike, or a clipper at its most drive. The latter holds for any
// body that reads as needing it tamed: clipping the peaks never raises the body's peak over its loudness, so
// the untamed body would have asked for at least as much.
bool tamingGuessable(const FinishingPreset& preset, const AdaptivePeakClipper& clipper);

}  // namespace zantoro
