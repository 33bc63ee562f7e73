/*
 * Checks the FFmpeg text that trims the input, applies corrective cuts and blends in saturated low
 * and high branches. buildSaturationStage starts with the trim; cuts of the kind
 * activeCorrectiveCuts selects and correctiveCutGraph writes follow one after another, and the
 * last ends in tone_in, where the dry, low and high branches begin. With no cut, the trim feeds
 * tone_in itself. Selection, threshold and graph text of the cuts are also tested apart from the
 * stage.
 */
#include "engine/graph/saturation_stage.h"

#include <cmath>

#include <gtest/gtest.h>

#include "engine/graph/test_pack.h"

namespace zantoro {
namespace {

FinishingPreset examplePreset() {
    FinishingPreset p;
    p.inputTrim = 0.9;
    p.lowSplitHz = 120;
    p.lowDrive = 1.2;
    p.lowSoftThreshold = 0.8;
    p.lowSoftOutput = 0.9;
    p.highSplitHz = 4000;
    p.highExciterAmount = 0.5;
    p.highExciterDrive = 6;
    p.highExciterBlend = 0.25;
    p.highExciterFreq = 6000;
    p.highExciterCeil = 16000;
    p.highDrive = 1.1;
    p.highSoftThreshold = 0.85;
    p.highSoftOutput = 0.95;
    p.lowMixWeight = 0.3;
    p.highMixWeight = 0.2;
    return p;
}

// From tone_in to tone the graph is the same with or without cuts, so tests share it. It opens
// with a semicolon because it is appended to the statement that ends in tone_in. The dry branch
// mixes at weight 1 and the saturated ones at 0.3 and 0.2; normalize=0 keeps amix from rescaling
// them.
const std::string kBands =
    ";[tone_in]asplit=2[dry][sat];[sat]asplit=2[satlow][sathigh];[satlow]lowpass=f=120.0,volume=1.2000,"
    "asoftclip=type=tanh:threshold=0.8000:output=0.9000[lowsat];"
    "[sathigh]highpass=f=4000.0,"
    "aexciter=amount=0.5000:drive=6.0000:blend=0.2500:freq=6000.0:ceil=16000.0,volume=1.1000,"
    "asoftclip=type=atan:threshold=0.8500:output=0.9500[highsat];[dry][lowsat][highsat]amix=inputs=3:weights="
    "'"
    "1 "
    "0.3000 0.2000':normalize=0[tone]";

TEST(SaturationStage, TheWorkedExampleWithoutCuts) {
    auto pack = test::graphTestPack();
    EXPECT_EQ(buildSaturationStage(examplePreset(), CorrectivePlan{}, "base", "tone", pack),
              "[base]volume=0.9000[tone_in]" + kBands);
}

// FFmpeg 5.1's asoftclip loses about 6 dB when it oversamples itself: an oversampled clipper runs through
// soxr instead, which keeps the branch's level.
TEST(SaturationStage, ClippersOversampleThroughSoxr) {
    // Factor 2 takes 44100 to 88200 for the clipper, and the second aresample returns to 44100 so
    // that later filters see the old rate.
    EXPECT_EQ(
        oversampledSoftclip("tanh", 0.7, 0.72, 44100, 2),
        "aresample=osr=88200:ochl=stereo:osf=fltp:isf=fltp:resampler=soxr:precision=20,asoftclip=type=tanh:"
        "threshold=0.7000:output=0.7200,aresample=osr=44100:ochl=stereo:osf=flt:resampler=soxr:"
        "precision=20");
}

TEST(SaturationStage, ANegativeWeightInvertsItsBranch) {
    auto pack = test::graphTestPack();
    FinishingPreset p = examplePreset();
    // The sign moves out of amix into the branch: volume=-1 flips it, and the weight is printed as
    // 0.3000.
    p.lowMixWeight = -0.3;
    std::string text = buildSaturationStage(p, CorrectivePlan{}, "base", "tone", pack);
    EXPECT_NE(text.find("output=0.9000,volume=-1[lowsat]"), std::string::npos) << text;
    EXPECT_NE(text.find("weights='1 0.3000 0.2000'"), std::string::npos) << text;
    // Zero weights are printed as they are.
    p.lowMixWeight = 0;
    EXPECT_NE(buildSaturationStage(p, CorrectivePlan{}, "base", "tone", pack)
                  .find("weights='1 0.0000 0.2000'"),
              std::string::npos);
}

TEST(SaturationStage, OutOfRangeExciterAndClipperValuesAreHeldInsideFFmpegsRanges) {
    auto pack = test::graphTestPack();
    FinishingPreset p = examplePreset();
    // The exciter frequency is held at 12000 Hz and its ceiling at 20000; a clip threshold above 1
    // becomes 1.
    p.highExciterFreq = 15000;
    p.highExciterCeil = 21000;
    p.lowSoftThreshold = 1.2;
    std::string text = buildSaturationStage(p, CorrectivePlan{}, "base", "tone", pack);
    EXPECT_NE(text.find("freq=12000.0:ceil=20000.0"), std::string::npos) << text;
    EXPECT_NE(text.find("type=tanh:threshold=1.0000"), std::string::npos) << text;
}

// Gives the four bands fixed frequencies and Qs, so a test chooses depths alone. Band levels are
// left unset, and a test that needs a level-based threshold adds one itself.
CorrectivePlan planWith(double mud, double harsh, double deess, double resonance) {
    CorrectivePlan plan;
    plan.mudCutDb = mud;
    plan.mudFrequencyHz = 250;
    plan.mudQ = 1.2;
    plan.harshCutDb = harsh;
    plan.harshFrequencyHz = 3400;
    plan.harshQ = 1.5;
    plan.deessCutDb = deess;
    plan.deessFrequencyHz = 7200;
    plan.deessQ = 2;
    plan.resonanceCutDb = resonance;
    plan.resonanceFrequencyHz = 4200;
    plan.resonanceQ = 6;
    return plan;
}

TEST(CorrectiveCuts, OnlyCutsOfAtLeastOneDecibelInTheirOrder) {
    auto pack = test::graphTestPack();
    auto names = [&](const CorrectivePlan& plan) {
        std::vector<std::string> out;
        for (const auto& cut : activeCorrectiveCuts(plan, pack, 1.0)) out.push_back(cut.name);
        return out;
    };
    // The limit is inclusive: 1.0 is kept and 0.99 dropped.
    EXPECT_EQ(names(planWith(1.0, 0.99, 0, 0)), (std::vector<std::string>{"mud"}));
    EXPECT_EQ(names(planWith(0, 0, 0, 3)), (std::vector<std::string>{"resonance"}));
    EXPECT_EQ(names(planWith(2, 2, 2, 2)), (std::vector<std::string>{"mud", "harsh", "deess", "resonance"}));
    // NaN and negative depths count as no cut, just like one that is too small.
    EXPECT_TRUE(names(planWith(std::nan(""), -2, 0.5, 0)).empty());

    auto cuts = activeCorrectiveCuts(planWith(2.5, 0, 0, 0), pack, 1.0);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].attackMs, 20);
    EXPECT_EQ(cuts[0].releaseMs, 180);
    EXPECT_EQ(cuts[0].ratio, 2);
    EXPECT_DOUBLE_EQ(cuts[0].threshold, 0.1);  // no analysed level: -20 dBFS
}

TEST(CorrectiveCuts, ThresholdFollowsTheAnalysedBandLevelAtTheCut) {
    auto pack = test::graphTestPack();
    CorrectivePlan plan = planWith(2.5, 0, 0, 0);
    plan.mudBandLevelDb = -30;
    plan.bandLevelOffsetDb = 6;                         // input gain minus headroom
    auto cuts = activeCorrectiveCuts(plan, pack, 0.5);  // trim -6.02 dB
    ASSERT_EQ(cuts.size(), 1u);
    // The analysed level has to be moved to the point where the cut sits: -30 + 6 offset - 6.02
    // trim + 3 = -27.02 dB, about 0.0446 linear. The 3 dB put the threshold above the band's
    // level.
    EXPECT_NEAR(20 * std::log10(cuts[0].threshold), -30 + 6 + 20 * std::log10(0.5) + 3, 1e-9);
    plan.mudBandLevelDb = 20;  // held at FFmpeg's maximum
    EXPECT_EQ(activeCorrectiveCuts(plan, pack, 1.0)[0].threshold, 1.0);
    // -200 lands beyond the other end and is held at 0.000976563, which is 1/1024 rounded.
    plan.mudBandLevelDb = -200;
    EXPECT_EQ(activeCorrectiveCuts(plan, pack, 1.0)[0].threshold, 0.000976563);
}

TEST(CorrectiveCuts, TheFFmpeg51FormOfTheMudExample) {
    // A mud cut of 2.5 dB at 250 Hz, Q 1.2, attack 20 ms, release 180 ms, ratio 2: at most 2.5 dB of cut
    // (mix 1 - 10^(-2.5/20)).
    CorrectiveCut cut{"mud", 2.5, 250, 1.2, 20, 180, 2, 0.05};
    // The output is dry minus band plus compressed band. While the compressor rests, the last two
    // cancel and the dry signal passes as it is. Even at full gain reduction the uncompressed
    // share, 1 - 0.2501 = 0.7499, of the band remains, which is -2.5 dB.
    EXPECT_EQ(
        correctiveCutGraph(cut, "corrective_in", "tone_in"),
        "[corrective_in]asplit=2[cut_mud_dry][cut_mud_band_src];[cut_mud_band_src]bandpass=f=250.0:t=q:"
        "w=1.2000:r=f64,asplit=3[cut_mud_band_inv_src][cut_mud_band_main][cut_mud_band_key];"
        "[cut_mud_band_inv_src]volume=-1[cut_mud_band_inv];[cut_mud_band_main][cut_mud_band_key]"
        "sidechaincompress=threshold=0.050000:ratio=2.0000:attack=20.0:release=180.0:knee=2:link=average:"
        "detection=rms:makeup=1:mix=0.2501[cut_mud_band_comp];[cut_mud_dry][cut_mud_band_inv]"
        "[cut_mud_band_comp]amix=inputs=3:weights='1 1 1':normalize=0[tone_in]");
}

TEST(SaturationStage, CutsChainFromTheTrimToToneIn) {
    auto pack = test::graphTestPack();
    // Harsh and deess are 0, so two cuts remain. The first ends in cut_mud_out, which the second
    // reads; the last writes tone_in, so the bands follow unchanged.
    std::string text =
        buildSaturationStage(examplePreset(), planWith(2, 0, 0, 1.5), "base", "tone", pack);
    EXPECT_EQ(text.rfind("[base]volume=0.9000[corrective_in];[corrective_in]asplit=2[cut_mud_dry]", 0), 0u)
        << text;
    EXPECT_NE(text.find("normalize=0[cut_mud_out];[cut_mud_out]asplit=2[cut_resonance_dry]"),
              std::string::npos);
    EXPECT_NE(
        text.find("[cut_resonance_band_comp]amix=inputs=3:weights='1 1 1':normalize=0[tone_in]" + kBands),
        std::string::npos)
        << text;
}

}  // namespace
}  // namespace zantoro
