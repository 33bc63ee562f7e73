#pragma once

#include <algorithm>
#include <cmath>

namespace zantoro {

// Small numeric helpers shared by the realtime DSP, its settings and the ambience model.

// Delay lines and look-ahead buffers are sized by the sample rate, so a corrupt rate must not become
// a gigabyte allocation: rates are taken as at least 1 Hz (NaN gives 1) and at most 768 kHz.
inline constexpr double kMaximumPreviewSampleRate = 768000.0;

inline double previewSampleRate(double sampleRate) {
    if (!(sampleRate >= 1.0)) return 1.0;
    return std::min(sampleRate, kMaximumPreviewSampleRate);
}

// Per-frame smoothing factor of a time constant of t seconds at rate fs.
inline double previewCoefficient(double seconds, double sampleRate) {
    if (!(sampleRate > 1.0)) return 0.36787944117144233;  // e^-1
    return std::exp(-1.0 / std::max(seconds * sampleRate, 1.0));
}

// 0 at 0, 1 at 3, then 0.35 more up to 6.
inline double previewAmount(double s) {
    if (s <= 3.0) return s / 3.0;
    return 1.0 + 0.35 * (std::min(s, 6.0) - 3.0) / 3.0;
}

// 20 log10(r) for finite r above 1e-9, else -120.
inline double previewDb(double ratio) {
    if (std::isfinite(ratio) && ratio > 1e-9) return 20.0 * std::log10(ratio);
    return -120.0;
}

// tanh within two float ulp, about three times cheaper than the C library's (which goes through expm1):
// an odd Taylor series below 0.5, 1 - 2 / (e^2x + 1) above it (no cancellation there). The soft clipper
// calls it nine times per stereo frame.
inline float previewTanh(float x) {
    const float a = std::fabs(x);
    if (a < 0.5f) {
        const float z = x * x;
        float p = -929569.0f / 638512875.0f;
        p = p * z + 21844.0f / 6081075.0f;
        p = p * z - 1382.0f / 155925.0f;
        p = p * z + 62.0f / 2835.0f;
        p = p * z - 17.0f / 315.0f;
        p = p * z + 2.0f / 15.0f;
        p = p * z - 1.0f / 3.0f;
        return x + x * z * p;
    }
    const float t = 1.0f - 2.0f / (std::exp(2.0f * a) + 1.0f);
    return std::copysign(t, x);
}

inline float finiteOrZero(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// Non-finite becomes 0, then the value is limited to -limit...limit.
inline float sanitizeSample(float x, float limit = 8.0f) {
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -limit, limit);
}

// Nearest integer with halves away from zero, for positive frame counts; guarded for huge values.
inline long long roundedFrameCount(double value) {
    if (!(value > 0.0)) return 0;
    if (value > 1e15) return 1000000000000000LL;
    return static_cast<long long>(std::llround(value));
}

}  // namespace zantoro
