#include "engine/master_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <vector>

namespace zantoro {
namespace {

// libebur128's true-peak interpolator, computed the same way (the same coefficients, products and sums in
// the same order, so the same figures to the last bit) but a block at a time instead of one sample through a
// ring buffer: a 49-tap Hann-windowed sinc, 4x below 96 kHz and 2x below 192 kHz, split into polyphase
// subfilters without their zero coefficients. The library's own loop is most of a render's metering time.
class TruePeakInterpolator {
public:
    explicit TruePeakInterpolator(double sampleRate) {
        factor_ = sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 0;
        if (factor_ == 0) return;
        constexpr unsigned kTaps = 49;
        constexpr double kAlmostZero = 0.000001;
        phases_.resize(factor_);
        for (unsigned j = 0; j < kTaps; ++j) {
            const double m = static_cast<double>(j) - static_cast<double>(kTaps - 1) / 2.0;
            double c = 1.0;
            if (std::fabs(m) > kAlmostZero) c = std::sin(m * M_PI / factor_) / (m * M_PI / factor_);
            c *= 0.5 * (1 - std::cos(2 * M_PI * j / (kTaps - 1)));
            if (std::fabs(c) > kAlmostZero)
                phases_[j % factor_].push_back({c, static_cast<int>(j / factor_)});
        }
        for (const auto& phase : phases_)
            for (const Tap& tap : phase) history_ = std::max(history_, tap.delay);
    }

    // The largest |interpolated sample| of one channel's samples (frames `start`.. `start + count`, read
    // `1 + loops` times over, as the meter reads them).
    double peak(const float* data, size_t stride, int64_t start, int64_t count, int loops) const {
        if (factor_ == 0 || count <= 0) return 0;
        // A block's sums stay in the first-level cache while every tap adds to them.
        constexpr int64_t kBlock = 1024;
        std::vector<float> x(static_cast<size_t>(history_ + kBlock), 0.0f);
        std::vector<double> acc(kBlock);
        const int64_t total = count * (std::max(loops, 0) + 1);
        float peaks[4] = {0, 0, 0, 0};
        int64_t source = 0;  // frame of the next sample, from `start`
        for (int64_t at = 0; at < total; at += kBlock) {
            const int64_t n = std::min(kBlock, total - at);
            // The last `history_` samples of the previous block stay in front.
            if (at > 0) std::copy(x.end() - history_, x.end(), x.begin());
            for (int64_t i = 0; i < n; ++i) {
                x[static_cast<size_t>(history_ + i)] = data[static_cast<size_t>(start + source) * stride];
                if (++source == count) source = 0;
            }
            for (int64_t i = n; i < kBlock; ++i) x[static_cast<size_t>(history_ + i)] = 0.0f;
            const float* in = x.data() + history_;
            for (const auto& phase : phases_) {
                std::fill(acc.begin(), acc.end(), 0.0);
                for (const Tap& tap : phase) {
                    const float* from = in - tap.delay;
                    const double c = tap.coefficient;
                    for (int64_t i = 0; i < kBlock; ++i) acc[i] += static_cast<double>(from[i]) * c;
                }
                int64_t i = 0;
                for (; i + 4 <= n; i += 4)
                    for (int k = 0; k < 4; ++k)
                        peaks[k] = std::max(peaks[k], std::fabs(static_cast<float>(acc[i + k])));
                for (; i < n; ++i) peaks[0] = std::max(peaks[0], std::fabs(static_cast<float>(acc[i])));
            }
        }
        const double peak = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
        return peak;
    }

private:
    struct Tap {
        double coefficient;
        int delay;
    };
    unsigned factor_ = 0;
    int history_ = 0;
    std::vector<std::vector<Tap>> phases_;
};

}  // namespace

Ebur128Summary measureLoudness(const PcmBuffer& buffer, int64_t startFrame, int64_t frames, int loops) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const uint32_t channels = buffer.channelCount();
    const int64_t length = buffer.frameLength();
    const int64_t start = std::clamp<int64_t>(startFrame, 0, length);
    const int64_t count = std::clamp<int64_t>(frames, 0, length - start);
    if (channels == 0 || !buffer.hasFloatChannelData() || !(buffer.sampleRate() >= 1)) return {kNaN, kNaN, 0};
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(channels, static_cast<unsigned long>(std::lround(buffer.sampleRate())), EBUR128_MODE_I),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    if (!state) return {kNaN, kNaN, 0};

    // The true peak counts the samples themselves too. Each channel is read on its own thread while this one
    // reads the loudness.
    const TruePeakInterpolator interpolator(buffer.sampleRate());
    std::vector<double> peaks(channels, 0.0);
    const auto channelPeak = [&](uint32_t c) {
        const float* data = buffer.channelData(c);
        double p = interpolator.peak(data, buffer.stride(), start, count, loops);
        for (int64_t i = 0; i < count; ++i)
            p = std::max(
                p, static_cast<double>(std::fabs(data[static_cast<size_t>(start + i) * buffer.stride()])));
        peaks[c] = p;
    };
    std::vector<std::future<void>> peakRuns;
    for (uint32_t c = 0; c < channels; ++c)
        peakRuns.push_back(std::async(std::launch::async, channelPeak, c));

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
    for (auto& run : peakRuns) run.get();
    const double peak = *std::max_element(peaks.begin(), peaks.end());
    reading.truePeakDbtp = peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
    return reading;
}

}  // namespace zantoro
