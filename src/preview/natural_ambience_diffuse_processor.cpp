/*
 * Produces a diffuse stereo tail from a stereo input, one frame per call, with a feedback network
 * of eight delay lines. A frame is weighted into mid and side, high-passed twice and spread over
 * the lines together with their own damped outputs, which an orthogonal matrix has mixed. The same
 * damped outputs are summed to left and right, low-passed and weighted again in mid and side. The
 * constructor sizes the lines and derives the fixed filter factors, so the sample rate is settled
 * for the object's lifetime.
 */
#include "preview/natural_ambience_diffuse_processor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "preview/open_preview_math.h"

namespace zantoro {

void hadamardMix8(const float* a, float* q) {
    // Stage 1: pairs.
    const float s0 = a[0] + a[1], d0 = a[0] - a[1];
    const float s1 = a[2] + a[3], d1 = a[2] - a[3];
    const float s2 = a[4] + a[5], d2 = a[4] - a[5];
    const float s3 = a[6] + a[7], d3 = a[6] - a[7];
    // Stage 2: pairs of pairs.
    const float t0 = s0 + s1, t1 = d0 + d1, t2 = s0 - s1, t3 = d0 - d1;
    const float t4 = s2 + s3, t5 = d2 + d3, t6 = s2 - s3, t7 = d2 - d3;
    // Stage 3: halves.
    constexpr float scale = 0.35355338f;
    // The scale is 1/sqrt(8), which makes the matrix orthogonal: the sum of squares going in
    // equals the sum coming out. The mix therefore adds no energy to the loop, and the decay is
    // set by the damping and the feedback gain.
    q[0] = (t0 + t4) * scale;
    q[1] = (t1 + t5) * scale;
    q[2] = (t2 + t6) * scale;
    q[3] = (t3 + t7) * scale;
    q[4] = (t0 - t4) * scale;
    q[5] = (t1 - t5) * scale;
    q[6] = (t2 - t6) * scale;
    q[7] = (t3 - t7) * scale;
}

namespace {

// Keeps a one-pole factor above 0, where a filter would stop following its input, and at most 1,
// where its recursion cannot grow.
float clampFactor(double value) {
    if (!std::isfinite(value)) return 0.0001f;
    return static_cast<float>(std::clamp(value, 0.0001, 1.0));
}

}  // namespace

NaturalAmbienceDiffuseProcessor::NaturalAmbienceDiffuseProcessor(MasteringAmbienceStyle style,
                                                                 double sampleRate)
    : NaturalAmbienceDiffuseProcessor(naturalAmbienceProfile(style), sampleRate) {}

NaturalAmbienceDiffuseProcessor::NaturalAmbienceDiffuseProcessor(const NaturalAmbienceProfile& profile,
                                                                 double sampleRate)
    : sampleRate_(previewSampleRate(sampleRate)), profile_(&profile) {
    const double fs = sampleRate_;
    for (size_t i = 0; i < delayLines_.size(); ++i) {
        // A line's length in frames is its delay: 13.7 ms at 48000 Hz is 657.6 frames before
        // rounding. At least one frame is kept, since process() reads the buffer without checking
        // for an empty one.
        const long long length = std::max(1LL, roundedFrameCount(profile.delayMs[i] / 1000.0 * fs));
        delayLines_[i].buffer.assign(static_cast<size_t>(length), 0.0f);
        delayLines_[i].writeIndex = 0;
    }
    const double rc = 1.0 / (2.0 * std::numbers::pi * std::max(profile.highpassFrequency, 10.0));
    highpassFactor_ = clampFactor(rc / (rc + 1.0 / fs));
    returnFactor_ = clampFactor(
        1.0 - std::exp(-2.0 * std::numbers::pi * std::max(profile.returnLowpassFrequency, 10.0) / fs));
}

void NaturalAmbienceDiffuseProcessor::reset() {
    for (auto& line : delayLines_) {
        std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writeIndex = 0;
    }
    dampedFeedback_.fill(0.0f);
    feedbackScratch_.fill(0.0f);
    inputHighpassLeft_ = {};
    inputHighpassRight_ = {};
    inputHighpassLeftB_ = {};
    inputHighpassRightB_ = {};
    returnLowpassLeft_ = {};
    returnLowpassRight_ = {};
}

std::pair<float, float> NaturalAmbienceDiffuseProcessor::process(float left, float right, float depth,
                                                                 float wetGain) {
    // Written as a negated comparison so that a NaN gain also ends here. The lines and filters
    // stay as they were, neither advanced nor cleared.
    if (!(wetGain > 1e-5f)) return {0.0f, 0.0f};
    const NaturalAmbienceProfile& p = *profile_;
    const float d = depth > 0.0f ? std::min(depth, 1.0f) : 0.0f;

    // The cache starts at -1, outside the 0 to 1 range of d, so the first frame computes the
    // factor. More depth means a darker tail: the room profile goes from 4800 Hz at depth 0 to
    // 4300 Hz at depth 1.
    if (d != cachedDepth_) {
        double fd = p.dampingFrequency - static_cast<double>(d) * p.dampingDepthPullback;
        if (!(fd >= 10.0)) fd = 10.0;
        dampingFactor_ = clampFactor(1.0 - std::exp(-2.0 * std::numbers::pi * fd / sampleRate_));
        cachedDepth_ = d;
    }
    const float damping = dampingFactor_;
    const float fb = p.feedbackBase + p.feedbackDepthScale * d;

    const float m = 0.5f * (left + right) * p.sendMidLevel;
    const float s = 0.5f * (left - right) * p.sendSideLevel;
    const float inL = m + s;
    const float inR = m - s;

    const float hp = highpassFactor_;
    const float zL = inputHighpassLeftB_.process(inputHighpassLeft_.process(inL, hp), hp);
    const float zR = inputHighpassRightB_.process(inputHighpassRight_.process(inR, hp), hp);

    // The write index points at the oldest sample, so it is read here before the second loop
    // overwrites it. All eight outputs are needed before any line can be fed, because the matrix
    // combines them all.
    for (size_t i = 0; i < 8; ++i) {
        const NaturalAmbienceDelayLine& line = delayLines_[i];
        const float out = line.buffer[static_cast<size_t>(line.writeIndex)];
        dampedFeedback_[i] += (out - dampedFeedback_[i]) * damping;
    }
    hadamardMix8(dampedFeedback_.data(), feedbackScratch_.data());

    float accL = 0.0f;
    float accR = 0.0f;
    for (size_t i = 0; i < 8; ++i) {
        NaturalAmbienceDelayLine& line = delayLines_[i];
        float input = p.inputLeftGains[i] * zL + p.inputRightGains[i] * zR + feedbackScratch_[i] * fb;
        // A bad value stored here would circulate through the feedback to all the lines, so it is
        // replaced by silence.
        if (!std::isfinite(input)) input = 0.0f;
        line.buffer[static_cast<size_t>(line.writeIndex)] = input;
        line.writeIndex += 1;
        if (line.writeIndex >= static_cast<int>(line.buffer.size())) line.writeIndex = 0;
        accL += p.outputLeftGains[i] * dampedFeedback_[i];
        accR += p.outputRightGains[i] * dampedFeedback_[i];
    }

    float& stateL = returnLowpassLeft_.state;
    float& stateR = returnLowpassRight_.state;
    stateL += (accL - stateL) * returnFactor_;
    stateR += (accR - stateR) * returnFactor_;
    if (!std::isfinite(stateL)) stateL = 0.0f;
    if (!std::isfinite(stateR)) stateR = 0.0f;

    const float M = 0.5f * (stateL + stateR) * p.wetMidLevel;
    const float S = 0.5f * (stateL - stateR) * p.wetSideLevel;
    return {(M + S) * wetGain, (M - S) * wetGain};
}

}  // namespace zantoro
