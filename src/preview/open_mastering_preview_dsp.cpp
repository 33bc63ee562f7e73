/*
 * Runs the mastering preview chain on one frame at a time, in a shared scratch frame that each
 * stage rewrites in place. The order is pre-gain, filters, two envelope stages, makeup, width,
 * vocal focus, ambience, soft clipper and limiter. Settings exist twice, as current values and as
 * targets: updateTargets() replaces the targets and starts a countdown, and each processed frame
 * moves the current values closer. A large drop in drive while the limiter or clipper is working
 * clears their state first, so that old gain reduction does not linger.
 */
#include "preview/open_mastering_preview_dsp.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/error.h"
#include "preview/open_preview_math.h"

namespace zantoro {

namespace {

constexpr double kVocalFocusFrequency = 3350.0;

// The centre frequency is held to 45% of the sample rate, below Nyquist, which takes effect when
// the rate is under about 7.4 kHz. The stage is run on the mid signal alone, as channel 0.
OpenPreviewBiquadStage makeVocalFocusStage(const OpenPreviewSettings& s, double fs) {
    return OpenPreviewBiquadStage(OpenPreviewBiquadStage::Kind::peaking,
                                  std::min(kVocalFocusFrequency, 0.45 * fs), 0.95, fs,
                                  s.vocalFocusMidPresenceGainDb, 1);
}

// Moves a fixed share of the remaining distance per frame, so the steps shrink and the target
// would not be reached exactly without the final assignment.
inline void glide(float& x, float target, float a, bool last) {
    // The last frame of a glide lands exactly on the target.
    x = last ? target : x + (target - x) * a;
}

// Glides upward only; a lower target is taken at once.
inline void glideUp(float& x, float target, float a, bool last) {
    // Used for the clipper threshold and the limiter ceiling: a lowered limit holds from the first
    // frame, while a raised one is eased in.
    if (target < x) {
        x = target;
    } else {
        glide(x, target, a, last);
    }
}

inline void glideEnvelope(OpenPreviewEnvelopeSettings& e, const OpenPreviewEnvelopeSettings& t, float a,
                          bool last) {
    glide(e.compandAmount, t.compandAmount, a, last);
    glide(e.thresholdDb, t.thresholdDb, a, last);
    glide(e.ratio, t.ratio, a, last);
    glide(e.kneeDb, t.kneeDb, a, last);
    glide(e.attackCoefficient, t.attackCoefficient, a, last);
    glide(e.releaseCoefficient, t.releaseCoefficient, a, last);
    glide(e.mix, t.mix, a, last);
    glide(e.makeupGain, t.makeupGain, a, last);
    // The curve and the detector are choices with nothing between them, so they switch on the
    // first frame of a glide.
    e.curve = t.curve;
    e.detector = t.detector;
}

// Moves the coefficients directly instead of redesigning the filter on each frame. Stable
// second-order denominators form a convex set, so the blends on the way are stable when both ends
// are.
inline void glideCoefficients(OpenPreviewBiquadStage& stage, float a, bool last) {
    OpenPreviewBiquadCoefficients& k = stage.coefficients;
    const OpenPreviewBiquadCoefficients& t = stage.targetCoefficients;
    glide(k.b0, t.b0, a, last);
    glide(k.b1, t.b1, a, last);
    glide(k.b2, t.b2, a, last);
    glide(k.a1, t.a1, a, last);
    glide(k.a2, t.a2, a, last);
}

// The combined gain that shouldResetDynamics() compares between settings. The clipper's makeup
// gain is not part of it.
float driveProduct(const OpenPreviewSettings& s) {
    return s.preGain * s.strengthPreviewMakeupGain * s.clipperDriveGain * s.limiterDriveGain;
}

struct CurvePoint {
    float x;
    float y;
};

// Interpolates linearly between points, which must be ordered by rising x, and holds the end
// values outside them. On the strong curve, -18 dB lies halfway between -24 and -12, so the output
// is halfway between -28.8 and -13.8, or -21.3 dB.
float curveOutput(const CurvePoint* points, int count, float envDb) {
    if (envDb <= points[0].x) return points[0].y;
    if (envDb >= points[count - 1].x) return points[count - 1].y;
    for (int i = 1; i < count; ++i) {
        if (points[i].x >= envDb) {
            const CurvePoint& a = points[i - 1];
            const CurvePoint& b = points[i];
            const float width = b.x - a.x;
            if (!(width > 0.0f)) return a.y;
            return a.y + (b.y - a.y) * (envDb - a.x) / width;
        }
    }
    return points[count - 1].y;
}

// Returns the gain to apply in dB, which for the tabled curves is output level minus input level:
// -21.3 for an input of -18 means -3.3 dB.
float curveGainDb(const OpenPreviewEnvelopeSettings& e, float envDb) {
    static constexpr CurvePoint strong[] = {{-80, -80},    {-42, -46}, {-24, -28.8f},
                                            {-12, -13.8f}, {-6, -6},   {0, 0}};
    static constexpr CurvePoint gentle[] = {{-80, -80},    {-36, -39.2f}, {-20, -23.3f},
                                            {-10, -11.3f}, {-4, -4},      {0, 0}};
    switch (e.curve) {
        case OpenPreviewEnvelopeCurve::dynamicsStrong:
            return curveOutput(strong, 6, envDb) - envDb;
        case OpenPreviewEnvelopeCurve::dynamicsGentle:
            return curveOutput(gentle, 6, envDb) - envDb;
        case OpenPreviewEnvelopeCurve::strengthCompand: {
            const float g = e.compandAmount;
            const CurvePoint compand[] = {
                {-80, -80}, {-42, -42 - 2.2f * g}, {-24, -24 - 2.8f * g}, {-12, -12 - 1.5f * g}, {-6, -6},
                {0, 0}};
            return curveOutput(compand, 6, envDb) - envDb;
        }
        case OpenPreviewEnvelopeCurve::none:
        default: {
            const float T = e.thresholdDb;
            const float R = e.ratio;
            const float W = e.kneeDb;
            if (!(R > 1.0f)) return 0.0f;
            const float s = 1.0f / R - 1.0f;
            // The quadratic knee meets both straight parts without a step. With ratio 4, threshold
            // -18 and knee 6, s is -0.75: a level of -18 gives -0.75 * 9 / 12, about -0.56 dB, and
            // the upper edge at -15 gives -2.25 dB from either formula.
            if (W > 0.0f) {
                if (envDb <= T - W / 2.0f) return 0.0f;
                if (envDb >= T + W / 2.0f) return s * (envDb - T);
                const float over = envDb - T + W / 2.0f;
                return s * over * over / (2.0f * W);
            }
            if (envDb <= T) return 0.0f;
            return s * (envDb - T);
        }
    }
}

}  // namespace

OpenMasteringPreviewDSP::OpenMasteringPreviewDSP(const MasteringOptions& options,
                                                 const std::optional<MasteringOptions>& baselineOptions,
                                                 const OpenPreviewSourceAnalysis& analysis, int channelCount,
                                                 double sampleRate)
    : OpenMasteringPreviewDSP(buildPreviewSettings(options, baselineOptions, analysis, sampleRate),
                              channelCount, sampleRate) {}

OpenMasteringPreviewDSP::OpenMasteringPreviewDSP(const OpenPreviewSettings& settings, int channelCount,
                                                 double sampleRate)
    : settings_(settings),
      targetSettings_(settings),
      sampleRate_(sampleRate),
      fs_(previewSampleRate(sampleRate)),
      channelCount_(std::max(1, channelCount)),
      filterStages_(makePreviewFilterStages(settings, channelCount_, fs_)),
      vocalFocusMidPresence_(makeVocalFocusStage(settings, fs_)),
      ambience_(settings.ambienceStyle, fs_),
      shapedFrame_(static_cast<size_t>(channelCount_), 0.0f),
      peakClipper_(channelCount_, 4, fs_) {
    // Settings handed in directly may carry any attack time: the look-ahead is held to at most one second,
    // so the frame count always fits an int and the ring a sane allocation.
    limiterBufferFrameCount_ = static_cast<int>(
        std::clamp(roundedFrameCount(static_cast<double>(settings.limiterAttackSeconds) * fs_), 1LL,
                   std::max(1LL, roundedFrameCount(fs_))));
    // The time constant is 45 ms and the glide lasts 120 ms, 5760 frames at 48000 Hz. By then
    // about 93% of the distance is covered, and the last frame takes the rest.
    parameterSmoothingCoefficient_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.045 * fs_)));
    parameterSmoothingFrameCount_ = std::max(1, static_cast<int>(std::trunc(0.12 * fs_)));
    parameterSmoothingFramesRemaining_ = 0;
    const size_t B = static_cast<size_t>(limiterBufferFrameCount_);
    limiterBuffer_.assign(B * static_cast<size_t>(channelCount_), 0.0f);
    limiterPeakBuffer_.assign(B, 0.0f);
    limiterNextPositions_.assign(B, -1);
    limiterNextDeltas_.assign(B, 0.0f);
    resetLimiter();
    refreshActiveFilterStages();
}

// Lists, in chain order, the stages that at least one channel still needs, so that processFrame()
// skips the idle ones. It has to run again after anything that can change passesThrough():
// construction, reset and every glide frame do so.
void OpenMasteringPreviewDSP::refreshActiveFilterStages() {
    int count = 0;
    for (size_t i = 0; i < filterStages_.size() && i < activeFilterStages_.size(); ++i) {
        const OpenPreviewBiquadStage& stage = filterStages_[i];
        bool idle = true;
        for (int c = 0; c < channelCount_ && idle; ++c) idle = stage.passesThrough(c);
        if (!idle) activeFilterStages_[static_cast<size_t>(count++)] = static_cast<uint8_t>(i);
    }
    activeFilterStageCount_ = count;
}

void OpenMasteringPreviewDSP::updateTargets(const MasteringOptions& options,
                                            const std::optional<MasteringOptions>& baselineOptions,
                                            const OpenPreviewSourceAnalysis& analysis) {
    updateTargets(buildPreviewSettings(options, baselineOptions, analysis, sampleRate_));
}

void OpenMasteringPreviewDSP::updateTargets(const OpenPreviewSettings& newSettings) {
    // This check must come before the targets are replaced, because it compares the new drive with
    // the old target as well as with the current values.
    if (shouldResetDynamics(newSettings)) {
        resetLimiter();
        resetClipperFilters();
        dynamicsEnvelope_ = 1e-9f;
        strengthEnvelope_ = 1e-9f;
        clipperShaveMeterDb_ = 0.0f;
        clampCurrentGains(newSettings);
    }
    targetSettings_ = newSettings;
    updateFilterTargets(newSettings);
    // A new update during a glide restarts the full countdown from wherever the current values
    // have got to.
    parameterSmoothingFramesRemaining_ = parameterSmoothingFrameCount_;
}

bool OpenMasteringPreviewDSP::shouldResetDynamics(const OpenPreviewSettings& newSettings) const {
    const double cur = std::max(1e-9, static_cast<double>(driveProduct(settings_)));
    const double tgt = std::max(1e-9, static_cast<double>(driveProduct(targetSettings_)));
    const double nw = std::max(1e-9, static_cast<double>(driveProduct(newSettings)));
    // Takes the larger of the drops from the current and the previous target drive, so an
    // unfinished glide cannot hide a fall. The 1e-9 floors above keep the ratios finite when a
    // gain is zero.
    const double drop = std::max(previewDb(cur / nw), previewDb(tgt / nw));
    if (isLimiterBusy()) return drop >= 1.25;
    // With the limiter idle, a drop matters only if the clipper's meter shows it was shaving
    // peaks.
    return drop >= 1.25 && clipperShaveMeterDb_ > 0.05f;
}

// Called after the dynamics were cleared, so the old, louder drive must not run into them. Gains
// fall to the new value at once but do not rise: a preGain of 2.0 becomes 1.5 for a target of 1.5,
// while 1.0 stays and glides up. The clipper threshold and output gain take the higher value, and
// the ceiling and trim are copied.
void OpenMasteringPreviewDSP::clampCurrentGains(const OpenPreviewSettings& n) {
    OpenPreviewSettings& s = settings_;
    s.preGain = std::min(s.preGain, n.preGain);
    s.clipperDriveGain = std::min(s.clipperDriveGain, n.clipperDriveGain);
    s.clipperMakeupGain = std::min(s.clipperMakeupGain, n.clipperMakeupGain);
    s.limiterDriveGain = std::min(s.limiterDriveGain, n.limiterDriveGain);
    s.strengthPreviewMakeupGain = std::min(s.strengthPreviewMakeupGain, n.strengthPreviewMakeupGain);
    s.clipperThreshold = std::max(s.clipperThreshold, n.clipperThreshold);
    s.clipperOutputGain = std::max(s.clipperOutputGain, n.clipperOutputGain);
    s.limiterCeiling = n.limiterCeiling;
    s.outputTrimGain = n.outputTrimGain;
}

void OpenMasteringPreviewDSP::updateFilterTargets(const OpenPreviewSettings& newSettings) {
    // Gains are matched to stages by index, so they are applied only when the chain has the
    // expected number of stages.
    if (filterStages_.size() == static_cast<size_t>(kPreviewFilterStageCount)) {
        const auto gains = previewFilterStageGains(newSettings);
        for (size_t i = 0; i < filterStages_.size(); ++i) filterStages_[i].updateTargetCoefficients(gains[i]);
    }
    vocalFocusMidPresence_.updateTargetCoefficients(newSettings.vocalFocusMidPresenceGainDb);
}

// Clears the signal history for a fresh start. The current settings, the targets and the glide
// countdown are not assigned here.
void OpenMasteringPreviewDSP::reset() {
    for (OpenPreviewBiquadStage& stage : filterStages_) stage.reset();
    refreshActiveFilterStages();
    vocalFocusMidPresence_.reset();
    ambience_.resetAndBypass();
    std::fill(shapedFrame_.begin(), shapedFrame_.end(), 0.0f);
    resetLimiter();
    resetClipperFilters();
    // 1e-9 is the level at or below which applyEnvelope() reads the follower as -120 dB.
    dynamicsEnvelope_ = 1e-9f;
    strengthEnvelope_ = 1e-9f;
    clipperShaveMeterDb_ = 0.0f;
}

void OpenMasteringPreviewDSP::advanceParameterSmoothing() {
    if (parameterSmoothingFramesRemaining_ <= 0) return;
    const bool last = parameterSmoothingFramesRemaining_ == 1;
    // On the last frame the factor is 1 and glide() assigns the targets themselves, so no rounding
    // residue is left.
    const float a = last ? 1.0f : parameterSmoothingCoefficient_;
    OpenPreviewSettings& s = settings_;
    const OpenPreviewSettings& t = targetSettings_;
    glide(s.preGain, t.preGain, a, last);
    glide(s.widthAmount, t.widthAmount, a, last);
    glide(s.vocalFocusSideLevel, t.vocalFocusSideLevel, a, last);
    glide(s.ambienceDepthAmount, t.ambienceDepthAmount, a, last);
    glide(s.ambienceWetGain, t.ambienceWetGain, a, last);
    glide(s.clipperDriveGain, t.clipperDriveGain, a, last);
    glide(s.clipperOutputGain, t.clipperOutputGain, a, last);
    glide(s.clipperMakeupGain, t.clipperMakeupGain, a, last);
    glide(s.clipperReleaseCoefficient, t.clipperReleaseCoefficient, a, last);
    glide(s.limiterDriveGain, t.limiterDriveGain, a, last);
    glide(s.strengthPreviewMakeupGain, t.strengthPreviewMakeupGain, a, last);
    glide(s.outputTrimGain, t.outputTrimGain, a, last);
    glideUp(s.clipperThreshold, t.clipperThreshold, a, last);
    glideUp(s.limiterCeiling, t.limiterCeiling, a, last);
    s.ambienceStyle = t.ambienceStyle;
    s.limiterAttackSeconds = t.limiterAttackSeconds;
    s.limiterReleaseSeconds = t.limiterReleaseSeconds;
    glideEnvelope(s.dynamics, t.dynamics, a, last);
    glideEnvelope(s.strength, t.strength, a, last);
    for (OpenPreviewBiquadStage& stage : filterStages_) glideCoefficients(stage, a, last);
    // Must follow the coefficient glide: a stage leaving its neutral setting has to join the list
    // before this frame is filtered.
    refreshActiveFilterStages();
    glideCoefficients(vocalFocusMidPresence_, a, last);
    parameterSmoothingFramesRemaining_ -= 1;
}

// Measures one level for the whole frame and applies one gain to all channels, so the stereo
// balance is kept. The follower carries the level from frame to frame, and is left alone while the
// stage is inactive.
void OpenMasteringPreviewDSP::applyEnvelope(const OpenPreviewEnvelopeSettings& e, float& follower, int K) {
    if (K <= 0) return;
    const bool active = e.curve != OpenPreviewEnvelopeCurve::none || (e.ratio > 1.001f && e.mix > 0.001f) ||
                        std::abs(e.makeupGain - 1.0f) > 0.0005f;
    if (!active) return;
    float* frame = shapedFrame_.data();
    float level = 0.0f;
    if (e.detector == OpenPreviewDetector::peakMaximum) {
        for (int c = 0; c < K; ++c) level = std::max(level, std::abs(frame[c]));
    } else {
        float sum = 0.0f;
        for (int c = 0; c < K; ++c) sum += frame[c] * frame[c];
        level = std::sqrt(sum / static_cast<float>(K));
    }
    // A coefficient nearer 1 keeps more of the old level and so reacts more slowly; rising levels
    // use the attack value, others the release value.
    const float coefficient = level > follower ? e.attackCoefficient : e.releaseCoefficient;
    follower = coefficient * follower + (1.0f - coefficient) * level;
    const float envDb =
        (follower > 1e-9f && std::isfinite(follower)) ? 20.0f * std::log10(follower) : -120.0f;
    const float gainDb = curveGainDb(e, envDb);
    // Below the threshold the gain is exactly 0 dB; 10^0 needs no pow.
    const float linear = gainDb == 0.0f ? 1.0f : std::pow(10.0f, gainDb / 20.0f);
    // Blends the dry and processed signal. With mix 0.5, makeup 1 and a linear gain of 0.5, the
    // result is 0.5 + 0.25 = 0.75.
    const float gain = (1.0f - e.mix) + e.mix * e.makeupGain * linear;
    for (int c = 0; c < K; ++c) frame[c] *= gain;
}

void OpenMasteringPreviewDSP::processFrame(const float* const* channels, int64_t frame, int K,
                                           size_t stride) {
    advanceParameterSmoothing();
    K = std::clamp(K, 0, channelCount_);
    float* out = shapedFrame_.data();
    const OpenPreviewSettings& s = settings_;
    // The stride steps over the other channels of interleaved data: frame 10 with a stride of 2 is
    // element 20 from the channel's pointer.
    const size_t index = static_cast<size_t>(frame) * stride;

    for (int c = 0; c < K; ++c) out[c] = sanitizeSample(channels[c][index]) * s.preGain;
    if (K == 2) {
        // Both channels through each stage in turn: the same per-channel sequence, twice the overlap.
        float l = out[0];
        float r = out[1];
        for (int i = 0; i < activeFilterStageCount_; ++i) {
            OpenPreviewBiquadStage& stage = filterStages_[activeFilterStages_[static_cast<size_t>(i)]];
            if (!stage.passesThroughPair()) stage.processPair(l, r);
        }
        out[0] = sanitizeSample(l);
        out[1] = sanitizeSample(r);
    } else {
        for (int c = 0; c < K; ++c) {
            float x = out[c];
            for (int i = 0; i < activeFilterStageCount_; ++i) {
                OpenPreviewBiquadStage& stage = filterStages_[activeFilterStages_[static_cast<size_t>(i)]];
                if (!stage.passesThrough(c)) x = stage.process(x, c);
            }
            out[c] = sanitizeSample(x);
        }
    }

    applyEnvelope(s.dynamics, dynamicsEnvelope_, K);
    applyEnvelope(s.strength, strengthEnvelope_, K);

    if (s.strengthPreviewMakeupGain > 1.0001f) {
        for (int c = 0; c < K; ++c) out[c] = sanitizeSample(out[c] * s.strengthPreviewMakeupGain);
    }

    if (K >= 2) {
        // A width of 1 leaves the pair unchanged, 0 puts the average in both channels, and 1.5
        // gives a = 1.25 and b = -0.25. Since a + b is 1, the sum of left and right does not
        // change.
        const float w = s.widthAmount;
        const float a = (1.0f + w) / 2.0f;
        const float b = (1.0f - w) / 2.0f;
        // Both inputs are copied first, because out[0] is overwritten before out[1] is computed.
        const float L = out[0];
        const float R = out[1];
        out[0] = a * L + b * R;
        out[1] = a * R + b * L;

        // The pair is split into mid and side so the presence filter touches the centre and the
        // side level touches the rest; mid + side and mid - side restore left and right.
        const float mid = vocalFocusMidPresence_.process((out[0] + out[1]) * 0.5f, 0);
        const float side = (out[0] - out[1]) * 0.5f * s.vocalFocusSideLevel;
        out[0] = mid + side;
        out[1] = mid - side;

        const auto [wetL, wetR] = ambience_.process(s, out[0], out[1]);
        out[0] += wetL;
        out[1] += wetR;
    } else {
        // Only on the transition: emptying the lines on every mono frame would cost a memset per frame.
        ambience_.resetAndBypass();
    }

    // Non-finite or otherwise unfit samples are handled before both the clipper and the limiter,
    // whose state outlives the frame.
    for (int c = 0; c < K; ++c) out[c] = sanitizeSample(out[c]);
    applySoftClipper(K);
    for (int c = 0; c < K; ++c) out[c] = sanitizeSample(out[c]);
    applyLimiter(K);
}

// Input and output must each provide a pointer for every channel. A frame's input is read in full
// before its output is written, so both may be the same buffer with the same stride.
void OpenMasteringPreviewDSP::processBuffer(const float* const* input, float* const* output,
                                            int64_t frameCount, const std::function<bool()>& shouldCancel,
                                            size_t inputStride, size_t outputStride) {
    const int C = channelCount_;
    if (frameCount <= 0 || C <= 0) return;
    for (int64_t j = 0; j < frameCount; ++j) {
        // Checked on the first frame and then every 16384 frames, about 0.34 s of audio at 48000
        // Hz. Cancelling throws, with the earlier frames already written and the processing state
        // advanced past them.
        if (shouldCancel && j % 16384 == 0 && shouldCancel()) throw CancellationError();
        processFrame(input, j, C, inputStride);
        for (int c = 0; c < C; ++c)
            output[c][static_cast<size_t>(j) * outputStride] = shapedFrame_[static_cast<size_t>(c)];
    }
}

}  // namespace zantoro
