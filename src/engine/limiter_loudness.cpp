#include "engine/limiter_loudness.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include "platform/huge_pages.h"

namespace zantoro {
namespace {

// The BS.1770 K-weighting at any rate (the shelf and the high-pass, as libebur128 derives them).
struct Biquad {
    double b0, b1, b2, a1, a2;
    double z1 = 0, z2 = 0;
    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

Biquad shelfFilter(double rate) {
    const double f0 = 1681.974450955533, gain = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(M_PI * f0 / rate);
    const double vh = std::pow(10.0, gain / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

Biquad highpassFilter(double rate) {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(M_PI * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

// BS.1770's gated loudness from 100 ms steps of energy (each the mean square summed over channels, times
// `stepFrames`): 400 ms blocks every 100 ms, an absolute gate at -70 LUFS and a relative one 10 LU below.
double gatedLufs(const std::vector<double>& steps, double stepFrames) {
    std::vector<double> blocks;
    for (size_t i = 3; i < steps.size(); ++i)
        blocks.push_back((steps[i - 3] + steps[i - 2] + steps[i - 1] + steps[i]) / (4 * stepFrames));
    const double absoluteGate = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    double sum = 0;
    size_t count = 0;
    for (double e : blocks)
        if (e >= absoluteGate) sum += e, ++count;
    if (count == 0) return -std::numeric_limits<double>::infinity();
    const double relativeGate = sum / static_cast<double>(count) * 0.1;
    sum = 0;
    count = 0;
    for (double e : blocks)
        if (e >= absoluteGate && e >= relativeGate) sum += e, ++count;
    if (count == 0) return -std::numeric_limits<double>::infinity();
    return -0.691 + 10 * std::log10(sum / static_cast<double>(count));
}

}  // namespace

LimiterLoudnessEstimate::LimiterLoudnessEstimate(const PcmBuffer& body, int64_t startFrame, int64_t frames,
                                                 double attackMs, double releaseMs, int loops) {
    const double rate = body.sampleRate();
    const uint32_t channels = body.channelCount();
    if (!body.hasFloatChannelData() || channels == 0 || !(rate >= 8000)) return;
    const int64_t start = std::clamp<int64_t>(startFrame, 0, body.frameLength());
    const int64_t stretch = std::clamp<int64_t>(frames, 0, body.frameLength() - start);
    const int64_t count = stretch * (1 + std::max(loops, 0));
    // Groups of a fraction of a millisecond (well inside the shortest attack) that tile the 100 ms steps.
    const int stepFrames = static_cast<int>((std::lround(rate) + 5) / 10);
    int group = std::max(1, static_cast<int>(rate / 6000));
    while (stepFrames % group != 0) --group;
    groupsPerBlock_ = stepFrames / group;
    groupFrames_ = group;
    const int64_t groups = count / group;
    if (groups < 4 * static_cast<int64_t>(groupsPerBlock_)) return;
    attackGroups_ = std::max(1, static_cast<int>(std::lround(attackMs * rate / 1000 / group)));
    releaseGroups_ = std::max(1.0, releaseMs * rate / 1000 / group);

    // Each channel is read on its own thread: the estimate runs before the final pass, with the cores free.
    struct ChannelReading {
        std::vector<float> peak;
        std::vector<double> power;
    };
    const size_t stride = body.stride();
    const auto readChannel = [&](uint32_t c) {
        ChannelReading reading;
        assignAdvised(reading.peak, static_cast<size_t>(groups));
        assignAdvised(reading.power, static_cast<size_t>(groups));
        // A block of the channel at a time, with the sample before and the two after it (silence past the
        // ends), so that the interpolation needs no checks and the copy stays small.
        constexpr int64_t kBlockGroups = 4096;
        std::vector<float> x(static_cast<size_t>(kBlockGroups * group + 3), 0.0f);
        const float* data = body.channelData(c) + static_cast<size_t>(start) * stride;
        Biquad shelf = shelfFilter(rate), highpass = highpassFilter(rate);
        for (int64_t first = 0; first < groups; first += kBlockGroups) {
            const int64_t last = std::min(groups, first + kBlockGroups);
            const int64_t from = first * group, to = last * group;
            for (int64_t i = from - 1; i < to + 2; ++i)
                x[static_cast<size_t>(i - from + 1)] =
                    i >= 0 && i < count ? data[static_cast<size_t>(i % stretch) * stride] : 0.0f;
            for (int64_t g = first; g < last; ++g) {
                float peak = 0;
                double sum = 0;
                for (int64_t i = g * group; i < (g + 1) * group; ++i) {
                    const float* at = x.data() + (i - from) + 1;
                    const float x0 = at[-1], x1 = at[0], x2 = at[1], x3 = at[2];
                    // The peaks between samples the oversampled limiter sees: a cubic through four samples at
                    // the quarter points (on music as good a guide as a longer interpolator, at a fraction of
                    // the cost).
                    const float q1 = -0.0703125f * x0 + 0.8671875f * x1 + 0.2265625f * x2 - 0.0234375f * x3;
                    const float q2 = (-x0 + 9 * x1 + 9 * x2 - x3) * 0.0625f;
                    const float q3 = -0.0234375f * x0 + 0.2265625f * x1 + 0.8671875f * x2 - 0.0703125f * x3;
                    peak = std::max({peak, std::fabs(x1), std::fabs(q1), std::fabs(q2), std::fabs(q3)});
                    const double y = highpass.run(shelf.run(x1));
                    sum += y * y;
                }
                reading.peak[static_cast<size_t>(g)] = peak;
                reading.power[static_cast<size_t>(g)] = sum;
            }
        }
        return reading;
    };
    std::vector<std::future<ChannelReading>> others;
    for (uint32_t c = 1; c < channels; ++c) others.push_back(std::async(std::launch::async, readChannel, c));
    ChannelReading all = readChannel(0);
    for (auto& other : others) {
        const ChannelReading reading = other.get();
        for (size_t g = 0; g < all.peak.size(); ++g) {
            all.peak[g] = std::max(all.peak[g], reading.peak[g]);
            all.power[g] += reading.power[g];
        }
    }
    peak_ = std::move(all.peak);
    assignAdvised(power_, peak_.size());
    for (size_t g = 0; g < peak_.size(); ++g) {
        power_[g] = static_cast<float>(all.power[g]);
        peakMax_ = std::max(peakMax_, static_cast<double>(peak_[g]));
    }
    unlimitedLufs_ = limitedLufs(std::numeric_limits<double>::infinity());
    usable_ = peakMax_ > 0 && std::isfinite(unlimitedLufs_);
}

double LimiterLoudnessEstimate::limitedLufs(double threshold) const {
    const int64_t n = static_cast<int64_t>(peak_.size());
    const auto reduction = [&](int64_t j) {
        const double p = peak_[static_cast<size_t>(j)];
        return p > threshold ? threshold / p : 1.0;
    };
    double gain = 1, delta = 0;
    int64_t target = -1;
    // From group k, the steepest fall of the gain any peak within the attack asks for.
    const auto aim = [&](int64_t k) {
        for (int64_t j = k + 1; j <= std::min(k + attackGroups_, n - 1); ++j) {
            const double r = reduction(j);
            if (r >= 1) continue;
            const double slope = (r - gain) / static_cast<double>(j - k);
            if (slope < delta) delta = slope, target = j;
        }
    };
    std::vector<double> steps(static_cast<size_t>((n + groupsPerBlock_ - 1) / groupsPerBlock_), 0.0);
    aim(0);
    for (int64_t k = 0; k < n; ++k) {
        if (k == target) {
            // At the peak: release from it, unless a peak already in sight needs the gain lower still.
            gain = reduction(k);
            target = -1;
            delta = (1 - gain) / releaseGroups_;
            aim(k);
        } else if (k > 0) {
            const int64_t j = k + attackGroups_;
            if (j < n) {
                const double r = reduction(j);
                if (r < 1) {
                    const double slope = (r - gain) / static_cast<double>(attackGroups_);
                    if (slope < delta) delta = slope, target = j;
                }
            }
        }
        const double g = std::min(gain, reduction(k));
        steps[static_cast<size_t>(k / groupsPerBlock_)] += g * g * power_[static_cast<size_t>(k)];
        gain += delta;
        if (gain >= 1) gain = 1, delta = std::min(delta, 0.0);
        gain = std::max(gain, 1e-6);
    }
    // Only whole steps count, as the meter counts them.
    if (n % groupsPerBlock_ != 0) steps.pop_back();
    return gatedLufs(steps, static_cast<double>(groupsPerBlock_) * groupFrames_);
}

double LimiterLoudnessEstimate::lossAt(double driveDb) const {
    if (!usable_) return std::numeric_limits<double>::quiet_NaN();
    if (!(driveDb > 0)) return 0;
    // The limiter here is a simplification of FFmpeg's, which on music takes about 1 % more (over 83 final
    // passes of songs and generated music at drives of 1 to 24 dB: 1.2 % more on average, the median 0.8 %,
    // nine in ten between 3 % less and 5 % more).
    constexpr double kFFmpegLimiterFactor = 1.01;
    return kFFmpegLimiterFactor * (unlimitedLufs_ - limitedLufs(peakMax_ * std::pow(10.0, -driveDb / 20)));
}

}  // namespace zantoro
