// The offset a master or a delivery carries, as the engine benchmarks read it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "audio/pcm_buffer.h"

namespace zantoro::bench {

// The larger of the channels' means over the whole buffer, dBFS.
inline double worstOffsetDbfs(const PcmBuffer& buffer) {
    double worst = 0;
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
        double sum = 0;
        for (uint32_t i = 0; i < buffer.frameLength(); ++i) sum += buffer.sample(c, i);
        worst = std::max(worst, std::abs(sum / std::max<uint32_t>(1, buffer.frameLength())));
    }
    return 20 * std::log10(std::max(worst, 1e-12));
}

}  // namespace zantoro::bench
