#include "model/true_peak.h"

#include <algorithm>
#include <cmath>

namespace zantoro {

double normalizedTruePeak(double value) {
    if (!std::isfinite(value)) return -1.0;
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
