/*
 * Holds the plain values that carry mastering options to the realtime DSP, and declares the
 * functions that derive them. When a live setting changes, the playback state calls
 * buildPreviewSettings on the owner's side, outside its lock, with the DSP's own sample rate. It
 * then posts the result, and the render takes it at the start of a block and hands it to the
 * processor as new targets. The derivation therefore never holds up the audio thread.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/mastering_ambience_style.h"
#include "model/mastering_options.h"
#include "preview/open_preview_biquad_stage.h"

namespace zantoro {

enum class OpenPreviewEnvelopeCurve : int8_t {
    none = 0,
    dynamicsStrong = -2,
    dynamicsGentle = -1,
    strengthCompand = -3
};

// Exactly the four raw values; anything else gives no value.
std::optional<OpenPreviewEnvelopeCurve> openPreviewEnvelopeCurveFromRawValue(int raw);
// Widens to int because int8_t is usually a character type, which a stream would print as a
// character instead of a number.
inline int rawValue(OpenPreviewEnvelopeCurve curve) {
    return static_cast<int>(curve);
}

enum class OpenPreviewDetector { peakMaximum, rmsAverage };

struct OpenPreviewEnvelopeSettings {
    OpenPreviewEnvelopeCurve curve = OpenPreviewEnvelopeCurve::none;
    float compandAmount = 0.0f;
    OpenPreviewDetector detector = OpenPreviewDetector::peakMaximum;
    float thresholdDb = 0.0f;
    float ratio = 1.0f;
    float kneeDb = 0.0f;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float mix = 0.0f;
    float makeupGain = 1.0f;

    // Compares floats exactly, so a NaN in any field makes the settings unequal even to
    // themselves.
    bool operator==(const OpenPreviewEnvelopeSettings&) const = default;
};

// The targets of the realtime DSP, derived from the mastering options.
struct OpenPreviewSettings {
    float preGain = 1.0f;
    float widthAmount = 1.0f;
    float lowShelfGainDb = 0.0f;
    float lowMidGainDb = 0.0f;
    float bassTightnessGainDb = 0.0f;
    float toneLowShelfGainDb = 0.0f;
    float toneHighShelfGainDb = 0.0f;
    float warmthLowShelfGainDb = 0.0f;
    float warmthLowMidGainDb = 0.0f;
    float warmthPresenceGainDb = 0.0f;
    float warmthHighShelfGainDb = 0.0f;
    float presenceGainDb = 0.0f;
    float airGainDb = 0.0f;
    float harshnessPrimaryGainDb = 0.0f;
    float harshnessSecondaryGainDb = 0.0f;
    float vocalFocusMidPresenceGainDb = 0.0f;
    float vocalFocusSideLevel = 1.0f;
    MasteringAmbienceStyle ambienceStyle = MasteringAmbienceStyle::naturalRoom;
    float ambienceDepthAmount = 0.0f;
    float ambienceWetGain = 0.0f;
    float clipperDriveGain = 1.0f;
    float clipperThreshold = 1.0f;
    float clipperOutputGain = 1.0f;
    float clipperMakeupGain = 1.0f;
    float clipperReleaseCoefficient = 0.0f;
    float limiterDriveGain = 1.0f;
    float limiterCeiling = 1.0f;
    // Limiter times are kept in seconds, independent of the sample rate: at 48000 Hz, 0.003 s is
    // 144 frames and the 0.054 s release is 2592.
    float limiterAttackSeconds = 0.003f;
    float limiterReleaseSeconds = 0.054f;
    float strengthPreviewMakeupGain = 1.0f;
    float outputTrimGain = 1.0f;
    OpenPreviewEnvelopeSettings dynamics;
    OpenPreviewEnvelopeSettings strength;

    // Covers both nested envelopes, and a field added later joins the comparison by itself.
    bool operator==(const OpenPreviewSettings&) const = default;
};

// The figures of the audio being played that the derivation needs.
struct OpenPreviewSourceAnalysis {
    // Empty means no loudness figure, which stays distinct from a real reading of 0 LUFS.
    std::optional<double> integratedLufs;
    double rms = 0.0;
    // The default is close to silence: -120 dBFS is a linear peak of 10^(-120/20) = 0.000001.
    double samplePeakDbFS = -120.0;

    bool operator==(const OpenPreviewSourceAnalysis&) const = default;
};

OpenPreviewSettings buildPreviewSettings(const MasteringOptions& options,
                                         const std::optional<MasteringOptions>& baselineOptions,
                                         const OpenPreviewSourceAnalysis& analysis, double sampleRate);

OpenPreviewEnvelopeSettings makeDynamicsEnvelopeSettings(
    const MasteringOptions& options, const std::optional<MasteringOptions>& baselineOptions,
    double sampleRate);
// Master-version index 0...3 (out-of-range indices are clamped).
OpenPreviewEnvelopeSettings dynamicsEnvelopePreset(int index, double sampleRate);
OpenPreviewEnvelopeSettings dynamicsEnvelopeForStyleDifference(int difference, double sampleRate);
OpenPreviewEnvelopeSettings makeStrengthEnvelopeSettings(double strengthDifference, double sampleRate);

// depth on the 0...100 scale; depthAmount^1.45 * the profile's wet scale.
double ambienceDepthAmount(double depth);
// The exponent keeps low depths subtle: a depth amount of 0.5 gives 0.5^1.45, about 0.37 of the
// wet scale.
double ambienceWetGain(MasteringAmbienceStyle style, double depth);

// Also the array size in previewFilterStageGains, so changing it changes that return type.
inline constexpr int kPreviewFilterStageCount = 13;
// Returns a vector and so allocates, unlike the fixed array of gains below, which matters to
// callers on the audio thread.
std::vector<OpenPreviewBiquadStage> makePreviewFilterStages(const OpenPreviewSettings& settings,
                                                            int channelCount, double sampleRate);
// The gain field of each of the 13 stages, in processing order.
std::array<float, kPreviewFilterStageCount> previewFilterStageGains(const OpenPreviewSettings& settings);

}  // namespace zantoro
