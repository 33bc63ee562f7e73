#include "engine/final_limiter_tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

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

constexpr int kToneBands = 6;
constexpr double kHighCentresHz[] = {2000, 4000, 8000};

// Frames per block: the simulated gain moves in steps of a third of a millisecond.
constexpr int64_t kBlock = 16;

struct Block {
    float peak = 0;  // largest |sample| of either channel
    // Mean square of the mid signal's 31, 63 and 125 Hz and its 2, 4 and 8 kHz octaves.
    float band[kToneBands] = {};
    float mid = 0;  // mean square of the mid signal's 1 kHz octave
};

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
    double held = 1, midAll = 0, midKept = 0;
    double bandAll[kToneBands] = {}, bandKept[kToneBands] = {};
    for (size_t b = 0; b < blocks.size(); ++b) {
        held = std::min<double>(g[b], held + (1 - held) * release);
        const double g2 = held * held;
        for (int k = 0; k < kToneBands; ++k) {
            bandAll[k] += blocks[b].band[k];
            bandKept[k] += g2 * blocks[b].band[k];
        }
        midAll += blocks[b].mid;
        midKept += g2 * blocks[b].mid;
    }
    LimiterToneChange run;
    if (!(midAll > 1e-12) || !(midKept > 0)) return run;
    const double midChange = 10 * std::log10(midKept / midAll);
    for (int k = 0; k < kToneBands; ++k) {
        if (!(bandAll[k] > 1e-12) || !(bandKept[k] > 0)) continue;
        const double change = 10 * std::log10(bandKept[k] / bandAll[k]) - midChange;
        if (k < kToneBands / 2) {
            run.lowDb = std::min(run.lowDb, change);
        } else if (change > run.highDb) {
            run.highDb = change;
            run.highCentreHz = kHighCentresHz[k - kToneBands / 2];
        }
    }
    return run;
}

}  // namespace

LimiterToneChange predictedLimiterToneChange(const PcmBuffer& body, int64_t startFrame, int64_t frames,
                                             const FinalLimiterDrive& drive) {
    const double rate = body.sampleRate();
    if (!body.hasFloatChannelData() || body.channelCount() == 0 || !(rate > 0)) return {};
    const int64_t begin = std::clamp<int64_t>(startFrame, 0, body.frameLength());
    const int64_t end = std::clamp<int64_t>(begin + std::max<int64_t>(frames, 0), begin, body.frameLength());
    if (end - begin < kBlock || !std::isfinite(drive.gainDb) || !std::isfinite(drive.limitDb)) return {};
    const uint32_t right = body.channelCount() > 1 ? 1 : 0;

    // Octave bands: two Butterworth sections at each edge.
    struct Band {
        Biquad hp1, hp2, lp1, lp2;
        double operator()(double x) { return lp2(lp1(hp2(hp1(x)))); }
    };
    const auto band = [rate](double centre) {
        const Biquad hp = Biquad::make(true, centre / std::sqrt(2.0), rate);
        const Biquad lp = Biquad::make(false, centre * std::sqrt(2.0), rate);
        return Band{hp, hp, lp, lp};
    };
    Band bands[kToneBands] = {band(31.25), band(62.5), band(125), band(2000), band(4000), band(8000)};
    Band mid = band(1000);
    std::vector<Block> blocks;
    blocks.reserve(static_cast<size_t>((end - begin) / kBlock + 1));
    Block current;
    int64_t inBlock = 0;
    for (int64_t i = begin; i < end; ++i) {
        const double l = body.sample(0, static_cast<uint32_t>(i)),
                     r = body.sample(right, static_cast<uint32_t>(i));
        const double m = 0.5 * (l + r);
        for (int k = 0; k < kToneBands; ++k) {
            const double v = bands[k](m);
            current.band[k] += static_cast<float>(v * v);
        }
        const double midSample = mid(m);
        current.peak =
            std::max({current.peak, static_cast<float>(std::abs(l)), static_cast<float>(std::abs(r))});
        current.mid += static_cast<float>(midSample * midSample);
        if (++inBlock == kBlock) {
            blocks.push_back(current);
            current = {};
            inBlock = 0;
        }
    }
    if (blocks.empty()) return {};

    return simulate(blocks, rate, drive.gainDb, drive);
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

ShelvedBody withToneShelves(const PcmBuffer& body, int64_t startFrame, int64_t frames, double lowShelfDb,
                            double highCutDb, double highCutHz) {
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
    const Biquad low = lowShelfFilter(kLowEndShelfHz, lowShelfDb, rate);
    const Biquad high = peakingFilter(highCutHz, highCutDb, 1.0, rate);
    double before = 0, after = 0;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        Biquad lowRun = low, highRun = high;
        for (int64_t i = begin; i < end; ++i) {
            const double x = body.sample(ch, static_cast<uint32_t>(i));
            const double y = highRun(lowRun(x));
            before = std::max(before, std::abs(x));
            after = std::max(after, std::abs(y));
            shelved.buffer.setSample(ch, static_cast<uint32_t>(i - begin), static_cast<float>(y));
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

}  // namespace zantoro
