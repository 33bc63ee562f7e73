#include "model/estimated_master_metrics.h"

#include <algorithm>
#include <cmath>

namespace zantoro {

namespace {
double versionOffset(DynamicsStyle style) {
    switch (style) {
        case DynamicsStyle::moreDynamic:
            return 1.2;
        case DynamicsStyle::neutral:
            return 0.2;
        case DynamicsStyle::punchier:
            return -0.4;
        case DynamicsStyle::denser:
            return -1.0;
    }
    return 0;
}

// Limits to lower...upper (a NaN gives lower), then truncates toward zero.
int64_t limitedInteger(double value, double lower, double upper) {
    // The negated test also catches NaN, which must not reach the cast below, where converting it
    // is undefined.
    if (!(value > lower)) value = lower;
    if (value > upper) value = upper;
    return static_cast<int64_t>(value);
}
}  // namespace

MasterMetrics estimatedMasterMetrics(const MasteringOptions& o, int64_t seed) {
    MasterMetrics metrics;
    // The remainder lies in -16...16, so the figure stays between -15.5 and -16.3; a seed of 20
    // gives 3 / 20 and thus -15.65.
    metrics.originalLufs = -15.5 - static_cast<double>(std::abs(seed % 17)) / 20;
    metrics.masteredLufs = o.loudness;
    // Argument order matters: for a NaN std::max returns its first argument, the NaN, and std::min
    // then keeps its own first, the ceiling.
    metrics.truePeak = std::min(limiterCeiling(o.truePeakDbTP).ceiling,
                                std::max(0.04 * o.air + 0.05 * o.presence - 0.32, -1.2));
    // A loudness of -14 with neutral gives 11.4 - 2.75 + 0.2 = 8.85.
    metrics.dynamicRange =
        std::max(5.2, 11.4 - 0.55 * (std::abs(o.loudness) - 9) + versionOffset(o.dynamics));
    const double a =
        (std::isfinite(o.ambienceDepth) && o.ambienceDepth > 0) ? std::min(o.ambienceDepth, 100.0) / 100 : 0;
    metrics.stereoImage = limitedInteger(2 * o.stereoWidth + 64 + a, 40, 130);
    metrics.clarityScore = limitedInteger(
        74 + 16 * o.air + 12 * o.presence + 8 * o.lowMidCleanup - 9 * o.harshnessControl - 0.45 * a, 45, 99);
    return metrics;
}

}  // namespace zantoro
