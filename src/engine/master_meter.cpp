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

    // A block's sums stay in the first-level cache while every tap adds to them.
    static constexpr int64_t kBlock = 1024;

    // One channel's interpolation in progress: the block being filled behind the previous block's last
    // `history` samples, and the largest |interpolated sample| so far.
    struct Run {
        std::vector<float> x;
        std::vector<double> acc;
        int64_t filled = 0;  // samples in the block being filled
        bool started = false;
        float peaks[4] = {0, 0, 0, 0};
    };

    Run startRun() const {
        Run run;
        run.x.assign(static_cast<size_t>(history_ + kBlock), 0.0f);
        run.acc.resize(kBlock);
        return run;
    }

    // Adds `n` samples (every `stride`-th float from `data`), interpolating each block as it fills.
    void add(Run& run, const float* data, size_t stride, int64_t n) const {
        if (factor_ == 0) return;
        for (int64_t i = 0; i < n;) {
            if (run.filled == 0) {
                // The last `history_` samples of the previous block stay in front.
                if (run.started) std::copy(run.x.end() - history_, run.x.end(), run.x.begin());
                run.started = true;
            }
            const int64_t take = std::min(n - i, kBlock - run.filled);
            float* to = run.x.data() + history_ + run.filled;
            const float* from = data + static_cast<size_t>(i) * stride;
            if (stride == 1) {
                std::copy(from, from + take, to);
            } else {
                for (int64_t k = 0; k < take; ++k) to[k] = from[static_cast<size_t>(k) * stride];
            }
            run.filled += take;
            i += take;
            if (run.filled == kBlock) flush(run);
        }
    }

    // Interpolates the part-filled last block and returns the run's peak.
    double finish(Run& run) const {
        if (factor_ == 0) return 0;
        if (run.filled > 0) flush(run);
        return std::max(std::max(run.peaks[0], run.peaks[1]), std::max(run.peaks[2], run.peaks[3]));
    }

    // The largest |interpolated sample| of one channel's samples (frames `start`.. `start + count`, read
    // `1 + loops` times over, as the meter reads them).
    double peak(const float* data, size_t stride, int64_t start, int64_t count, int loops) const {
        if (factor_ == 0 || count <= 0) return 0;
        Run run = startRun();
        for (int pass = 0; pass <= std::max(loops, 0); ++pass)
            add(run, data + static_cast<size_t>(start) * stride, stride, count);
        return finish(run);
    }

private:
    struct Tap {
        double coefficient;
        int delay;
    };

    // One polyphase subfilter over a block: acc[i] is the sum of in[i - delay] x coefficient over the taps,
    // added in the taps' order from 0 as the library adds them. A few outputs at a time are summed in
    // registers over every tap; where the processor has AVX2, four to an instruction (without fused
    // multiply-adds, so that every product and sum is rounded as before).
    __attribute__((target_clones("avx2", "default"))) static void interpolatePhase(const float* in,
                                                                                   const Tap* taps,
                                                                                   size_t count,
                                                                                   double* acc) {
        constexpr int64_t kLanes = 16;
        static_assert(kBlock % kLanes == 0);
        for (int64_t at = 0; at < kBlock; at += kLanes) {
            double sum[kLanes] = {};
            for (size_t t = 0; t < count; ++t) {
                const float* from = in - taps[t].delay + at;
                const double c = taps[t].coefficient;
                for (int64_t k = 0; k < kLanes; ++k) sum[k] += static_cast<double>(from[k]) * c;
            }
            for (int64_t k = 0; k < kLanes; ++k) acc[at + k] = sum[k];
        }
    }

    void flush(Run& run) const {
        const int64_t n = run.filled;
        for (int64_t i = n; i < kBlock; ++i) run.x[static_cast<size_t>(history_ + i)] = 0.0f;
        const float* in = run.x.data() + history_;
        for (const auto& phase : phases_) {
            interpolatePhase(in, phase.data(), phase.size(), run.acc.data());
            int64_t i = 0;
            for (; i + 4 <= n; i += 4)
                for (int k = 0; k < 4; ++k)
                    run.peaks[k] = std::max(run.peaks[k], std::fabs(static_cast<float>(run.acc[i + k])));
            for (; i < n; ++i)
                run.peaks[0] = std::max(run.peaks[0], std::fabs(static_cast<float>(run.acc[i])));
        }
        run.filled = 0;
    }

    unsigned factor_ = 0;
    int history_ = 0;
    std::vector<std::vector<Tap>> phases_;
};

}  // namespace

struct StreamingLoudnessMeter::State {
    explicit State(double sampleRate) : interpolator(sampleRate) {}
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> loudness{
        nullptr, [](ebur128_state* s) { ebur128_destroy(&s); }};
    TruePeakInterpolator interpolator;
    std::vector<TruePeakInterpolator::Run> runs;
    std::vector<double> samplePeaks;
    std::vector<float> interleaved;
};

StreamingLoudnessMeter::StreamingLoudnessMeter(double sampleRate, uint32_t channels, int64_t startFrame,
                                               int64_t frames)
    : start_(std::max<int64_t>(startFrame, 0)),
      end_(start_ + std::max<int64_t>(frames, 0)),
      read_(start_),
      channels_(channels),
      state_(std::make_unique<State>(sampleRate)) {
    if (channels == 0 || !(sampleRate >= 1)) return;
    state_->loudness.reset(
        ebur128_init(channels, static_cast<unsigned long>(std::lround(sampleRate)), EBUR128_MODE_I));
    for (uint32_t c = 0; c < channels; ++c) state_->runs.push_back(state_->interpolator.startRun());
    state_->samplePeaks.assign(channels, 0.0);
    state_->interleaved.resize(static_cast<size_t>(kChunk) * channels);
}

StreamingLoudnessMeter::~StreamingLoudnessMeter() = default;

void StreamingLoudnessMeter::add(const PcmBuffer& buffer, int64_t availableFrames, bool last) {
    if (!state_->loudness || buffer.channelCount() != channels_ || !buffer.hasFloatChannelData()) return;
    const int64_t upTo = std::min({availableFrames, end_, static_cast<int64_t>(buffer.frameLength())});
    // The loudness is read in whole chunks from the start (the last one as it comes), as measureLoudness
    // reads it.
    while (read_ < upTo && (read_ + kChunk <= upTo || last)) {
        const int64_t n = std::min(kChunk, upTo - read_);
        for (uint32_t c = 0; c < channels_; ++c) {
            const float* data = buffer.channelData(c) + static_cast<size_t>(read_) * buffer.stride();
            state_->interpolator.add(state_->runs[c], data, buffer.stride(), n);
            double& p = state_->samplePeaks[c];
            for (int64_t i = 0; i < n; ++i) {
                const float v = data[static_cast<size_t>(i) * buffer.stride()];
                state_->interleaved[static_cast<size_t>(i) * channels_ + c] = v;
                p = std::max(p, static_cast<double>(std::fabs(v)));
            }
        }
        ebur128_add_frames_float(state_->loudness.get(), state_->interleaved.data(), static_cast<size_t>(n));
        read_ += n;
    }
}

Ebur128Summary StreamingLoudnessMeter::finish(const PcmBuffer& buffer) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    add(buffer, end_, true);
    if (!state_->loudness) return {kNaN, kNaN, 0};
    Ebur128Summary reading{kNaN, kNaN, 0};
    double lufs = kNaN;
    if (ebur128_loudness_global(state_->loudness.get(), &lufs) == EBUR128_SUCCESS)
        reading.integratedLufs = lufs;
    double peak = 0;
    for (uint32_t c = 0; c < channels_; ++c)
        peak = std::max({peak, state_->interpolator.finish(state_->runs[c]), state_->samplePeaks[c]});
    reading.truePeakDbtp = peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
    return reading;
}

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
