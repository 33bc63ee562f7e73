#include "engine/final_limiter_tone.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <future>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "platform/fft.h"
#include "platform/huge_pages.h"

namespace zantoro {
namespace {

// RBJ biquad (Butterworth Q), direct form I.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    static Biquad make(bool highpass, double hz, double rate) {
        const double w = 2 * std::numbers::pi * hz / rate, alpha = std::sin(w) / (2 * std::sqrt(0.5));
        const double c = std::cos(w), a0 = 1 + alpha;
        const double b1 = highpass ? -(1 + c) : 1 - c, b0 = highpass ? (1 + c) / 2 : (1 - c) / 2;
        Biquad q;
        q.b0 = b0 / a0;
        q.b1 = b1 / a0;
        q.b2 = b0 / a0;
        q.a1 = -2 * c / a0;
        q.a2 = (1 - alpha) / a0;
        return q;
    }
    double operator()(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

constexpr size_t kBands = kToneBandCentresHz.size();
constexpr size_t kReference = kReferenceOctaveBand;

// Frames per block: the simulated gain moves in steps of a third of a millisecond.
constexpr int64_t kBlock = 16;

using Block = LimiterToneReading::Block;

// Octave bands: three Butterworth sections at each edge, steep enough that a band the source barely fills
// (a dip between two full neighbours) is read for itself rather than for what leaks in.
// The bank holds each of the six sections for all bands side by side (high-passes first), so that the bands
// run together in vector registers: each lane computes what its band's own chain of biquads computes,
// operation for operation. A lane past the last band passes the signal through unused.
class OctaveBank {
public:
    // Four bands to a group of doubles: one AVX2 register, or two SSE2 ones on any x86-64. IEEE arithmetic
    // lane by lane either way (no fused multiply-adds), so the same figures.
    static constexpr size_t kLanes = 4;
    using Group = double __attribute__((vector_size(8 * kLanes)));
    static constexpr size_t kGroups = (kBands + kLanes - 1) / kLanes;

    explicit OctaveBank(double rate) {
        for (size_t k = 0; k < kLanes * kGroups; ++k) {
            Biquad hp, lp;
            if (k < kBands) {
                const double centre = kToneBandCentresHz[k];
                hp = Biquad::make(true, centre / std::sqrt(2.0), rate);
                lp = Biquad::make(false, std::min(centre * std::sqrt(2.0), 0.45 * rate), rate);
            }
            for (size_t s = 0; s < kSections; ++s) {
                const Biquad& q = s < kSections / 2 ? hp : lp;
                Section& section = sections_[s];
                section.b0[k / kLanes][k % kLanes] = q.b0;
                section.b1[k / kLanes][k % kLanes] = q.b1;
                section.b2[k / kLanes][k % kLanes] = q.b2;
                section.a1[k / kLanes][k % kLanes] = q.a1;
                section.a2[k / kLanes][k % kLanes] = q.a2;
            }
        }
    }

    // Filters one sample of the mid signal through the bands of groups [First, Last): band k's output is
    // out[k / kLanes][k % kLanes].
    template <size_t First, size_t Last>
    [[gnu::always_inline]] void run(double x, Group (&out)[kGroups]) {
        for (size_t p = First; p < Last; ++p) out[p] = Group{x, x, x, x};
        for (Section& s : sections_) {
            for (size_t p = First; p < Last; ++p) {
                const Group in = out[p];
                const Group y = s.b0[p] * in + s.b1[p] * s.x1[p] + s.b2[p] * s.x2[p] - s.a1[p] * s.y1[p] -
                                s.a2[p] * s.y2[p];
                s.x2[p] = s.x1[p];
                s.x1[p] = in;
                s.y2[p] = s.y1[p];
                s.y1[p] = y;
                out[p] = y;
            }
        }
    }

private:
    static constexpr size_t kSections = 6;
    struct Section {
        Group b0[kGroups] = {}, b1[kGroups] = {}, b2[kGroups] = {}, a1[kGroups] = {}, a2[kGroups] = {};
        Group x1[kGroups] = {}, x2[kGroups] = {}, y1[kGroups] = {}, y2[kGroups] = {};
    };
    std::array<Section, kSections> sections_;
};

struct Range {
    int64_t begin = 0, end = 0;
};

Range clampedRange(const PcmBuffer& body, int64_t startFrame, int64_t frames) {
    const int64_t begin = std::clamp<int64_t>(startFrame, 0, body.frameLength());
    const int64_t end = std::clamp<int64_t>(begin + std::max<int64_t>(frames, 0), begin, body.frameLength());
    return {begin, end};
}

// Filters the mid signal of `count` whole blocks from `range.begin` through the band groups [First, Last)
// and hands each block's band powers (kLanes × (Last − First) of them, summed in frame order) and its peak
// (the largest |sample| of either channel) to `sink`.
template <size_t First, size_t Last, class Sink>
[[gnu::always_inline]] inline void filterBlocksIn(const PcmBuffer& body, Range range, size_t count,
                                                  Sink& sink) {
    constexpr size_t kLanes = OctaveBank::kLanes, kCount = kLanes * (Last - First);
    const size_t stride = body.stride();
    const float* left = body.channelData(0);
    const float* right = body.channelData(body.channelCount() > 1 ? 1 : 0);
    OctaveBank bank(body.sampleRate());
    OctaveBank::Group banded[OctaveBank::kGroups] = {};
    size_t i = static_cast<size_t>(range.begin);
    for (size_t b = 0; b < count; ++b) {
        float power[kCount] = {};
        float peak = 0;
        for (int64_t n = 0; n < kBlock; ++n, ++i) {
            const double l = left[i * stride], r = right[i * stride];
            bank.run<First, Last>(0.5 * (l + r), banded);
            for (size_t j = 0; j < kCount; ++j) {
                const double v = banded[First + j / kLanes][j % kLanes];
                power[j] += static_cast<float>(v * v);
            }
            peak = std::max({peak, static_cast<float>(std::abs(l)), static_cast<float>(std::abs(r))});
        }
        sink(b, power, peak);
    }
}

template <size_t First, size_t Last, class Sink>
__attribute__((target("avx2"))) void filterBlocksAvx2(const PcmBuffer& body, Range range, size_t count,
                                                      Sink& sink) {
    filterBlocksIn<First, Last>(body, range, count, sink);
}

template <size_t First, size_t Last, class Sink>
void filterBlocks(const PcmBuffer& body, Range range, size_t count, Sink&& sink) {
    if (__builtin_cpu_supports("avx2")) {
        filterBlocksAvx2<First, Last>(body, range, count, sink);
    } else {
        filterBlocksIn<First, Last>(body, range, count, sink);
    }
}

// The mid signal's octaves in blocks of kBlock frames (a last, partial block dropped). The bands are
// independent of each other: the upper ones are filtered on a second thread.
std::vector<Block> octaveBlocks(const PcmBuffer& body, Range range) {
    std::vector<Block> blocks;
    if (!body.hasFloatChannelData() || body.channelCount() == 0 || !(body.sampleRate() > 0)) return blocks;
    const size_t count = static_cast<size_t>((range.end - range.begin) / kBlock);
    assignAdvised(blocks, count);
    constexpr size_t kLower = 1, kGroups = OctaveBank::kGroups;  // groups filtered on this thread
    constexpr size_t kUpperBands = OctaveBank::kLanes * (kGroups - kLower);
    std::vector<float> upper;
    assignAdvised(upper, count * kUpperBands);
    std::future<void> upperRun = std::async(std::launch::async, [&] {
        filterBlocks<kLower, kGroups>(body, range, count, [&](size_t b, const float* power, float) {
            std::copy(power, power + kUpperBands,
                      upper.begin() + static_cast<std::ptrdiff_t>(b * kUpperBands));
        });
    });
    filterBlocks<0, kLower>(body, range, count, [&](size_t b, const float* power, float peak) {
        std::copy(power, power + OctaveBank::kLanes * kLower, blocks[b].band);
        blocks[b].peak = peak;
    });
    upperRun.get();
    for (size_t b = 0; b < count; ++b)
        for (size_t k = OctaveBank::kLanes * kLower; k < kBands; ++k)
            blocks[b].band[k] = upper[b * kUpperBands + k - OctaveBank::kLanes * kLower];
    return blocks;
}

// Each octave's summed power against the 1 kHz octave's (dB; NaN where a band or 1 kHz is silent).
OctaveLevels levelsOf(const double (&power)[kBands]) {
    OctaveLevels levels;
    const double reference = power[kReference];
    for (size_t k = 0; k < kBands; ++k)
        levels[k] = reference > 1e-12 && power[k] > 1e-12 ? 10 * std::log10(power[k] / reference)
                                                          : std::numeric_limits<double>::quiet_NaN();
    return levels;
}

// The gain the limiter needs per block, reached ahead of the peak over its attack (lookahead) and
// recovered over its release, and what it keeps of each band's power.
LimiterToneChange simulate(const std::vector<Block>& blocks, double rate, double gainDb,
                           const FinalLimiterDrive& drive) {
    const double gain = std::pow(10.0, gainDb / 20), limit = std::pow(10.0, drive.limitDb / 20);
    const double blockMs = 1000.0 * kBlock / rate;
    const double attack = 1 - std::exp(-blockMs / std::max(drive.attackMs, 0.1));
    const double release = 1 - std::exp(-blockMs / std::max(drive.releaseMs, 1.0));
    std::vector<float> g(blocks.size());
    double ahead = 1;
    for (size_t b = blocks.size(); b-- > 0;) {
        const double peak = blocks[b].peak * gain;
        const double needed = peak > limit ? limit / peak : 1.0;
        ahead = std::min(needed, ahead + (1 - ahead) * attack);
        g[b] = static_cast<float>(ahead);
    }
    double held = 1;
    double bandAll[kBands] = {}, bandKept[kBands] = {};
    for (size_t b = 0; b < blocks.size(); ++b) {
        held = std::min<double>(g[b], held + (1 - held) * release);
        const double g2 = held * held;
        for (size_t k = 0; k < kBands; ++k) {
            bandAll[k] += blocks[b].band[k];
            bandKept[k] += g2 * blocks[b].band[k];
        }
    }
    LimiterToneChange run;
    const double midAll = bandAll[kReference], midKept = bandKept[kReference];
    if (!(midAll > 1e-12) || !(midKept > 0)) return run;
    const double midChange = 10 * std::log10(midKept / midAll);
    run.reductionDb = std::max(0.0, -midChange);
    for (size_t k = 0; k < kBands; ++k) {
        if (k == kReference || !(bandAll[k] > 1e-12) || !(bandKept[k] > 0)) continue;
        const double change = 10 * std::log10(bandKept[k] / bandAll[k]) - midChange;
        run.bandDb[k] = change;
        const double centre = kToneBandCentresHz[k];
        if (centre < 200) {
            run.lowDb = std::min(run.lowDb, change);
        } else if (centre > 1500 && centre < kTopOctaveHz && change > run.highDb) {
            run.highDb = change;
            run.highCentreHz = centre;
        }
    }
    return run;
}

}  // namespace

LimiterToneReading::LimiterToneReading(const PcmBuffer& body, int64_t startFrame, int64_t frames)
    : blocks_(octaveBlocks(body, clampedRange(body, startFrame, frames))), rate_(body.sampleRate()) {}

LimiterToneChange LimiterToneReading::changeAt(const FinalLimiterDrive& drive) const {
    if (blocks_.empty() || !std::isfinite(drive.gainDb) || !std::isfinite(drive.limitDb)) return {};
    return simulate(blocks_, rate_, drive.gainDb, drive);
}

LimiterToneChange predictedLimiterToneChange(const PcmBuffer& body, int64_t startFrame, int64_t frames,
                                             const FinalLimiterDrive& drive) {
    if (!std::isfinite(drive.gainDb) || !std::isfinite(drive.limitDb)) return {};
    return LimiterToneReading(body, startFrame, frames).changeAt(drive);
}

namespace {

// The mid signal's power spectrum (bins 0 ... n / 2) summed over the whole Hann-windowed blocks of `n`
// frames in `range`. Two blocks go through one complex transform, the first as its real part and the second
// as its imaginary part: for real blocks a and b, |A[k]|^2 + |B[k]|^2 = (|Z[k]|^2 + |Z[n - k]|^2) / 2, so
// half the transforms give every block's power (a last block alone has no imaginary part, and the same sum
// gives its own power).
std::vector<double> midPowerSpectrum(const PcmBuffer& buffer, Range range, size_t n, SplitComplexFft& fft) {
    std::vector<float> window(n);
    for (size_t j = 0; j < n; ++j)
        window[j] =
            static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * j / static_cast<double>(n)));
    const size_t stride = buffer.stride();
    const float* left = buffer.channelData(0);
    const float* right = buffer.channelData(buffer.channelCount() > 1 ? 1 : 0);
    const auto fill = [&](float* out, int64_t start) {
        const float* l = left + static_cast<size_t>(start) * stride;
        const float* r = right + static_cast<size_t>(start) * stride;
        for (size_t j = 0; j < n; ++j) out[j] = 0.5f * (l[j * stride] + r[j * stride]) * window[j];
    };
    std::vector<double> spectrum(n / 2 + 1, 0.0);
    const int64_t size = static_cast<int64_t>(n);
    for (int64_t start = range.begin; start + size <= range.end; start += 2 * size) {
        float* re = fft.real();
        float* im = fft.imag();
        fill(re, start);
        if (start + 2 * size <= range.end) {
            fill(im, start + size);
        } else {
            std::fill(im, im + n, 0.0f);
        }
        fft.forward();
        const auto power = [&](size_t k) {
            return static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k];
        };
        spectrum[0] += power(0);
        for (size_t k = 1; k < n / 2; ++k) spectrum[k] += 0.5 * (power(k) + power(n - k));
        spectrum[n / 2] += power(n / 2);
    }
    return spectrum;
}

}  // namespace

OctaveLevels midOctaveLevelsDb(const PcmBuffer& buffer, int64_t startFrame, int64_t frames) {
    const Range range = clampedRange(buffer, startFrame, frames);
    const double rate = buffer.sampleRate();
    if (!buffer.hasFloatChannelData() || buffer.channelCount() == 0 || !(rate > 0))
        return unknownOctaveLevels();
    // Bins about 5.9 Hz wide, as the analysis reads its 24 kHz copy: the 31 Hz octave spans four of them.
    const size_t n = std::bit_ceil(static_cast<size_t>(std::max(rate / kAnalysisBinWidthHz, 64.0)));
    if (range.end - range.begin < static_cast<int64_t>(n)) return unknownOctaveLevels();
    auto fft = SplitComplexFft::create(n);
    if (!fft) return unknownOctaveLevels();
    const std::vector<double> spectrum = midPowerSpectrum(buffer, range, n, *fft);
    // Each band sums the bins from centre / sqrt 2 up to (not including) centre x sqrt 2.
    double power[kBands] = {};
    for (size_t b = 0; b < kBands; ++b) {
        const double centre = kToneBandCentresHz[b];
        for (size_t k = 1; k < spectrum.size(); ++k) {
            const double hz = static_cast<double>(k) * rate / static_cast<double>(n);
            if (hz >= centre / std::sqrt(2.0) && hz < centre * std::sqrt(2.0)) power[b] += spectrum[k];
        }
    }
    return levelsOf(power);
}

double SourceReadingCache::valueFor(const std::shared_ptr<const void>& source,
                                    const std::function<double()>& read) {
    if (!source) return read();
    const auto same = [&](const Entry& e) {
        return !e.source.owner_before(source) && !source.owner_before(e.source);
    };
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const Entry& e) { return e.source.expired(); });
        const auto kept = std::find_if(entries_.begin(), entries_.end(), same);
        if (kept != entries_.end()) return kept->value;
    }
    const double value = read();
    std::lock_guard lock(mutex_);
    if (std::none_of(entries_.begin(), entries_.end(), same)) {
        entries_.push_back({source, value});
        while (entries_.size() > capacity_) entries_.pop_front();
    }
    return value;
}

// The RBJ low shelf and peaking equaliser, as FFmpeg's lowshelf (Q width) and equalizer (octave width)
// compute them.
static Biquad lowShelfFilter(double hz, double gainDb, double rate) {
    const double a = std::pow(10.0, (std::isfinite(gainDb) ? gainDb : 0.0) / 40);
    const double w = 2 * std::numbers::pi * hz / rate, c = std::cos(w);
    const double beta = 2 * std::sqrt(a) * std::sin(w) / (2 * 0.7);
    const double a0 = (a + 1) + (a - 1) * c + beta;
    Biquad shelf;
    shelf.b0 = a * ((a + 1) - (a - 1) * c + beta) / a0;
    shelf.b1 = 2 * a * ((a - 1) - (a + 1) * c) / a0;
    shelf.b2 = a * ((a + 1) - (a - 1) * c - beta) / a0;
    shelf.a1 = -2 * ((a - 1) + (a + 1) * c) / a0;
    shelf.a2 = ((a + 1) + (a - 1) * c - beta) / a0;
    return shelf;
}

static Biquad peakingFilter(double hz, double gainDb, double octaves, double rate) {
    const double a = std::pow(10.0, (std::isfinite(gainDb) ? gainDb : 0.0) / 40);
    const double w = 2 * std::numbers::pi * std::min(hz, 0.45 * rate) / rate, c = std::cos(w);
    const double alpha = std::sin(w) * std::sinh(std::log(2.0) / 2 * octaves * w / std::sin(w));
    const double a0 = 1 + alpha / a;
    Biquad bell;
    bell.b0 = (1 + alpha * a) / a0;
    bell.b1 = -2 * c / a0;
    bell.b2 = (1 - alpha * a) / a0;
    bell.a1 = -2 * c / a0;
    bell.a2 = (1 - alpha / a) / a0;
    return bell;
}

static Biquad highShelfFilter(double hz, double gainDb, double rate) {
    const double a = std::pow(10.0, (std::isfinite(gainDb) ? gainDb : 0.0) / 40);
    const double w = 2 * std::numbers::pi * std::min(hz, 0.45 * rate) / rate, c = std::cos(w);
    const double beta = 2 * std::sqrt(a) * std::sin(w) / (2 * 0.7);
    const double a0 = (a + 1) - (a - 1) * c + beta;
    Biquad shelf;
    shelf.b0 = a * ((a + 1) + (a - 1) * c + beta) / a0;
    shelf.b1 = -2 * a * ((a - 1) + (a + 1) * c) / a0;
    shelf.b2 = a * ((a + 1) + (a - 1) * c - beta) / a0;
    shelf.a1 = 2 * ((a - 1) - (a + 1) * c) / a0;
    shelf.a2 = ((a + 1) - (a - 1) * c - beta) / a0;
    return shelf;
}

bool isTopOctaveShelf(const OctaveBell& bell) {
    return bell.centreHz >= kTopOctaveHz;
}

// The filter the final pass writes for a balance bell.
static Biquad balanceFilter(const OctaveBell& bell, double rate) {
    if (!isTopOctaveShelf(bell)) return peakingFilter(bell.centreHz, bell.gainDb, 1.0, rate);
    return bell.gainDb > 0 ? peakingFilter(kTopOctaveLiftHz, bell.gainDb, kTopOctaveLiftOctaves, rate)
                           : highShelfFilter(kTopOctaveShelfHz, bell.gainDb, rate);
}

bool topOctaveDeficient(double sourceLevelDb) {
    return !(sourceLevelDb >= kTopOctaveContourDb - kDeficientMarginDb);
}

std::array<bool, kBands> toneBandsExempt(std::span<const DeficientBand> deficient, double sourceTopDb) {
    std::array<bool, kBands> exempt{};
    exempt[kTopOctaveBand] = topOctaveDeficient(sourceTopDb);
    for (const DeficientBand& band : deficient) {
        if (band.centreHz == kToneBandCentresHz[kReference]) exempt.fill(true);
        for (size_t k = 0; k < kBands; ++k)
            if (kToneBandCentresHz[k] == band.centreHz) exempt[k] = true;
    }
    return exempt;
}

ShelvedBody withToneShelves(const PcmBuffer& body, int64_t startFrame, int64_t frames, double lowShelfDb,
                            double highCutDb, double highCutHz, std::span<const OctaveBell> bells) {
    const double rate = body.sampleRate();
    const int64_t begin = std::clamp<int64_t>(startFrame, 0, body.frameLength());
    const int64_t end = std::clamp<int64_t>(begin + std::max<int64_t>(frames, 0), begin, body.frameLength());
    const uint32_t channels = body.hasFloatChannelData() ? body.channelCount() : 0;
    ShelvedBody shelved;
    auto buffer = PcmBuffer::allocate(rate, channels, static_cast<uint32_t>(end - begin));
    if (!buffer) return shelved;
    shelved.buffer = std::move(*buffer);
    shelved.buffer.setFrameLength(static_cast<uint32_t>(end - begin));
    if (channels == 0 || !(rate > 0)) return shelved;
    std::vector<Biquad> filters = {lowShelfFilter(kLowEndShelfHz, lowShelfDb, rate),
                                   peakingFilter(highCutHz, highCutDb, 1.0, rate)};
    for (const OctaveBell& bell : bells) filters.push_back(balanceFilter(bell, rate));
    double before = 0, after = 0;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        std::vector<Biquad> run = filters;
        const size_t stride = body.stride(), outStride = shelved.buffer.stride();
        const float* in = body.channelData(ch);
        float* out = shelved.buffer.channelData(ch);
        for (int64_t i = begin; i < end; ++i) {
            const double x = in[static_cast<size_t>(i) * stride];
            double y = x;
            for (Biquad& f : run) y = f(y);
            before = std::max(before, std::abs(x));
            after = std::max(after, std::abs(y));
            out[static_cast<size_t>(i - begin) * outStride] = static_cast<float>(y);
        }
    }
    if (before > 0 && after > 0) shelved.peakChangeDb = 20 * std::log10(after / before);
    return shelved;
}

// A shelf ahead of the limiter gives back about two thirds of its gain: the limiter then takes a little
// more of what it lifted.
double lowEndShelfDb(double predictedLowChangeDb) {
    if (!std::isfinite(predictedLowChangeDb)) return 0;
    return std::clamp(1.5 * (-predictedLowChangeDb - 1.0), 0.0, kMaximumToneShelfDb);
}

double highEndCutDb(double predictedHighChangeDb) {
    if (!std::isfinite(predictedHighChangeDb)) return 0;
    return -std::clamp(1.5 * (predictedHighChangeDb - 1.0), 0.0, kMaximumToneShelfDb);
}

// A filter's power gain at `hz`.
static double powerGain(const Biquad& f, double hz, double rate) {
    const double w = 2 * std::numbers::pi * hz / rate;
    const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2 * w), s2 = std::sin(2 * w);
    const double nr = f.b0 + f.b1 * c1 + f.b2 * c2, ni = -(f.b1 * s1 + f.b2 * s2);
    const double dr = 1 + f.a1 * c1 + f.a2 * c2, di = -(f.a1 * s1 + f.a2 * s2);
    return (nr * nr + ni * ni) / (dr * dr + di * di);
}

// A filter's power gain averaged over an octave band (log-spaced points, as a flat spectrum would weigh
// it), dB.
static double octaveGainDb(const Biquad& f, double centreHz, double rate) {
    constexpr int kPoints = 33;
    double sum = 0;
    for (int i = 0; i < kPoints; ++i) {
        const double hz =
            std::min(centreHz * std::pow(2.0, -0.5 + static_cast<double>(i) / (kPoints - 1)), 0.49 * rate);
        sum += powerGain(f, hz, rate);
    }
    return 10 * std::log10(sum / kPoints);
}

// A filter's change to every octave band against the 1 kHz band.
static OctaveLevels octaveChangesDb(const Biquad& f, double rate) {
    OctaveLevels changes{};
    const double reference = octaveGainDb(f, kToneBandCentresHz[kReference], rate);
    for (size_t k = 0; k < kBands; ++k)
        if (k != kReference) changes[k] = octaveGainDb(f, kToneBandCentresHz[k], rate) - reference;
    return changes;
}

// The limiter takes back about a third of what the low shelf and high cut give it (they are sized for
// that), and of what a bell lifts (a lift feeds the peaks it keys on), more of a low lift the harder it is
// driven (lowLiftShareKept); nearly half of what the top octave's
// shelf lifts (where hats make the peaks, it lifts the peaks themselves); a bell's cut comes through whole.
constexpr double kShelfShareKept = 2.0 / 3.0;
constexpr double kTopOctaveShareKept = 0.55;

double lowLiftShareKept(double limiterReductionDb) {
    const double r = std::isfinite(limiterReductionDb) ? limiterReductionDb : 0.0;
    return kShelfShareKept *
           std::clamp((kLowLiftSpentAtDb - r) / (kLowLiftSpentAtDb - kLowLiftKeptUpToDb), 0.0, 1.0);
}

static double bellShareKept(const OctaveBell& bell, double limiterReductionDb) {
    if (!(bell.gainDb > 0)) return 1.0;
    if (isTopOctaveShelf(bell)) return kTopOctaveShareKept;
    return bell.centreHz < kLowLiftBelowHz ? lowLiftShareKept(limiterReductionDb) : kShelfShareKept;
}

OctaveLevels predictedMasterChangeDb(const ToneBalanceInputs& in, std::span<const OctaveBell> bells) {
    const double rate = in.sampleRate > 0 ? in.sampleRate : 48000;
    OctaveLevels change = unknownOctaveLevels();
    for (size_t k = 0; k < kBands; ++k)
        if (std::isfinite(in.sourceDb[k]) && std::isfinite(in.bodyDb[k]))
            change[k] =
                in.bodyDb[k] - in.sourceDb[k] + (std::isfinite(in.limiterDb[k]) ? in.limiterDb[k] : 0);
    const double reduction =
        std::isfinite(in.limiterReductionDb) ? std::max(in.limiterReductionDb, 0.0) : 0.0;
    for (size_t k = 0; k < kLowOctaveShapingLossDbPerDb.size(); ++k)
        change[k] -= kLowOctaveShapingLossDbPerDb[k] * reduction;
    const auto add = [&](const Biquad& f, double share) {
        const OctaveLevels moved = octaveChangesDb(f, rate);
        for (size_t k = 0; k < kBands; ++k) change[k] += share * moved[k];
    };
    if (std::abs(in.lowShelfDb) > 0.05)
        add(lowShelfFilter(kLowEndShelfHz, in.lowShelfDb, rate),
            in.lowShelfDb > 0 ? lowLiftShareKept(in.limiterReductionDb) : kShelfShareKept);
    if (std::abs(in.highCutDb) > 0.05)
        add(peakingFilter(in.highCutHz, in.highCutDb, 1.0, rate), kShelfShareKept);
    for (const OctaveBell& bell : bells)
        add(balanceFilter(bell, rate), bellShareKept(bell, in.limiterReductionDb));
    return change;
}

double maximumBalanceBellDb(double centreHz) {
    if (centreHz >= kTopOctaveHz) return kMaximumTopOctaveLiftDb;
    return centreHz >= kBalanceLiftFromHz ? kMaximumBalanceLiftDb : kMaximumToneShelfDb;
}

// The filters the final pass writes for the tone check, in its order.
static std::vector<Biquad> toneFilters(const ToneBalanceInputs& in, std::span<const OctaveBell> bells,
                                       double rate) {
    // Every one, as the copy the limiter's estimates read carries them (the pass leaves out those of a
    // twentieth of a dB or less).
    std::vector<Biquad> filters = {lowShelfFilter(kLowEndShelfHz, in.lowShelfDb, rate),
                                   peakingFilter(in.highCutHz, in.highCutDb, 1.0, rate)};
    for (const OctaveBell& bell : bells) filters.push_back(balanceFilter(bell, rate));
    return filters;
}

static double toneRate(const ToneBalanceInputs& in) {
    return in.sampleRate > 0 ? in.sampleRate : 48000;
}

double toneFiltersGainDb(const ToneBalanceInputs& in, std::span<const OctaveBell> bells, double hz) {
    const double rate = toneRate(in);
    double power = 1;
    for (const Biquad& f : toneFilters(in, bells, rate)) power *= powerGain(f, hz, rate);
    return 10 * std::log10(power);
}

bool withinStaticLift(const ToneBalanceInputs& in, std::span<const OctaveBell> bells) {
    const double rate = toneRate(in);
    const std::vector<Biquad> filters = toneFilters(in, bells, rate);
    // Steps of 1/40 octave find an octave-wide bell's top within a thousandth of its gain; kNoLiftFromHz and
    // the last point under the Nyquist frequency are read as well.
    const auto over = [&](double hz) {
        double power = 1;
        for (const Biquad& f : filters) power *= powerGain(f, hz, rate);
        const double limit = hz >= kNoLiftFromHz ? kMostLiftBeyondDb : kMaximumStaticLiftDb;
        return 10 * std::log10(power) > limit + 1e-6;
    };
    const double top = 0.499 * rate;
    for (double hz = 10; hz < top; hz *= 1.0175)
        if (over(hz)) return false;
    return !over(top) && !(top > kNoLiftFromHz && over(kNoLiftFromHz));
}

// A bell raised from `before` lifted only as far as every filter together keeps within the static lift (the
// largest such gain in hundredths of a dB; `before` itself when even the first hundredth goes beyond).
static void holdStaticLift(const ToneBalanceInputs& in, std::vector<OctaveBell>& bells, OctaveBell& bell,
                           double before) {
    if (withinStaticLift(in, bells)) return;
    long lo = std::lround(100 * before), hi = std::lround(100 * bell.gainDb);
    while (hi - lo > 1) {
        const long mid = lo + (hi - lo) / 2;
        bell.gainDb = mid / 100.0;
        (withinStaticLift(in, bells) ? lo : hi) = mid;
    }
    bell.gainDb = lo / 100.0;
}

// Brings the held bands within kToneBalanceHoldDb by bells at their own octaves, each within its limits.
static void settleBands(const ToneBalanceInputs& in, double rate, std::vector<OctaveBell>& bells) {
    std::array<bool, kBands> settled = in.exempt;
    settled[kReference] = true;
    // Each round brings the band furthest out back to the aim; a bell moves its neighbours a little too, so
    // the prediction is read again after each.
    for (int round = 0; round < 2 * static_cast<int>(kBands); ++round) {
        const OctaveLevels change = predictedMasterChangeDb(in, bells);
        size_t worst = kBands;
        double worstExcess = 0;
        for (size_t k = 0; k < kBands; ++k) {
            if (settled[k] || !std::isfinite(change[k])) continue;
            const double excess = std::abs(change[k]) - kToneBalanceHoldDb;
            if (excess > worstExcess) worst = k, worstExcess = excess;
        }
        if (worst == kBands) break;
        const double centre = kToneBandCentresHz[worst];
        const double perDb = octaveChangesDb(balanceFilter({centre, 1.0}, rate), rate)[worst];
        if (!(perDb > 0.1)) {
            settled[worst] = true;
            continue;
        }
        const double wanted = (change[worst] > 0 ? kToneBalanceAimDb : -kToneBalanceAimDb) - change[worst];
        const double share = bellShareKept({centre, wanted}, in.limiterReductionDb);
        if (!(share >= kLeastLowLiftShareKept)) {  // a lift the limiter would take back
            settled[worst] = true;
            continue;
        }
        auto at = std::find_if(bells.begin(), bells.end(),
                               [&](const OctaveBell& b) { return b.centreHz == centre; });
        if (at == bells.end()) at = bells.insert(bells.end(), OctaveBell{centre, 0});
        const double before = at->gainDb;
        // Hundredths of a dB, as the graph writes them.
        at->gainDb = std::round(100 * std::clamp(before + wanted / (share * perDb), -kMaximumToneShelfDb,
                                                 maximumBalanceBellDb(centre))) /
                     100;
        if (at->gainDb > before) holdStaticLift(in, bells, *at, before);
        if (std::abs(at->gainDb - before) < 0.01) settled[worst] = true;  // at its limit
    }
}

// The held bands' predicted changes (dB; the reference and unknown bands left out).
static std::vector<double> heldChangesDb(const ToneBalanceInputs& in, const OctaveLevels& change) {
    std::vector<double> held;
    for (size_t k = 0; k < kBands; ++k)
        if (k != kReference && !in.exempt[k] && std::isfinite(change[k])) held.push_back(change[k]);
    return held;
}

static double largestMagnitude(std::span<const double> values) {
    double largest = 0;
    for (double v : values) largest = std::max(largest, std::abs(v));
    return largest;
}

static double worstHeldChangeDb(const ToneBalanceInputs& in, std::span<const OctaveBell> bells) {
    return largestMagnitude(heldChangesDb(in, predictedMasterChangeDb(in, bells)));
}

std::vector<OctaveBell> toneBalanceBells(const ToneBalanceInputs& in) {
    const double rate = in.sampleRate > 0 ? in.sampleRate : 48000;
    std::vector<OctaveBell> bells;
    settleBands(in, rate, bells);
    // Bands still beyond the hold with their bells at their limits while most bands lean the same way: then
    // it is the master's 1 kHz octave, the one every band is read against, that stands out of the source's
    // balance (a very bright song's cymbals and bass ducked by every detector of the chain, its mids left).
    // A bell there moves every other band at once, by the gain that leaves the worst band nearest the
    // source, the smallest of equals; the other bells are settled again around it. Only when most bands
    // lean that way (one band far out says nothing of the reference); a lean too small to call for it
    // otherwise does when a band would stay beyond the hold (a bright song's top octave, its shelf at its
    // limit; a hard-driven bass-heavy song's 31 Hz octave, which no low lift brings back). It then reaches
    // as far as the worst band needs, not only as far as the median band leans: the gain that leaves the
    // worst band nearest the source stops before a band on the other side goes further out.
    // A band whose bell is at its limit counts from the aim: the limiter takes more of a bell that large
    // than it is taken to, so that its band lands further out than predicted.
    const OctaveLevels change = predictedMasterChangeDb(in, bells);
    std::vector<double> held = heldChangesDb(in, change);
    const double worst = largestMagnitude(held);
    const bool cappedBeyondAim = std::any_of(bells.begin(), bells.end(), [&](const OctaveBell& bell) {
        const size_t k = static_cast<size_t>(
            std::find(kToneBandCentresHz.begin(), kToneBandCentresHz.end(), bell.centreHz) -
            kToneBandCentresHz.begin());
        const bool atLimit = bell.gainDb >= maximumBalanceBellDb(bell.centreHz) - 0.005 ||
                             bell.gainDb <= -kMaximumToneShelfDb + 0.005;
        return atLimit && k < kBands && !in.exempt[k] && std::abs(change[k]) > kToneBalanceAimDb;
    });
    if ((worst > kToneBalanceHoldDb || cappedBeyondAim) && !held.empty()) {
        std::sort(held.begin(), held.end());
        const size_t n = held.size();
        const double median = n % 2 ? held[n / 2] : 0.5 * (held[n / 2 - 1] + held[n / 2]);
        const double lean = worst > kToneBalanceHoldDb ? kReferenceLeanBeyondHoldDb : kReferenceLeanDb;
        const double perDb = octaveGainDb(peakingFilter(kToneBandCentresHz[kReference], 1.0, 1.0, rate),
                                          kToneBandCentresHz[kReference], rate);
        const double reach = std::abs(median) >= lean
                                 ? std::min(std::max(std::abs(median), (worst - kToneBalanceAimDb) / perDb),
                                            kMaximumReferenceBellDb)
                                 : 0.0;
        const double sign = median < 0 ? -1.0 : 1.0;
        const double reference = kToneBandCentresHz[kReference];
        // Each gain is judged with the other bells settled around it: a band it pushes beyond the hold on
        // the other side is brought back by its own bell where that reaches.
        std::optional<std::vector<OctaveBell>> best;
        double bestWorst = worst;
        const int steps = static_cast<int>(std::floor(reach / kReferenceBellStepDb + 1e-9));
        for (int step = 1; step <= steps; ++step) {
            std::vector<OctaveBell> trial = bells;
            trial.push_back({reference, std::round(100 * sign * step * kReferenceBellStepDb) / 100});
            if (!withinStaticLift(in, trial)) break;  // a larger lift goes further beyond
            settleBands(in, rate, trial);
            const double trialWorst = worstHeldChangeDb(in, trial);
            if (trialWorst < bestWorst - 0.01) bestWorst = trialWorst, best = std::move(trial);
        }
        if (best) bells = std::move(*best);
    }
    // As the final pass writes them: none of a twentieth of a dB or less.
    std::erase_if(bells, [](const OctaveBell& b) { return !(std::abs(b.gainDb) > 0.05); });
    return bells;
}

}  // namespace zantoro
