#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>
#include "audio/float32_audio_clip.h"
#include "audio/pcm_buffer.h"
#include "model/dynamics_style.h"

namespace zantoro::test {

// Each audio is a ramp at its own scale: a played sample names both its frame and which audio it is.
inline double rampScaleOf(std::optional<DynamicsStyle> version) {
    if (!version) return 1.0;  // the original
    switch (*version) {
        case DynamicsStyle::moreDynamic:
            return 0.5;
        case DynamicsStyle::neutral:
            return 0.25;
        case DynamicsStyle::punchier:
            return 0.75;
        case DynamicsStyle::denser:
            return 0.875;
    }
    return 0;
}

inline Float32AudioClipPtr rampClip(double scale, double rate, double seconds) {
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        channels[0][i] = static_cast<float>(scale * static_cast<double>(i) / 16777216.0);
        channels[1][i] = -channels[0][i];
    }
    return Float32AudioClip::fromBuffer(std::move(*PcmBuffer::fromChannels(rate, channels)), "wav");
}

}  // namespace zantoro::test
