/*
 * Checks the analysis of 24 kHz stereo float PCM and the ffmpeg call that supplies it. The samples
 * are split into mid and side: peak and spectrum come from the mid, width from the share of side
 * energy. Blocks of 4096 frames feed the spectrum, from which band ratios, centroids and the
 * resonance are taken. Integrated loudness travels separately, as text in the log, and joins the
 * other figures in the last step. Synthetic signals with known levels make the expected values
 * computable.
 */
#include "engine/analysis/source_analysis.h"

#include <cmath>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "engine/analysis/pcm_fixtures.h"
#include "platform/error.h"

namespace zantoro {
namespace {

using test::stereoPcm;

// Both channels are equal, so the mid is the sine itself and the side is zero; peak and RMS follow
// directly from the amplitude.
std::vector<uint8_t> sine(size_t frames, double frequency, float amplitude = 0.5f) {
    return stereoPcm(frames, [&](size_t i) {
        float v = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / 24000.0));
        return std::pair{v, v};
    });
}

// The mid, (l + r) / 2, is a and the side is 0.3 * b, which gives a small but nonzero width. The
// fixed seed keeps the comparisons between lengths repeatable.
std::vector<uint8_t> noise(size_t frames, unsigned seed = 3) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, 0.1f);
    return stereoPcm(frames, [&](size_t) {
        float a = dist(rng), b = dist(rng);
        return std::pair{a + 0.3f * b, a - 0.3f * b};
    });
}

// Without usable spectral power the ratios are 0, but the centroids and the resonance fall back to
// fixed frequencies, so whoever tunes a filter from them still gets a valid one.
void expectNoSpectrum(const SourceAnalysis& a) {
    EXPECT_EQ(a.bassRatio, 0);
    EXPECT_EQ(a.lowMidRatio, 0);
    EXPECT_EQ(a.mudRatio, 0);
    EXPECT_EQ(a.presenceRatio, 0);
    EXPECT_EQ(a.sibilanceRatio, 0);
    EXPECT_EQ(a.brightnessRatio, 0);
    EXPECT_EQ(a.mudCentroidHz, 280);
    EXPECT_EQ(a.presenceCentroidHz, 3400);
    EXPECT_EQ(a.sibilanceCentroidHz, 7200);
    EXPECT_EQ(a.resonanceFrequencyHz, 4200);
    EXPECT_EQ(a.resonancePeakiness, 1);
}

TEST(SpectralAnalysis, BlocksAndRemaindersFollowTheHopRule) {
    auto full = noise(6144);
    // Every cut is a prefix of the same noise, so a difference between two results can come only
    // from the length.
    auto cut = [&](size_t frames) {
        return analyzeSpectrum(std::span<const uint8_t>(full.data(), frames * 8), "/src.wav");
    };
    // After the first 4096 frames, 6143 leaves 2047 and 6144 leaves 2048. A remainder needs at
    // least half a block to be analysed.
    SourceAnalysis a4096 = cut(4096), a6143 = cut(6143), a6144 = cut(6144);
    // 6143: one block, the 2047-frame remainder is not analysed.
    EXPECT_EQ(a6143.bassRatio, a4096.bassRatio);
    EXPECT_EQ(a6143.presenceCentroidHz, a4096.presenceCentroidHz);
    EXPECT_EQ(a6143.midMeanSquareSpectrum, a4096.midMeanSquareSpectrum);
    // 6144: a zero-padded remainder block of 2048 frames joins.
    EXPECT_NE(a6144.presenceCentroidHz, a4096.presenceCentroidHz);
    // Time-domain figures always use every frame.
    EXPECT_NE(a6143.widthRatio, a4096.widthRatio);

    // The same limit applies to an input shorter than one block: 3000 frames are padded and
    // analysed, 2000 are not.
    SourceAnalysis a3000 = cut(3000);
    EXPECT_GT(a3000.presenceRatio, 0);  // analysed as one padded block
    SourceAnalysis a2000 = cut(2000);
    expectNoSpectrum(a2000);
    EXPECT_TRUE(a2000.midMeanSquareSpectrum.empty());
    EXPECT_GT(a2000.crestFactorDb, 0);
    EXPECT_GT(a2000.widthRatio, 0);
    EXPECT_GT(a2000.peakDb, -40);
}

TEST(SpectralAnalysis, SilenceAndPhaseExtremes) {
    SourceAnalysis silent = analyzeSpectrum(stereoPcm(8192,
                                                      [](size_t) {
                                                          return std::pair{0.0f, 0.0f};
                                                      }),
                                            "/s");
    expectNoSpectrum(silent);
    // Silence would mean log10(0) for the peak and 0 / 0 for crest and width, so each needs a
    // finite result of its own.
    EXPECT_EQ(silent.crestFactorDb, 0);
    EXPECT_EQ(silent.peakDb, -180);
    EXPECT_EQ(silent.widthRatio, 0);

    auto mono = noise(8192);
    SourceAnalysis same = analyzeSpectrum(stereoPcm(8192,
                                                    [&](size_t i) {
                                                        float v =
                                                            0.2f * static_cast<float>(std::sin(i * 0.37));
                                                        return std::pair{v, v};
                                                    }),
                                          "/m");
    // Equal channels cancel exactly in the side, which is why this can be compared without a
    // tolerance.
    EXPECT_EQ(same.widthRatio, 0);

    SourceAnalysis opposite = analyzeSpectrum(stereoPcm(8192,
                                                        [&](size_t i) {
                                                            float v =
                                                                0.2f * static_cast<float>(std::sin(i * 0.37));
                                                            return std::pair{v, -v};
                                                        }),
                                              "/o");
    // Opposite channels cancel in the mid, so a clearly audible signal still reads as silence in
    // peak and spectrum, while all its energy counts as width.
    EXPECT_EQ(opposite.widthRatio, 1);
    EXPECT_EQ(opposite.peakDb, -180);
    expectNoSpectrum(opposite);
}

TEST(SpectralAnalysis, ShortInputAndTrailingBytes) {
    // A frame takes 8 bytes, so seven hold none and the call must throw; the path appears
    // unescaped in the message.
    std::vector<uint8_t> seven(7, 0);
    try {
        analyzeSpectrum(seven, "/music/a b.wav");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.domain, "Zantoro.MasteringEngine");
        EXPECT_EQ(e.code, 204);
        EXPECT_EQ(e.description, "Unable to analyze audio data for /music/a b.wav");
    }
    auto bytes = stereoPcm(1, [](size_t) { return std::pair{0.5f, 0.25f}; });
    // Seven stray bytes follow the single frame. Read as a float, four 0xFF bytes are NaN and
    // would spoil the figures, so the incomplete frame must be dropped.
    bytes.resize(15, 0xFF);
    SourceAnalysis one = analyzeSpectrum(bytes, "/x");
    EXPECT_NEAR(one.peakDb, 20 * std::log10(0.375), 1e-9);
    // The mid is (0.5 + 0.25) / 2 = 0.375 and the side 0.125, so the width is 0.015625 / 0.15625 =
    // 0.1.
    EXPECT_NEAR(one.widthRatio, 0.125 * 0.125 / (0.125 * 0.125 + 0.375 * 0.375), 1e-12);
    // With one sample the peak equals the RMS, hence 0 dB.
    EXPECT_EQ(one.crestFactorDb, 0);
}

TEST(SpectralAnalysis, SineAtABinIsTheResonanceAndFillsItsBand) {
    const int bin = 600;  // 3515.625 Hz, inside the presence band and the resonance search
    SourceAnalysis a = analyzeSpectrum(sine(24000, bin * kAnalysisBinWidthHz), "/s");
    EXPECT_DOUBLE_EQ(a.resonanceFrequencyHz, bin * kAnalysisBinWidthHz);
    EXPECT_GT(a.resonancePeakiness, 20);
    EXPECT_GT(a.presenceRatio, 0.99);
    EXPECT_NEAR(a.presenceCentroidHz, bin * kAnalysisBinWidthHz, 1.0);
    EXPECT_LT(a.bassRatio, 1e-6);
    // A sine's peak is the square root of 2 times its RMS, about 3.01 dB.
    EXPECT_NEAR(a.crestFactorDb, 20 * std::log10(std::sqrt(2.0)), 0.01);
    EXPECT_NEAR(a.peakDb, 20 * std::log10(0.5), 0.01);

    SourceAnalysis bass = analyzeSpectrum(sine(24000, 80), "/b");
    EXPECT_GT(bass.bassRatio, 0.99);
}

TEST(SpectralAnalysis, BandLevelOfASineMatchesItsRms) {
    SourceAnalysis a = analyzeSpectrum(sine(48000, 300, 0.5f), "/s");
    // The RMS is about -9.03 dB. 300 Hz falls between bins 51 and 52, so its power is spread over
    // several bins and the match is not exact.
    EXPECT_NEAR(analysedBandLevelDb(a, 300, 1.2), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.3);
    // Far from the band the level drops steeply.
    EXPECT_LT(analysedBandLevelDb(a, 6000, 2.0), 20 * std::log10(0.5 / std::sqrt(2.0)) - 25);
    SourceAnalysis empty;
    // NaN marks a missing spectrum, which no real level could be confused with.
    EXPECT_TRUE(std::isnan(analysedBandLevelDb(empty, 300, 1.2)));
}

TEST(SpectralStatistics, NeighbourhoodAndTies) {
    // The 24 kHz grid: 1160 bins in 2200...9000 Hz, neighbourhood 65.
    // Flat spectrum: the edge bins see a local mean below 1 (always divided by the full 65), so the
    // first bin of the range wins with 65/33, the lower frequency on the tie with the last bin.
    std::vector<double> flat(2049, 1.0);
    // The first bin, 376, has 32 neighbours above it and none in range below: its local mean is 33
    // / 65, giving 1 / (33 / 65) = 1.97.
    auto [f, p] = spectralStatistics(flat, kAnalysisBinWidthHz, 24000);
    EXPECT_DOUBLE_EQ(f, 376 * kAnalysisBinWidthHz);
    EXPECT_DOUBLE_EQ(p, 65.0 / 33.0);
    // Below 4400 Hz sample rate the range is empty.
    EXPECT_EQ(spectralStatistics(flat, kAnalysisBinWidthHz, 4000), (std::pair<double, double>{4200, 1}));
    std::vector<double> zeros(2049, 0.0);
    EXPECT_EQ(spectralStatistics(zeros, kAnalysisBinWidthHz, 24000), (std::pair<double, double>{4200, 1}));
    std::vector<double> spike(2049, 1.0);
    spike[1000] = 100.0;
    auto [freq, peak] = spectralStatistics(spike, kAnalysisBinWidthHz, 24000);
    EXPECT_DOUBLE_EQ(freq, 1000 * kAnalysisBinWidthHz);
    // The spike counts in its own neighbourhood: the mean is (64 + 100) / 65 = 2.52 and the ratio
    // about 39.6, far above the 1.97 at the edges.
    EXPECT_NEAR(peak, 100.0 / ((64 + 100) / 65.0), 1e-9);
}

TEST(IntegratedLufs, LastSummaryLineWins) {
    std::string text =
        "[Parsed_ebur128_0 @ 0x1] Summary:\n\n  Integrated loudness:\n    I:         -20.1 LUFS\n"
        "    Threshold: -30.0 LUFS\n\n  Integrated loudness:\n    I:\t  -14.2 LUFS\n";
    // Taking the last match gives the final figure when several were logged. The threshold line,
    // also in LUFS, must not match.
    EXPECT_DOUBLE_EQ(parseIntegratedLufs(text), -14.2);
    EXPECT_DOUBLE_EQ(parseIntegratedLufs("I: -70.0 LUFS"), -70.0);
    // A later label without a number does not displace the earlier value.
    EXPECT_DOUBLE_EQ(parseIntegratedLufs("    I: -9.5 LUFS\n    I: none here\n"), -9.5);
    // No number after any label is an error rather than a default, since a made-up loudness would
    // steer later decisions.
    for (const char* bad : {"", "I:\nI: LUFS\n", "no value"}) {
        try {
            parseIntegratedLufs(bad);
            FAIL() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.code, 205);
            EXPECT_EQ(e.description, "Unable to parse integrated LUFS.");
        }
    }
}

TEST(SourceAnalysisPass, GraphAndArguments) {
    std::string repair =
        "[0:a]aresample=ochl=stereo:osf=flt,aformat=sample_fmts=flt:channel_layouts=stereo[decoded];[decoded]"
        "aresample=osr=48000:ochl=stereo:osf=flt:resampler=soxr:precision=28,aformat=sample_fmts=flt:"
        "channel_layouts=stereo[work]";
    // One decode serves both branches: asplit sends the repaired signal to a 24 kHz branch for the
    // spectrum and at its 48 kHz rate to ebur128.
    std::string graph = sourceAnalysisGraph(repair, "work");
    EXPECT_EQ(graph,
              repair +
                  ";[work]asplit[analysis_src][lufs_src];[analysis_src]aresample=osr=24000:ochl=stereo:"
                  "osf=flt:resampler=soxr:precision=24,aformat=sample_fmts=flt:channel_layouts=stereo["
                  "analysis];[lufs_src]ebur128=framelog=verbose[lufs]");
    // Each labelled output needs its own -map. PCM goes to stdout, while the loudness branch is
    // written to the null muxer because only its log text matters.
    auto args = sourceAnalysisArguments("/w/source.float32.wav", graph);
    std::vector<std::string> expected = {"-hide_banner",
                                         "-filter_complex_threads",
                                         "1",
                                         "-nostats",
                                         "-nostdin",
                                         "-max_size",
                                         "65536",
                                         "-i",
                                         "/w/source.float32.wav",
                                         "-filter_complex",
                                         graph,
                                         "-map",
                                         "[analysis]",
                                         "-f",
                                         "f32le",
                                         "pipe:1",
                                         "-map",
                                         "[lufs]",
                                         "-f",
                                         "null",
                                         "/dev/null"};
    EXPECT_EQ(args, expected);

    auto pcm = sine(4096, 1000);
    SourceAnalysis a = sourceAnalysisFromOutput(pcm, "  I:  -12.5 LUFS\n", "/x");
    EXPECT_EQ(a.integratedLufs, -12.5);
    // Valid PCM alone is not enough: a log without a loudness value makes the whole analysis fail.
    EXPECT_THROW(sourceAnalysisFromOutput(pcm, "nothing", "/x"), Error);
}

}  // namespace
}  // namespace zantoro
