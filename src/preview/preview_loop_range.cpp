/*
 * Fits a requested loop onto a track of D seconds, where m is the shortest length allowed.
 * defaultLoopRange only proposes a window and passes it through normalizedLoopRange, which repairs
 * the ends, clamps them and widens what is too short.
 */
#include "preview/preview_loop_range.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zantoro {

std::optional<PreviewLoopRange> normalizedLoopRange(const std::optional<PreviewLoopRange>& range, double D,
                                                    double m) {
    if (!range || !std::isfinite(D) || D <= 0) return std::nullopt;
    if (D <= m) return PreviewLoopRange{0, D};
    double lo = std::min(range->start, range->end);
    double hi = std::max(range->start, range->end);
    if (std::isnan(range->start) || std::isnan(range->end)) {
        // Ordering means nothing with a NaN: a missing start counts as 0, a missing end as D.
        lo = std::isnan(range->start) ? 0.0 : range->start;
        hi = std::isnan(range->end) ? D : range->end;
        if (lo > hi) std::swap(lo, hi);
    }
    // Both ends at the same infinity give the whole track, 0 to D.
    if (!std::isfinite(lo)) lo = 0;
    if (!std::isfinite(hi)) hi = D;
    lo = std::clamp(lo, 0.0, D);
    hi = std::clamp(hi, 0.0, D);
    if (lo >= hi) {
        // A loop without length: with D = 100, m = 0.5 and both ends at 100, end is 100 and start
        // 99.5.
        const double end = std::min(D, std::max(0.0, lo + m));
        const double start = std::min(D - m, std::max(0.0, end - m));
        return PreviewLoopRange{start, end};
    }
    if (hi - lo >= m) return PreviewLoopRange{lo, hi};
    // Widened about its middle, then pushed inside: 0 to 0.2 with m = 0.5 becomes 0 to 0.5.
    const double c = lo + (hi - lo) / 2;
    const double start = std::min(D - m, std::max(0.0, c - m / 2));
    const double end = std::min(D, std::max(m, start + m));
    return PreviewLoopRange{start, end};
}

std::optional<PreviewLoopRange> defaultLoopRange(double around, double D) {
    if (!std::isfinite(D) || D <= 0) return std::nullopt;
    const double L = std::min(8.0, D);
    const double centre = (std::isfinite(around) && around > 0) ? std::min(around, D) : 0.0;
    // Near the end the window slides back whole: around 98 of 100 gives 92 to 100.
    const double start = std::min(std::max(0.0, D - L), std::max(0.0, centre - L / 2));
    return normalizedLoopRange(PreviewLoopRange{start, start + L}, D, 0.5);
}

}  // namespace zantoro
