#include "engine/final_pass.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zantoro {
namespace {

FinalPassLayout layout48() {
    FinalPassLayout layout;
    layout.renderRate = 48000;
    layout.outputRate = 48000;
    layout.trimStartFrames = 1024;
    layout.renderFrames = 96000;
    layout.outputFrames = 96000;
    layout.attackMs = 2.5;
    layout.releaseMs = 80;
    return layout;
}

TEST(FinalPass, GraphWithoutLimiterTrimsTheFirDelay) {
    const FinalPassSettings settings{1.25, false, -1.06};
    EXPECT_EQ(
        finalPassGraph(layout48(), settings),
        "[0:a]atrim=start_sample=1024:end_sample=97024,asetpts=PTS-STARTPTS,volume=1.2500dB[finalize];"
        "[finalize]aresample=osr=48000:ochl=stereo:osf=flt:resampler=soxr:precision=28,"
        "aformat=sample_fmts=flt:channel_layouts=stereo,apad=whole_len=96000,atrim=end_sample=96000["
        "delivered];"
        "[delivered]asplit=2[delivery][verify_in];"
        "[verify_in]ebur128=peak=true:metadata=1:framelog=verbose,ametadata=mode=print:key=lavfi.r128.I,"
        "ametadata=mode=print:key=lavfi.r128.true_peak[verify]");
    // A short source's master is measured looped.
    FinalPassLayout shortLayout = layout48();
    shortLayout.outputFrames = 9600;
    shortLayout.measureLoops = 14;
    EXPECT_NE(finalPassGraph(shortLayout, settings).find("[verify_in]aloop=loop=14:size=9600,ebur128="),
              std::string::npos);
}

TEST(FinalPass, OversampledLimiterPerRateFamily) {
    FinalPassLayout layout = layout48();
    const FinalPassSettings settings{-2.0, true, -2.06};
    auto filters = finalFilters(layout, settings);
    ASSERT_EQ(filters.size(), 6u);
    EXPECT_EQ(filters[3], "aresample=osr=192000:ochl=stereo:osf=flt:resampler=soxr:precision=28");
    EXPECT_EQ(filters[4], "alimiter=limit=0.788860:attack=2.5:release=80.0:level=disabled:latency=1");
    EXPECT_EQ(filters[5], "aresample=osr=48000:ochl=stereo:osf=flt:resampler=soxr:precision=28");

    layout.renderRate = 44100;
    layout.truePeakDetection = true;
    filters = finalFilters(layout, settings);
    EXPECT_EQ(filters[3], "aresample=osr=176400:ochl=stereo:osf=flt:resampler=soxr:precision=28");
    EXPECT_EQ(filters[4],
              "alimiter=limit=0.788860:attack=2.5:release=80.0:level=disabled:latency=1:truepeak=1");
    layout.renderRate = 88200;
    EXPECT_EQ(finalFilters(layout, settings)[3],
              "aresample=osr=176400:ochl=stereo:osf=flt:resampler=soxr:precision=28");
    layout.renderRate = 96000;
    EXPECT_EQ(finalFilters(layout, settings)[3],
              "aresample=osr=192000:ochl=stereo:osf=flt:resampler=soxr:precision=28");
}

TEST(FinalPass, HighRateSourceIsDeliveredAtItsOwnRate) {
    FinalPassLayout layout;
    layout.renderRate = 96000;
    layout.outputRate = 192000;
    layout.trimStartFrames = 2048;
    layout.renderFrames = framesAtRate(384000, 192000, 96000);
    layout.outputFrames = framesAtRate(384000, 192000, 192000);
    EXPECT_EQ(layout.renderFrames, 192000);
    EXPECT_EQ(layout.outputFrames, 384000);
    const std::string graph = finalPassGraph(layout, {0, false, -1.06});
    EXPECT_NE(graph.find("atrim=start_sample=2048:end_sample=194048"), std::string::npos);
    EXPECT_NE(
        graph.find("aresample=osr=192000:ochl=stereo:osf=flt:resampler=soxr:precision=28,aformat=sample_fmts="
                   "flt:channel_layouts=stereo,apad=whole_len=384000,atrim=end_sample=384000"),
        std::string::npos);
    EXPECT_EQ(framesAtRate(44101, 44100, 48000), 48001);
}

TEST(FinalPass, Arguments) {
    EXPECT_EQ(finalPassArguments("/w/output/.p.wav", "G", "/w/output/m.wav"),
              (std::vector<std::string>{"-hide_banner",
                                        "-nostdin",
                                        "-stats_period",
                                        "0.25",
                                        "-progress",
                                        "pipe:1",
                                        "-y",
                                        "-i",
                                        "/w/output/.p.wav",
                                        "-filter_complex",
                                        "G",
                                        "-map",
                                        "[delivery]",
                                        "-c:a",
                                        "pcm_f32le",
                                        "/w/output/m.wav",
                                        "-map",
                                        "[verify]",
                                        "-f",
                                        "null",
                                        "-"}));
}

TEST(Ebur128Summary, ReadsLastSummary) {
    const std::string text =
        "[Parsed_ebur128_0 @ 0x5] Summary:\n\n  Integrated loudness:\n    I:         -30.0 LUFS\n"
        "[Parsed_ebur128_1 @ 0x6] Summary:\n\n  Integrated loudness:\n    I:         -11.3 LUFS\n"
        "    Threshold: -21.5 LUFS\n\n  Loudness range:\n    LRA:         4.2 LU\n    Threshold:  -31.4 "
        "LUFS\n"
        "    LRA low:   -14.0 LUFS\n    LRA high:   -9.8 LUFS\n\n  True peak:\n    Peak:       -1.12 dBFS\n";
    const Ebur128Summary s = parseEbur128Summary(text);
    EXPECT_DOUBLE_EQ(s.integratedLufs, -11.3);
    EXPECT_DOUBLE_EQ(s.truePeakDbtp, -1.12);
    const Ebur128Summary silent =
        parseEbur128Summary("Summary:\n  I: -70.0 LUFS\n  True peak:\n    Peak: -inf dBFS\n");
    EXPECT_EQ(silent.integratedLufs, -70.0);
    EXPECT_TRUE(std::isinf(silent.truePeakDbtp));
    EXPECT_DOUBLE_EQ(s.truePeakUncertaintyDb, 0.05);
    // The running figures (three decimals) are the finer reading; the last printed one holds.
    const Ebur128Summary fine = parseEbur128Summary(
        "[Parsed_ametadata_3 @ 0x7] lavfi.r128.I=-12.000\n[Parsed_ametadata_4 @ 0x7] "
        "lavfi.r128.true_peak=0.500\n" +
        text +
        "[Parsed_ametadata_3 @ 0x7] lavfi.r128.I=-11.274\n[Parsed_ametadata_4 @ 0x8] "
        "lavfi.r128.true_peak=0.887\r\n");
    EXPECT_DOUBLE_EQ(fine.integratedLufs, -11.274);
    EXPECT_NEAR(fine.truePeakDbtp, 20 * std::log10(0.887), 1e-12);
    EXPECT_NEAR(fine.truePeakUncertaintyDb, 20 * std::log10(0.8875 / 0.887), 1e-12);
    EXPECT_LT(fine.truePeakUncertaintyDb, 0.005);
    const Ebur128Summary none = parseEbur128Summary("nothing here");
    EXPECT_TRUE(std::isnan(none.integratedLufs));
    EXPECT_TRUE(std::isnan(none.truePeakDbtp));
}

TEST(VerifyLoop, Corrections) {
    VerifyTargets targets;
    targets.targetLufs = -9.0;
    targets.ceilingDbtp = -1.0;
    const FinalPassSettings start{3.0, true, -1.06};

    // Within both: nothing to do.
    EXPECT_FALSE(correctedFinalPass(start, {-9.15, -1.1}, targets));
    // A printed -1.0 may hide -0.95: not yet within a -1.0 ceiling.
    EXPECT_TRUE(correctedFinalPass(start, {-9.15, -1.0}, targets));
    // A finer reading just under the ceiling is surely within.
    EXPECT_FALSE(correctedFinalPass(start, {-9.15, -1.01, 0.005}, targets));
    // Loudness low after limiting: raise the gain by the difference.
    auto next = correctedFinalPass(start, {-9.64, -1.1}, targets);
    ASSERT_TRUE(next);
    EXPECT_NEAR(next->gainDb, 3.64, 1e-9);
    // A raise through a working limiter lowers the limit by a twentieth of it.
    EXPECT_NEAR(next->limitDb, -1.06 - 0.032, 1e-9);
    // A working limiter far under the ceiling gives the headroom back, even with the loudness on target.
    next = correctedFinalPass({3.0, true, -1.7}, {-9.1, -1.6, 0.005}, targets);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->gainDb, 3.0);
    EXPECT_NEAR(next->limitDb, -1.7 + (-1.0 - 0.03 - (-1.595)), 1e-9);
    // ...but never above the ceiling itself.
    next = correctedFinalPass({3.0, true, -1.02}, {-9.1, -1.6, 0.005}, targets);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->limitDb, -1.0);
    // True peak over: lower the limit by the overshoot and 0.02 dB.
    next = correctedFinalPass(start, {-9.1, -0.9}, targets);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->gainDb, 3.0);
    EXPECT_NEAR(next->limitDb, -1.06 - (0.15 + 0.02), 1e-9);
    // A raise that would push an unlimited master over the limit switches the limiter on.
    next = correctedFinalPass({3.0, false, -1.06}, {-9.5, -1.3}, targets);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->limiterOn);
    next = correctedFinalPass({3.0, false, -1.06}, {-8.5, -2.0}, targets);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->limiterOn);
    EXPECT_NEAR(next->gainDb, 2.5, 1e-9);
    // The gain never leaves its window; nothing to measure means nothing to correct.
    next = correctedFinalPass({39.0, true, -1.06}, {-40, -30}, targets);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->gainDb, 40);
    EXPECT_FALSE(correctedFinalPass(start, {std::nan(""), -1.0}, targets));
}

TEST(VerifyLoop, SecantGainStepWhenTheLimiterEatsGain) {
    VerifyTargets targets;
    targets.targetLufs = -9.0;
    targets.ceilingDbtp = -1.0;
    const FinalPassSettings first{3.0, true, -1.06};
    const FinalPassSettings second{4.7, true, -1.06};
    // 1.7 dB more gain bought 0.85 LU: slope 0.5, so the remaining 1.0 LU needs 2 dB.
    EXPECT_NEAR(correctedFinalPass(second, {-10.0, -1.1}, targets)->gainDb, 5.7,
                1e-9);  // no history: slope 1
    const Ebur128Summary firstMeasured{-10.85, -1.1};
    const auto secant = correctedFinalPass(second, {-10.0, -1.1}, targets, &first, &firstMeasured);
    ASSERT_TRUE(secant);
    EXPECT_NEAR(secant->gainDb, 6.7, 1e-9);
    // The slope never drops below 0.15.
    const Ebur128Summary flat{-10.0, -1.1};
    EXPECT_NEAR(correctedFinalPass(second, {-10.0, -1.1}, targets, &first, &flat)->gainDb, 4.7 + 1 / 0.15,
                1e-9);
}

TEST(VerifyLoop, FirstStepJudgesTheLimitersBite) {
    VerifyTargets targets;
    targets.targetLufs = -9.0;
    targets.ceilingDbtp = -1.0;
    // The body at -15 LUFS peaking at -4 dBTP: 6 dB of gain drives the peaks 3 dB over a -1 dB limit,
    // and the limiter took 0.6 LU of the expected -9.0.
    targets.bodyLufs = -15.0;
    targets.bodyTruePeakDbtp = -4.0;
    const auto next = correctedFinalPass({6.0, true, -1.0}, {-9.6, -1.05, 0.005}, targets);
    ASSERT_TRUE(next);
    // More than the 0.6 dB a slope of one would give: the limiter takes its share (0.6 of 3 dB) of the rest.
    EXPECT_NEAR(next->gainDb, 6.0 + 0.6 / 0.8, 1e-9);
    // Without a bite (an unlimited master) the step is the difference.
    EXPECT_NEAR(correctedFinalPass({6.0, false, -1.0}, {-9.6, -3.0, 0.005}, targets)->gainDb, 6.6, 1e-9);
}

TEST(VerifyLoop, BestAttempt) {
    VerifyTargets targets;
    targets.targetLufs = -9.0;
    targets.ceilingDbtp = -1.0;
    EXPECT_EQ(bestFinalAttempt({{-9.6, -1.1}, {-9.1, -1.1}, {-9.02, -1.0}}, targets), 1u);
    EXPECT_EQ(bestFinalAttempt({{-9.0, -0.5}, {-9.8, -0.7}, {-9.0, -0.6}}, targets), 1u);
    EXPECT_EQ(bestFinalAttempt({{-9.0, -1.5}}, targets), 0u);
    // None surely within: the ones within as printed, closest loudness first.
    EXPECT_EQ(bestFinalAttempt({{-10.7, -1.0}, {-9.9, -0.9}, {-9.5, -1.0}}, targets), 2u);
    // Surely within the ceiling beats within it only as printed, even off target.
    EXPECT_EQ(bestFinalAttempt({{-9.6, -1.1}, {-9.0, -1.0}}, targets), 0u);
    EXPECT_EQ(bestFinalAttempt({{-9.05, -1.0}, {-9.15, -1.1}}, targets), 1u);
    // A finer reading of -1.01 is surely within: on target wins.
    EXPECT_EQ(bestFinalAttempt({{-9.6, -1.1}, {-9.0, -1.01, 0.005}}, targets), 1u);
    // Not a number never wins.
    EXPECT_EQ(bestFinalAttempt({{std::nan(""), std::nan("")}, {-12, -0.5}}, targets), 1u);
    EXPECT_TRUE(meetsTargets({-9.2, -1.1}, targets));
    EXPECT_FALSE(meetsTargets({-9.21, -1.1}, targets));
    EXPECT_FALSE(meetsTargets({-9.0, -1.0}, targets));
}

}  // namespace
}  // namespace zantoro
