#include "engine/analysis/declipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace zantoro {
namespace {

struct Clipped {
    std::vector<float> original;  // unclipped
    std::vector<float> clipped;
};

// Two tones at `frequency` and 2.7 times it, `overDb` over a clip at +-1 (or only on top when `topOnly`),
// with `noise` of a low-passed hiss in place of as much of the tones (music is never quite predictable).
Clipped clippedTones(double rate, double seconds, double frequency, double overDb, bool topOnly = false,
                     double noise = 0) {
    Clipped c;
    const size_t n = static_cast<size_t>(rate * seconds);
    const double amplitude = std::pow(10.0, overDb / 20);
    std::mt19937 random(7);
    std::normal_distribution<double> white(0.0, 1.0);
    double hiss = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        hiss = 0.9 * hiss + 0.1 * white(random);
        const double x = amplitude * (1 - noise) *
                             (0.7 * std::sin(2 * M_PI * frequency * t) +
                              0.3 * std::sin(2 * M_PI * 2.7 * frequency * t + 1)) +
                         amplitude * noise * 2 * hiss;
        c.original.push_back(static_cast<float>(x));
        c.clipped.push_back(static_cast<float>(topOnly ? std::min(x, 1.0) : std::clamp(x, -1.0, 1.0)));
    }
    return c;
}

struct Figures {
    int64_t onClip = 0, stillOnClip = 0;
    int64_t inside = 0;  // restored inside the level (a clipper never raises a sample's size)
    double rawSnrDb = 0, repairedSnrDb = 0;  // inside the clipped samples, against the original
    bool untouchedElsewhere = true;
};

Figures judge(const Clipped& c, const DeclipResult& r, float gain) {
    Figures f;
    double signal = 0, raw = 0, repaired = 0;
    float top = 0, bottom = 0;
    for (float v : c.clipped) {
        top = std::max(top, v);
        bottom = std::min(bottom, v);
    }
    for (size_t i = 0; i < c.clipped.size(); ++i) {
        const float x = c.clipped[i];
        const bool onClip = x != c.original[i];  // the clipper changed it
        if (!onClip) {
            // Samples within 0.1 % of the clip count as on it and are restored too.
            const bool nearClip = x >= 0.999f * top || (bottom < 0 && x <= 0.999f * bottom);
            f.untouchedElsewhere = f.untouchedElsewhere && (nearClip || r.samples[i] == x * gain);
            continue;
        }
        ++f.onClip;
        const double level = (x > 0 ? top : bottom) * gain;
        f.stillOnClip += std::abs(r.samples[i] - level) <= 0.001 * std::abs(level);
        f.inside += x > 0 ? r.samples[i] < level * 0.999f : r.samples[i] > level * 0.999f;
        const double truth = c.original[i] * gain;
        signal += truth * truth;
        raw += (truth - x * gain) * (truth - x * gain);
        repaired += (truth - r.samples[i]) * (truth - r.samples[i]);
    }
    f.rawSnrDb = 10 * std::log10(signal / raw);
    f.repairedSnrDb = 10 * std::log10(signal / repaired);
    return f;
}

// The clip's plateaus are restored from the model of what surrounds them: every clip-level sample leaves the
// clip outwards (the model's fit dips inside it near a run's edges, where the original lay just past it),
// the restored waveform is far nearer the unclipped one than the clip was, and every other sample stays as
// it was (times the pre-trim).
TEST(Declipper, RestoresClippedRunsAndLeavesTheRestAlone) {
    struct Case {
        const char* name;
        double rate, frequency, overDb;
        bool topOnly;
        double minimumGainDb;  // SNR inside the runs, repaired over raw
        double noise = 0;
    };
    const Case cases[] = {
        {"light clipping, 48 kHz", 48000, 300, 3.5, false, 20},
        // Runs of a few samples whose originals lie just past the clip, in tones with a hiss.
        {"barely clipped, hiss", 48000, 300, 1.5, false, 3, 0.1},
        {"heavy clipping, 44.1 kHz", 44100, 300, 12, false, 2},
        {"only the top clipped", 48000, 500, 6, true, 10},
        // Runs of several hundred samples.
        {"long runs of a bass", 48000, 60, 12, false, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clipped input = clippedTones(c.rate, 1.0, c.frequency, c.overDb, c.topOnly, c.noise);
        const float gain = static_cast<float>(std::pow(10.0, -3.0 / 20));
        const DeclipResult result = declipChannel(input.clipped, declipSettingsForRate(c.rate), gain);
        ASSERT_EQ(result.samples.size(), input.clipped.size());
        const Figures f = judge(input, result, gain);
        EXPECT_GE(result.repairedSamples, f.onClip);  // and the few within 0.1 % of the clip
        EXPECT_GT(f.onClip, 1000);
        EXPECT_EQ(f.stillOnClip, 0) << " of " << f.onClip;
        EXPECT_EQ(f.inside, 0) << " of " << f.onClip;
        EXPECT_GT(f.repairedSnrDb, f.rawSnrDb + c.minimumGainDb) << f.rawSnrDb << " -> " << f.repairedSnrDb;
        EXPECT_TRUE(f.untouchedElsewhere);
        for (float v : result.samples) ASSERT_TRUE(std::isfinite(v));
    }
}

// A stretch is solved from its own neighbourhood only: what the channel held before it (a long, heavily
// clipped passage solved as one large system, or a light one of many small systems) does not change its
// repair by a single bit.
TEST(Declipper, AStretchIsRepairedTheSameWhateverWasSolvedBeforeIt) {
    const double rate = 48000;
    const DeclipSettings settings = declipSettingsForRate(rate);
    const Clipped later = clippedTones(rate, 0.5, 200, 6);
    const size_t gap = 24000, laterAt = 24000 + gap;
    std::vector<float> reference;
    for (const double earlierDb : {24.0, 3.0, 0.0}) {
        SCOPED_TRACE(earlierDb);
        // A bass pushed 24 dB into the clip merges its runs into stretches of thousands of samples.
        const Clipped earlier = clippedTones(rate, 0.5, earlierDb > 0 ? 45 : 300, earlierDb);
        std::vector<float> channel(earlier.clipped.begin(), earlier.clipped.end());
        if (earlierDb == 0) std::fill(channel.begin(), channel.end(), 0.0f);
        channel.resize(laterAt, 0.0f);
        channel.insert(channel.end(), later.clipped.begin(), later.clipped.end());
        const DeclipResult result = declipChannel(channel, settings);
        const std::vector<float> repaired(result.samples.begin() + laterAt, result.samples.end());
        if (reference.empty()) {
            reference = repaired;
            ASSERT_NE(std::vector<float>(channel.begin() + laterAt, channel.end()), repaired);
        } else {
            EXPECT_EQ(repaired, reference);
        }
    }
}

TEST(Declipper, EdgesSilenceAndOrderFollowTheInput) {
    // A run at the very start and end has no context on one side and is still filled in.
    std::vector<float> edges(4800, 0.0f);
    for (size_t i = 0; i < edges.size(); ++i)
        edges[i] = static_cast<float>(std::clamp(1.5 * std::cos(2 * M_PI * 100 * i / 48000.0), -1.0, 1.0));
    const DeclipResult r = declipChannel(edges, declipSettingsForRate(48000));
    EXPECT_GT(r.repairedSamples, 100);
    for (float v : r.samples) ASSERT_TRUE(std::isfinite(v));
    EXPECT_NE(r.samples.front(), 1.0f);
    // Silence and an empty channel come back as they were.
    EXPECT_EQ(declipChannel(std::vector<float>(1000, 0.0f), declipSettingsForRate(48000)).samples,
              std::vector<float>(1000, 0.0f));
    EXPECT_TRUE(declipChannel({}, declipSettingsForRate(48000)).samples.empty());
    // About a millisecond of model at any rate.
    EXPECT_EQ(declipSettingsForRate(48000).order, 48);
    EXPECT_EQ(declipSettingsForRate(44100).order, 44);
    EXPECT_EQ(declipSettingsForRate(8000).order, 16);
    EXPECT_EQ(declipSettingsForRate(0).order, 48);
}

}  // namespace
}  // namespace zantoro
