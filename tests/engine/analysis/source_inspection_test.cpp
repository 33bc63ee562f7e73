#include "engine/analysis/source_inspection.h"

#include <cmath>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "audio/pcm_buffer.h"
#include "engine/analysis/pcm_fixtures.h"
#include "engine/graph/test_pack.h"
#include "platform/error.h"

namespace zantoro {
namespace {

using test::stereoPcm;

std::vector<uint8_t> musicLike(size_t frames, float gain, unsigned seed = 11) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    return stereoPcm(frames, [&](size_t i) {
        double t = static_cast<double>(i) / 24000.0;
        double env = 0.35 + 0.65 * std::exp(-8.0 * std::fmod(t, 0.5));  // a beat every half second
        float kick = static_cast<float>(0.5 * env * std::sin(2 * std::numbers::pi * 60 * t));
        float noise = 0.08f * dist(rng);
        return std::pair{gain * (kick + noise), gain * (kick + 0.8f * noise)};
    });
}

TEST(SourceInspection, GeneratedSourcesAndTheirDecisions) {
    auto pack =
        test::graphTestPack();  // clipped at -0.1 dBFS, fraction 0.001, run 3.5, smashed crest 8 at -1

    SourceInspection clean = inspectSourceQuality(musicLike(48000, 0.6f), "wav", pack, "/clean.wav");
    EXPECT_FALSE(clean.isLossy);
    EXPECT_LT(clean.peakDb, -1);
    EXPECT_EQ(clean.clippedFraction, 0);
    EXPECT_GT(clean.crestFactorDb, 9);
    EXPECT_EQ(sourceStageDecision(clean, pack), SourceStageDecision{});

    // Clipped: the same music driven 12 dB into a hard ceiling.
    auto clippedPcm = musicLike(48000, 4.0f);
    for (size_t i = 0; i < clippedPcm.size(); i += 4) {
        float v;
        std::memcpy(&v, clippedPcm.data() + i, 4);
        v = std::clamp(v, -1.0f, 1.0f);
        std::memcpy(clippedPcm.data() + i, &v, 4);
    }
    SourceInspection clipped = inspectSourceQuality(clippedPcm, "flac", pack, "/clipped.flac");
    EXPECT_NEAR(clipped.peakDb, 0, 1e-9);
    EXPECT_GT(clipped.clippedFraction, 0.01);
    EXPECT_GE(clipped.flatPeakRun, 4);
    SourceStageDecision clippedDecision = sourceStageDecision(clipped, pack);
    EXPECT_TRUE(clippedDecision.clipped);
    EXPECT_TRUE(clippedDecision.declip);
    EXPECT_EQ(clippedDecision.preTrimDb, -3);

    // Crushed: a loud, dense signal with a crest factor near 3 dB, peaking just under the clip level.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    auto crushedPcm = stereoPcm(48000, [&](size_t i) {
        float v = 0.95f * std::tanh(3.0f * uni(rng));
        return std::pair{v, v};
    });
    SourceInspection crushed = inspectSourceQuality(crushedPcm, "wav", pack, "/crushed.wav");
    EXPECT_LT(crushed.crestFactorDb, 8);
    EXPECT_GT(crushed.peakDb, -1);
    SourceStageDecision crushedDecision = sourceStageDecision(crushed, pack);
    EXPECT_TRUE(crushedDecision.smashed);
    EXPECT_FALSE(crushedDecision.clipped);
    EXPECT_EQ(crushedDecision.preTrimDb, -1.5);

    // Lossy origin is the extension only.
    SourceInspection lossy = inspectSourceQuality(musicLike(8192, 0.5f), "MP3", pack, "/a.MP3");
    EXPECT_TRUE(lossy.isLossy);

    // Wide low end: the bass sits in the side channel.
    auto widePcm = stereoPcm(48000, [](size_t i) {
        float bass = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 70 * i / 24000.0));
        float mid = 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 24000.0));
        return std::pair{mid + bass, mid - bass};
    });
    SourceInspection wide = inspectSourceQuality(widePcm, "wav", pack, "/wide.wav");
    EXPECT_GT(wide.lowEndSideRatio, 0.95);
    EXPECT_TRUE(sourceStageDecision(wide, pack).wideLowEnd);
    EXPECT_LT(clean.lowEndSideRatio, 0.3);
}

TEST(SourceInspection, LossyExtensions) {
    auto pack = test::graphTestPack();
    auto pcm = stereoPcm(16, [](size_t) { return std::pair{0.1f, 0.1f}; });
    for (const char* e : {"mp3", "MP3", "Mp3", "opus", "OPUS", "oPuS", "m4a", "aac", "mp4", "m4b", "ogg"})
        EXPECT_TRUE(inspectSourceQuality(pcm, e, pack, "/x").isLossy) << e;
    for (const char* e : {"wav", "flac", "aif", "caf", ""})
        EXPECT_FALSE(inspectSourceQuality(pcm, e, pack, "/x").isLossy) << e;
}

TEST(SourceInspection, ClipCountsRunsAndTheExactLevel) {
    auto pack = test::graphTestPack();
    const float level = static_cast<float>(std::pow(10.0, -0.1 / 20.0));
    // Three frames at the level, one below, two at it.
    const float pattern[] = {level, level, level, 0.5f, level, level, 0.1f, 0.1f};
    auto pcm = stereoPcm(8, [&](size_t i) { return std::pair{pattern[i], -pattern[i] * 0.5f}; });
    SourceInspection s = inspectSourceQuality(pcm, "wav", pack, "/x");
    EXPECT_EQ(s.flatPeakRun, 3);
    EXPECT_DOUBLE_EQ(s.clippedFraction, 5.0 / 8.0);
    EXPECT_NEAR(s.peakDb, -0.1, 1e-6);

    // flatPeakRunCount 3.5: a run of 3 is not enough on its own, a run of 4 is.
    SourceInspection runOf3{false, 0, 12, 0, 3, 0};
    SourceInspection runOf4{false, 0, 12, 0, 4, 0};
    EXPECT_FALSE(sourceStageDecision(runOf3, pack).clipped);
    EXPECT_TRUE(sourceStageDecision(runOf4, pack).clipped);
    // The level condition includes equality.
    SourceInspection atLevel{false, -0.1, 12, 0.001, 0, 0};
    EXPECT_TRUE(sourceStageDecision(atLevel, pack).clipped);
    SourceInspection below{false, -0.1000001, 12, 1, 100, 0};
    EXPECT_FALSE(sourceStageDecision(below, pack).clipped);
}

// Whether the source stage declips, for sources the level rule alone finds near full scale: only runs of
// samples on a common ceiling, enough of them, make a source clipped.
TEST(SourceInspection, DeclipsOnlyWhereTheSamplesShowClipping) {
    auto pack = test::graphTestPack();
    const auto music = [](size_t frames, float gain, unsigned seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<float> dist(0.0f, 1.0f);
        std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / 24000.0;
            const double env = 0.35 + 0.65 * std::exp(-8.0 * std::fmod(t, 0.5));
            const float kick = static_cast<float>(0.5 * env * std::sin(2 * std::numbers::pi * 60 * t));
            const float noise = 0.08f * dist(rng);
            channels[0][i] = gain * (kick + noise);
            channels[1][i] = gain * (kick + 0.8f * noise);
        }
        return channels;
    };
    // A loud master: driven into a soft limit just under full scale, so that many samples sit within
    // 0.1 dB of it but no two on one level.
    const auto loudMaster = [&] {
        auto channels = music(48000, 5.0f, 3);
        for (auto& channel : channels)
            for (float& x : channel) x = 0.999f * std::tanh(x);
        return channels;
    };
    const auto withRuns = [](std::vector<std::vector<float>> channels, int runs, int length, float level) {
        for (int r = 0; r < runs; ++r)
            for (int k = 0; k < length; ++k) channels[r % 2][1000 + 2000 * r + k] = (r % 3 ? level : -level);
        return channels;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<float>> channels;
        bool declip;
    };
    auto hardClipped = music(48000, 4.0f, 11);
    for (auto& channel : hardClipped)
        for (float& x : channel) x = std::clamp(x, -1.0f, 1.0f);
    auto oneSample = loudMaster();
    oneSample[0][12345] = 1.0f;
    // A 16-bit master's bass crest: three equal samples at the peak, over and over.
    auto quantized = loudMaster();
    for (auto& channel : quantized)
        for (float& x : channel) x = std::round(x * 32767.0f) / 32767.0f;
    const Case cases[] = {
        {"one full-scale sample in a loud master", oneSample, false},
        {"a few short runs at full scale", withRuns(loudMaster(), 6, 8, 1.0f), false},
        {"many runs of three equal samples", withRuns(loudMaster(), 20, 3, 1.0f), false},
        {"a 16-bit loud master", quantized, false},
        {"runs enough in number and share", withRuns(loudMaster(), 24, 5, 1.0f), true},
        {"a hard-clipped song", hardClipped, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PcmBuffer source = *PcmBuffer::fromChannels(24000, c.channels);
        const auto bytes = stereoPcm(c.channels[0].size(), [&](size_t i) {
            return std::pair{c.channels[0][i], c.channels[1][i]};
        });
        const SourceInspection inspection = inspectSourceQuality(bytes, "flac", pack, "/song.flac");
        // Each of these is near enough to full scale for the level rule alone to call it clipped.
        ASSERT_TRUE(sourceStageDecision(inspection, pack).declip);
        const ClipEvidence evidence = readClipEvidence(source);
        const SourceStageDecision d = sourceStageDecision(inspection, evidence, pack);
        EXPECT_EQ(d.declip, c.declip);
        EXPECT_EQ(d.clipped, c.declip);
        // A loud master that does not clip is still trimmed as the over-compressed source it is.
        EXPECT_EQ(d.preTrimDb, c.declip    ? pack.sourceStage.clippedPreTrimDb
                               : d.smashed ? pack.sourceStage.smashedPreTrimDb
                                           : 0.0);
        EXPECT_EQ(evidence.showsClipping(), c.declip);
        const std::string why = clipEvidenceText(evidence);
        EXPECT_NE(why.find(c.declip ? ": clipped" : ": not clipped"), std::string::npos) << why;
    }
    // A run counts from its fourth sample, on either polarity's ceiling of each channel.
    const ClipEvidence counted = readClipEvidence(
        *PcmBuffer::fromChannels(24000, {{0.5f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.9f},
                                         {-0.7f, -0.7f, -0.7f, -0.7f, -0.7f, 0, 0, 0, 0.2f}}));
    EXPECT_EQ(counted.runs, 2);
    EXPECT_EQ(counted.runSamples, 9);
    EXPECT_EQ(counted.longestRun, 5);
    EXPECT_EQ(counted.totalSamples, 18);
    EXPECT_NEAR(counted.ceilingDb, 20 * std::log10(0.9), 1e-6);
}

TEST(SourceInspection, ClippedAndSmashedTogetherTakesTheClippedTrim) {
    auto pack = test::graphTestPack();
    SourceInspection both{false, 0, 4, 0.5, 100, 0.5};
    SourceStageDecision d = sourceStageDecision(both, pack);
    EXPECT_TRUE(d.clipped && d.smashed && d.declip && d.wideLowEnd);
    EXPECT_EQ(d.preTrimDb, -3);
}

TEST(SourceInspection, SilenceShortInputAndTooFewFrames) {
    auto pack = test::graphTestPack();
    SourceInspection silent = inspectSourceQuality(stereoPcm(10000,
                                                             [](size_t) {
                                                                 return std::pair{0.0f, 0.0f};
                                                             }),
                                                   "wav", pack, "/s");
    EXPECT_EQ(silent, (SourceInspection{false, -180, 0, 0, 0, 0}));
    SourceStageDecision d = sourceStageDecision(silent, pack);
    EXPECT_FALSE(d.clipped || d.wideLowEnd || d.smashed);
    auto silentPack = pack;
    silentPack.sourceStage.smashedPeakDbfs = -180;
    EXPECT_TRUE(sourceStageDecision(silent, silentPack).smashed);

    // Fewer than 2048 frames: no block, ratio 0 even for pure side bass.
    auto shortWide = stereoPcm(2047, [](size_t i) {
        float b = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 70 * i / 24000.0));
        return std::pair{b, -b};
    });
    EXPECT_EQ(inspectSourceQuality(shortWide, "wav", pack, "/w").lowEndSideRatio, 0);
    EXPECT_EQ(accumulateBandEnergies(shortWide, 0), 0);

    std::vector<uint8_t> seven(7);
    try {
        inspectSourceQuality(seven, "wav", pack, "/music/song.wav");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.domain, "Zantoro.MasteringEngine");
        EXPECT_EQ(e.code, 203);
        EXPECT_EQ(e.description, "Unable to inspect audio data for /music/song.wav");
    }
}

}  // namespace
}  // namespace zantoro
