#pragma once

// What the null device played, read back as frames: the ramps of ramp_clips.h name their frame in every
// sample, at the scale of the audio they are.

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace zantoro::test {

// How the samples from `from` on follow one another, the first being frame `first`: the first sample that
// is not the frame after the one before it (in any of the audio in `scales`), or the first silent one;
// empty when every frame plays once, in order.
inline std::string firstBreak(const std::vector<float>& samples, size_t from, double first,
                              const std::vector<double>& scales) {
    auto frameOf = [](float sample, double scale) {
        return static_cast<double>(sample) * 16777216.0 / scale;
    };
    double expected = first;
    for (size_t i = from; i < samples.size(); ++i, ++expected) {
        std::ostringstream out;
        out << "sample " << i << " (frame " << expected << " due) ";
        if (samples[i] == 0.0f) return out.str() + "is silent";
        bool next = false;
        for (double scale : scales) next = next || std::abs(frameOf(samples[i], scale) - expected) < 1e-3;
        if (!next) {
            out << "reads as";
            for (double scale : scales)
                out << " frame " << frameOf(samples[i], scale) << " at " << scale << ";";
            return out.str();
        }
    }
    return {};
}

}  // namespace zantoro::test
