/*
 * Supplies repeatable input for the preview tests: seeded noise and the default mastering options.
 */
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "model/mastering_options.h"

namespace zantoro::test {

// Deterministic white noise in -amplitude...amplitude.
inline std::vector<float> noise(size_t frames, float amplitude, uint32_t seed) {
    // A new engine per call makes equal arguments give equal samples.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(frames);
    for (float& x : out) x = dist(rng);
    return out;
}

inline MasteringOptions defaults() {
    return MasteringOptions::defaultOptions();
}

}  // namespace zantoro::test
