#pragma once

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "model/mastering_ambience_style.h"
#include "preview/natural_ambience_profile.h"

namespace zantoro {

struct NaturalAmbienceDelayLine {
    std::vector<float> buffer;
    int writeIndex = 0;
};

struct OpenPreviewFirstOrderHighpass {
    float previousInput = 0.0f;
    float previousOutput = 0.0f;

    float process(float x, float factor) {
        float y = factor * (previousOutput + x - previousInput);
        previousInput = std::isfinite(x) ? x : 0.0f;
        previousOutput = std::isfinite(y) ? y : 0.0f;
        return y;
    }
};

struct OpenPreviewFirstOrderLowpass {
    float state = 0.0f;
};

// The normalised 8x8 Hadamard matrix in natural order, by the fast butterfly.
void hadamardMix8(const float* input, float* output);

// The ambience network: 8 delay lines with Hadamard feedback, band-limited on the way in and damped in
// the loop. Allocates only at construction; process() and reset() never allocate.
class NaturalAmbienceDiffuseProcessor {
public:
    NaturalAmbienceDiffuseProcessor(MasteringAmbienceStyle style, double sampleRate);
    NaturalAmbienceDiffuseProcessor(const NaturalAmbienceProfile& profile, double sampleRate);

    // One frame in, the wet pair out.
    std::pair<float, float> process(float left, float right, float depth, float wetGain);
    void reset();

    double sampleRate() const { return sampleRate_; }
    const NaturalAmbienceProfile& profile() const { return *profile_; }
    const std::array<NaturalAmbienceDelayLine, 8>& delayLines() const { return delayLines_; }

private:
    double sampleRate_;
    const NaturalAmbienceProfile* profile_;
    std::array<NaturalAmbienceDelayLine, 8> delayLines_;
    OpenPreviewFirstOrderHighpass inputHighpassLeft_, inputHighpassRight_;
    OpenPreviewFirstOrderHighpass inputHighpassLeftB_, inputHighpassRightB_;
    OpenPreviewFirstOrderLowpass returnLowpassLeft_, returnLowpassRight_;
    std::array<float, 8> dampedFeedback_{};
    std::array<float, 8> feedbackScratch_{};
    // Factors that depend only on the profile and the rate, and the damping factor of the last depth
    // seen (the depth glides, so it is recomputed only when it moves).
    float highpassFactor_;
    float returnFactor_;
    float cachedDepth_ = -1.0f;
    float dampingFactor_ = 0.0f;
};

}  // namespace zantoro
