#include "model/true_peak.h"

#include <algorithm>
#include <cmath>

namespace zantoro {

double normalizedTruePeak(double value) {
    if (!std::isfinite(value)) return -1.0;
    // Into the list's span first: far outside it both distances round to the same huge number, and the
    // tie would pick 0 dBTP for -1e308.
    value = std::clamp(value, allowedTruePeakValues.back(), allowedTruePeakValues.front());
    double best = allowedTruePeakValues[0];
    for (size_t i = 1; i < allowedTruePeakValues.size(); ++i) {
        const double candidate = allowedTruePeakValues[i];
        if (std::abs(candidate - value) < std::abs(best - value)) best = candidate;
    }
    return best;
}

LimiterCeiling limiterCeiling(double truePeak) {
    const double snapped = normalizedTruePeak(truePeak);
    return {std::min(snapped, 0.0) - 0.06, snapped};
}

}  // namespace zantoro
