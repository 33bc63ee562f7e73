/*
 * Estimates a master's peak curve, RMS curve and loudness from curves already at hand. The option
 * differences are folded into one gain in dB; strength and dynamics also give two shaping amounts,
 * density and openness. Peaks are bent first because each RMS value is then held below a bent
 * peak. Loudness is the reported figure if there is one, otherwise the curves' loudness plus the
 * gain.
 */
#include "audio/mastered_waveform_approximation.h"

#include <algorithm>
#include <cmath>

#include "model/true_peak.h"

namespace zantoro {
namespace {

// The comparison is false for NaN, so NaN comes out as 0 just as negative input does.
float pos(float x) {
    return x >= 0 ? x : 0.0f;
}
double pos(double x) {
    return x >= 0 ? x : 0.0;
}

float position(DynamicsStyle style) {
    switch (style) {
        case DynamicsStyle::moreDynamic:
            return 0;
        case DynamicsStyle::neutral:
            return 1;
        case DynamicsStyle::punchier:
            return 2;
        case DynamicsStyle::denser:
            return 3;
    }
    return 0;
}

float difference(double value, double baseline) {
    return static_cast<float>(value) - static_cast<float>(baseline);
}

}  // namespace

std::optional<MasteredWaveformApproximation> approximateMasteredWaveform(
    const std::vector<double>& values, const std::vector<double>& rmsValues, const MasteringOptions& options,
    const std::optional<MasteringOptions>& reference, std::optional<double> reportedLoudness,
    double curvesIntegratedLoudness) {
    if (values.empty()) return std::nullopt;
    const MasteringOptions& b = reference ? *reference : MasteringOptions::defaultOptions();
    // With no reference the curves' own loudness is the baseline: a target of -14 against curves
    // at -20 gives a 6 dB difference.
    const double referenceLoudness = reference ? b.loudness : curvesIntegratedLoudness;

    const float dLoud = difference(options.loudness, referenceLoudness);
    const float dBass = difference(options.bassWeight, b.bassWeight);
    const float dTilt = difference(options.toneTilt, b.toneTilt);
    const float dWarm = difference(options.warmth, b.warmth);
    const float dAir = difference(options.air, b.air);
    const float dPres = difference(options.presence, b.presence);
    const float dLowMid = difference(options.lowMidCleanup, b.lowMidCleanup);
    const float dTight = difference(options.bassTightness, b.bassTightness);
    const float dHarsh = difference(options.harshnessControl, b.harshnessControl);
    const float dStr = difference(options.masteringStrength, b.masteringStrength);
    const float dDyn = position(options.dynamics) - position(b.dynamics);

    float gain = dLoud + 0.18f * dBass + 0.05f * pos(dTilt) + 0.04f * pos(dWarm) + 0.03f * pos(dAir) +
                 0.04f * pos(dPres) + 0.035f * dStr + 0.1f * dDyn - 0.05f * pos(dLowMid) -
                 0.04f * pos(dTight) - 0.04f * dHarsh;
    // A NaN in the options (or in the curves' loudness) must not turn every value into NaN.
    if (!std::isfinite(gain)) gain = 0;
    // Bounds only the curves: a gain of 15 dB scales them by 12 dB, about 3.98 times, while the
    // loudness below still adds all 15.
    const float clampedGain = std::clamp(gain, -12.0f, 12.0f);
    const double g = std::pow(10.0f, clampedGain / 20.0f);
    const double density = 0.006f * pos(dStr) + 0.025f * pos(dDyn);
    const double openness = 0.004f * pos(-dStr) + 0.03f * pos(-dDyn);
    const double ceiling =
        std::clamp(std::pow(10.0, limiterCeiling(options.truePeakDbTP).ceiling / 20.0), 0.7, 1.0);

    MasteredWaveformApproximation result;
    result.values.reserve(values.size());
    for (double value : values) {
        double v = pos(value) * g;
        // An exponent under 1 lifts values below 1: at openness 0.03, 0.25 becomes about 0.26.
        if (openness > 0) v = std::pow(v, std::max(1.0 - openness, 0.72));
        // Closes a share of the distance to full scale: 0.5 at density 0.055 becomes 0.5275.
        if (density > 0) v = std::min(v + (1.0 - v) * density, 1.0);
        result.values.push_back(std::min(std::max(v, 0.006), ceiling));
    }

    const std::vector<double>& rmsSource = rmsValues.empty() ? values : rmsValues;
    result.rmsValues.reserve(rmsSource.size());
    for (std::size_t i = 0; i < rmsSource.size(); ++i) {
        double r = pos(rmsSource[i]) * g * (1.0 + density);
        if (openness > 0) r *= std::max(1.0 - openness, 0.74);
        // An RMS curve longer than the peak curve uses the last peak for its surplus; the empty
        // check at the top keeps size() - 1 from wrapping.
        const double peak = result.values[std::min(i, result.values.size() - 1)];
        r = std::min(std::max(r, 0.004), 0.92 * peak);
        r = std::min(std::max(r, 0.004), 1.0);
        result.rmsValues.push_back(r);
    }

    result.loudness =
        reportedLoudness ? *reportedLoudness : curvesIntegratedLoudness + static_cast<double>(gain);
    return result;
}

}  // namespace zantoro
