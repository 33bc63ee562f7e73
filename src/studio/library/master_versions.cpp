/*
 * Supplies the options each master version starts from and keeps progress fractions within their
 * limits. masterVersionDefaults takes one version from the studio defaults and builds the other
 * three from rows of numbers through fromSettings, which adds the values they share.
 */
#include "studio/library/master_versions.h"

#include <algorithm>
#include <cmath>

#include "model/true_peak.h"

namespace zantoro {

namespace {

// The rows below fill this by position, so reordering a field silently changes their meaning. In
// the neutral row, -13.0 is loudness and 9.0 is stereoWidth.
struct VersionSettings {
    double loudness, bassWeight, lowMidCleanup, air, presence, stereoWidth, harshnessControl,
        masteringStrength, bassTightness;
};

MasteringOptions fromSettings(DynamicsStyle version, const VersionSettings& s) {
    MasteringOptions options;
    options.loudness = s.loudness;
    options.truePeakDbTP = normalizedTruePeak(-1.0);
    options.bassWeight = s.bassWeight;
    options.lowMidCleanup = s.lowMidCleanup;
    options.air = s.air;
    options.presence = s.presence;
    options.stereoWidth = s.stereoWidth;
    options.harshnessControl = s.harshnessControl;
    options.vocalFocus = 0;
    options.masteringStrength = s.masteringStrength;
    options.toneTilt = 0;
    options.warmth = 0;
    options.bassTightness = s.bassTightness;
    options.ambienceDepth = 0;
    options.ambience = MasteringAmbienceAmount::off;
    options.ambienceStyle = MasteringAmbienceStyle::naturalRoom;
    options.dynamics = version;
    return options;
}

}  // namespace

MasteringOptions masterVersionDefaults(DynamicsStyle version) {
    switch (version) {
        case DynamicsStyle::moreDynamic:
            return MasteringOptions::defaultOptions();
        case DynamicsStyle::neutral:
            return fromSettings(version, {-13.0, -0.05, 0.02, 0.02, 0.02, 9.0, 0.05, -1.0, 0.0});
        case DynamicsStyle::punchier:
            return fromSettings(version, {-11.0, 0.05, 0.08, 0.03, 0.10, 4.0, 0.10, 0.4, 0.8});
        case DynamicsStyle::denser:
            return fromSettings(version, {-9.8, 0.15, 0.12, 0.02, 0.12, 1.0, 0.18, 1.0, 1.0});
    }
    // Reached only by a value outside the cases above, as each of them returns.
    return MasteringOptions::defaultOptions();
}

double clampedMasterVersionProgress(double fraction) {
    // Tested first because clamp would pass a NaN through.
    if (std::isnan(fraction)) return 0.0;
    return std::clamp(fraction, 0.0, 1.0);
}

double cappedBackgroundRenderProgress(double fraction) {
    // A NaN shows as the cap. Otherwise 0.4 stays 0.4 and 1.0 becomes 0.99.
    if (std::isnan(fraction)) return 0.99;
    return std::min(fraction, 0.99);
}

}  // namespace zantoro
