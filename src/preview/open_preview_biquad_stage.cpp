/*
 * Designs the filter of one equaliser stage and manages its memory. The constructor designs once
 * and uses the result as both current and target coefficients, so a new stage starts at its gain
 * without a glide; later gain changes go through the same design into the target alone. Clearing
 * the memory leaves both sets as they are.
 */
#include "preview/open_preview_biquad_stage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zantoro {

OpenPreviewBiquadStage::OpenPreviewBiquadStage(Kind kind, double frequency, double q, double sampleRate,
                                               double gainDb, int stateCount)
    : kind(kind), frequency(frequency), q(q), sampleRate(sampleRate) {
    coefficients = design(kind, frequency, q, sampleRate, gainDb);
    targetCoefficients = coefficients;
    // One state value is the minimum because process() clamps its channel to the last index, which
    // would be -1 for empty vectors.
    const size_t count = static_cast<size_t>(std::max(1, stateCount));
    z1.assign(count, 0.0f);
    z2.assign(count, 0.0f);
}

void OpenPreviewBiquadStage::reset() {
    std::fill(z1.begin(), z1.end(), 0.0f);
    std::fill(z2.begin(), z2.end(), 0.0f);
}

OpenPreviewBiquadCoefficients OpenPreviewBiquadStage::design(Kind kind, double frequency, double q,
                                                             double sampleRate, double gainDb) {
    if (!std::isfinite(gainDb)) gainDb = 0.0;
    // The divisor is 40, not 20, because A is the square root of the linear gain: 6 dB gives A =
    // 1.41, and a peaking filter has A * A = 2.0 at its centre.
    const double A = std::pow(10.0, gainDb / 40.0);
    double w0;
    if (sampleRate <= 1.0 || !std::isfinite(sampleRate)) {
        w0 = 0.45 * 2.0 * std::numbers::pi;
    } else {
        double f = std::isfinite(frequency) ? frequency : 10.0;
        // At usual rates the upper limit keeps the design below Nyquist: 9800 Hz at a rate of
        // 16000 becomes 7200 Hz.
        f = std::max(10.0, std::min(f, 0.45 * sampleRate));
        w0 = 2.0 * std::numbers::pi * f / sampleRate;
    }
    const double cosw = std::cos(w0);
    const double sinw = std::sin(w0);
    double b0, b1, b2, a0, a1, a2;
    // At 0 dB (A = 1) every kind gives b0 = a0, b1 = a1 and b2 = a2 from the same expressions, so a
    // neutral stage passes its input through bit for bit.
    switch (kind) {
        case Kind::lowShelf: {
            // The shelves have a fixed slope and don't read q.
            const double alpha = sinw / 2.0 * std::sqrt(2.0);
            const double twoSqrtAAlpha = 2.0 * std::sqrt(A) * alpha;
            b0 = A * ((A + 1.0) - (A - 1.0) * cosw + twoSqrtAAlpha);
            b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cosw);
            b2 = A * ((A + 1.0) - (A - 1.0) * cosw - twoSqrtAAlpha);
            a0 = (A + 1.0) + (A - 1.0) * cosw + twoSqrtAAlpha;
            a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cosw);
            a2 = (A + 1.0) + (A - 1.0) * cosw - twoSqrtAAlpha;
            if (A == 1.0) {
                b1 = a1;  // -4 cos w0 both ways; keep them identical
            }
            break;
        }
        case Kind::highShelf: {
            const double alpha = sinw / 2.0 * std::sqrt(2.0);
            const double twoSqrtAAlpha = 2.0 * std::sqrt(A) * alpha;
            b0 = A * ((A + 1.0) + (A - 1.0) * cosw + twoSqrtAAlpha);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cosw);
            b2 = A * ((A + 1.0) + (A - 1.0) * cosw - twoSqrtAAlpha);
            a0 = (A + 1.0) - (A - 1.0) * cosw + twoSqrtAAlpha;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cosw);
            a2 = (A + 1.0) - (A - 1.0) * cosw - twoSqrtAAlpha;
            if (A == 1.0) {
                b1 = a1;
            }
            break;
        }
        case Kind::peaking:
        default: {
            const double alpha = sinw / (2.0 * std::max(q, 0.05));
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * cosw;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a1 = -2.0 * cosw;
            a2 = 1.0 - alpha / A;
            break;
        }
    }
    // Written as a negated comparison so that NaN is caught too.
    if (!(std::abs(a0) > 1e-12)) a0 = 1.0;
    OpenPreviewBiquadCoefficients k;
    // Dividing in double and narrowing last gives equal floats for equal b and a, which
    // passesThrough() relies on.
    k.b0 = static_cast<float>(b0 / a0);
    k.b1 = static_cast<float>(b1 / a0);
    k.b2 = static_cast<float>(b2 / a0);
    k.a1 = static_cast<float>(a1 / a0);
    k.a2 = static_cast<float>(a2 / a0);
    return k;
}

}  // namespace zantoro
