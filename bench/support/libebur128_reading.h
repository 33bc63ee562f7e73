#pragma once

// The benchmarks' independent meter: libebur128's integrated loudness and largest true peak of a buffer,
// apart from the engine's own meter that the figures are checked against.

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/pcm_buffer.h"

namespace zantoro::bench {

struct Libebur128Reading {
    double integratedLufs = NAN;
    double truePeakDbtp = NAN;
};

inline Libebur128Reading libebur128Reading(const PcmBuffer& buffer) {
    ebur128_state* state = ebur128_init(buffer.channelCount(), static_cast<unsigned long>(buffer.sampleRate()),
                                        EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved(static_cast<size_t>(buffer.frameLength()) * buffer.channelCount());
    for (uint32_t i = 0; i < buffer.frameLength(); ++i)
        for (uint32_t c = 0; c < buffer.channelCount(); ++c)
            interleaved[static_cast<size_t>(i) * buffer.channelCount() + c] = buffer.sample(c, i);
    ebur128_add_frames_float(state, interleaved.data(), buffer.frameLength());
    Libebur128Reading reading;
    ebur128_loudness_global(state, &reading.integratedLufs);
    double peak = 0;
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
        double p = 0;
        ebur128_true_peak(state, c, &p);
        peak = std::max(peak, p);
    }
    reading.truePeakDbtp = 20 * std::log10(peak);
    ebur128_destroy(&state);
    return reading;
}

}  // namespace zantoro::bench
