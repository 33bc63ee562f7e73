#pragma once

#include <vector>

#include "model/mastering_ambience_style.h"

namespace zantoro {

// The ambience's four impulse responses, of equal length: the wet output for a unit impulse on the left
// input (to the left and right outputs) and on the right input.
struct NaturalAmbienceImpulseResponses {
    std::vector<float> leftToLeft;
    std::vector<float> leftToRight;
    std::vector<float> rightToLeft;
    std::vector<float> rightToRight;

    bool operator==(const NaturalAmbienceImpulseResponses&) const = default;
};

// Pure and deterministic; safe on any thread. depth is on the 0...100 scale (above 100 counts as 100,
// negative or non-finite as 0). With no audible wet gain all four responses are zero.
NaturalAmbienceImpulseResponses makeNaturalAmbienceImpulseResponses(MasteringAmbienceStyle style,
                                                                    double sampleRate, double ambienceDepth);

}  // namespace zantoro
