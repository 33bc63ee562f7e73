#pragma once

namespace zantoro {

// The driver's adaptive peak clipper, applied by the taming pass. Inactive: drive 0, threshold and output
// 1.0, floors 0.
struct AdaptivePeakClipper {
    double driveDb = 0;
    double threshold = 1.0;
    double outputGain = 1.0;
    double exclusionFloorHz = 0;
    double detectorHighpassFloorHz = 0;

    bool isActive() const { return driveDb > 0; }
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

}  // namespace zantoro
