#pragma once

#include <cstddef>
#include <vector>

namespace zantoro {

// Normalised so that a0 = 1.
struct OpenPreviewBiquadCoefficients {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;

    bool operator==(const OpenPreviewBiquadCoefficients&) const = default;
};

// One equaliser stage: Audio EQ Cookbook design in double precision, transposed direct form II in float,
// one pair of state values per channel. The current coefficients glide toward the target ones.
struct OpenPreviewBiquadStage {
    enum class Kind { lowShelf, highShelf, peaking };

    Kind kind = Kind::peaking;
    double frequency = 1000.0;
    double q = 0.707;
    double sampleRate = 48000.0;
    OpenPreviewBiquadCoefficients coefficients;
    OpenPreviewBiquadCoefficients targetCoefficients;
    std::vector<float> z1;
    std::vector<float> z2;

    // Coefficients and targets designed for the gain, zeroed state (at least one state value).
    OpenPreviewBiquadStage(Kind kind, double frequency, double q, double sampleRate, double gainDb,
                           int stateCount);

    static OpenPreviewBiquadCoefficients design(Kind kind, double frequency, double q, double sampleRate,
                                                double gainDb);

    void updateTargetCoefficients(double gainDb) {
        targetCoefficients = design(kind, frequency, q, sampleRate, gainDb);
    }

    float process(float x, int channel) {
        const int last = static_cast<int>(z1.size()) - 1;
        const std::size_t i = static_cast<std::size_t>(channel < 0 ? 0 : (channel > last ? last : channel));
        const OpenPreviewBiquadCoefficients& k = coefficients;
        const float y = k.b0 * x + z1[i];
        z1[i] = k.b1 * x - k.a1 * y + z2[i];
        z2[i] = k.b2 * x - k.a2 * y;
        return y;
    }

    // Channels 0 and 1 at once; needs at least two state values (a stereo stage). The same arithmetic as
    // two process() calls, without the per-call index clamp.
    void processPair(float& left, float& right) {
        const OpenPreviewBiquadCoefficients& k = coefficients;
        float* a = z1.data();
        float* b = z2.data();
        const float yl = k.b0 * left + a[0];
        a[0] = k.b1 * left - k.a1 * yl + b[0];
        b[0] = k.b2 * left - k.a2 * yl;
        const float yr = k.b0 * right + a[1];
        a[1] = k.b1 * right - k.a1 * yr + b[1];
        b[1] = k.b2 * right - k.a2 * yr;
        left = yl;
        right = yr;
    }

    void reset();

    // A 0 dB stage (b0 = 1, b1 = a1, b2 = a2) with empty state passes its input through exactly and its
    // state stays empty, so it can be skipped without changing a bit.
    bool passesThrough(int channel) const {
        const OpenPreviewBiquadCoefficients& k = coefficients;
        if (!(k.b0 == 1.0f && k.b1 == k.a1 && k.b2 == k.a2)) return false;
        const int last = static_cast<int>(z1.size()) - 1;
        const std::size_t i = static_cast<std::size_t>(channel < 0 ? 0 : (channel > last ? last : channel));
        return z1[i] == 0.0f && z2[i] == 0.0f;
    }

    // passesThrough(0) && passesThrough(1) for a stage with at least two state values.
    bool passesThroughPair() const {
        const OpenPreviewBiquadCoefficients& k = coefficients;
        if (!(k.b0 == 1.0f && k.b1 == k.a1 && k.b2 == k.a2)) return false;
        return z1[0] == 0.0f && z1[1] == 0.0f && z2[0] == 0.0f && z2[1] == 0.0f;
    }
};

}  // namespace zantoro
