#include "engine/master_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace zantoro {

Ebur128Summary measureLoudness(const PcmBuffer& buffer, int64_t startFrame, int64_t frames, int loops) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const uint32_t channels = buffer.channelCount();
    const int64_t length = buffer.frameLength();
    const int64_t start = std::clamp<int64_t>(startFrame, 0, length);
    const int64_t count = std::clamp<int64_t>(frames, 0, length - start);
    if (channels == 0 || !buffer.hasFloatChannelData() || !(buffer.sampleRate() >= 1)) return {kNaN, kNaN, 0};
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(channels, static_cast<unsigned long>(std::lround(buffer.sampleRate())),
                     EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    if (!state) return {kNaN, kNaN, 0};

    constexpr int64_t kChunk = 4096;
    std::vector<float> interleaved(static_cast<size_t>(kChunk) * channels);
    for (int pass = 0; pass <= std::max(loops, 0); ++pass) {
        for (int64_t at = start; at < start + count; at += kChunk) {
            const int64_t n = std::min(kChunk, start + count - at);
            for (uint32_t c = 0; c < channels; ++c) {
                const float* data = buffer.channelData(c);
                const size_t stride = buffer.stride();
                for (int64_t i = 0; i < n; ++i)
                    interleaved[static_cast<size_t>(i) * channels + c] =
                        data[static_cast<size_t>(at + i) * stride];
            }
            ebur128_add_frames_float(state.get(), interleaved.data(), static_cast<size_t>(n));
        }
    }
    Ebur128Summary reading{kNaN, kNaN, 0};
    double lufs = kNaN;
    if (ebur128_loudness_global(state.get(), &lufs) == EBUR128_SUCCESS) reading.integratedLufs = lufs;
    double peak = 0;
    for (uint32_t c = 0; c < channels; ++c) {
        double p = 0;
        if (ebur128_true_peak(state.get(), c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
    }
    reading.truePeakDbtp = peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
    return reading;
}

}  // namespace zantoro
