/*
 * Checks the FFmpeg text of the finishing chain that comes before the mastering options.
 * buildPolishedPreLimiterChain links four parts by labels: saturation from base to tone, mid/side
 * work to msprelimit, band-split protection to msprotected, and an oversampled limiter that writes
 * the label passed by the caller. The parts are also tested alone, and the whole-chain test calls
 * two of their builders for its expected text. Presets come from protectionExample, which
 * chainPreset extends; tests change their own copies.
 */
#include "engine/graph/polished_chain.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/graph/saturation_stage.h"
#include "engine/graph/test_pack.h"

namespace zantoro {
namespace {

// Turns on the three things the band split can do: compress the body (mix 0.6), clip it (1.5 dB
// drive) and trim the lows (0.5 dB). Tests switch parts off by changing those fields.
FinishingPreset protectionExample() {
    FinishingPreset p;
    p.preLimitExclusionHz = 120;
    p.preLimitDetectorHighpassHz = 150;
    p.preLimitCompThreshold = 0.25;
    p.preLimitCompRatio = 2.5;
    p.preLimitCompAttack = 5;
    p.preLimitCompRelease = 80;
    p.preLimitCompKnee = 2.5;
    p.preLimitCompMix = 0.6;
    p.preLimiterClipDriveDb = 1.5;
    p.preLimiterClipThreshold = 0.9;
    p.preLimiterClipOutput = 0.95;
    p.preLimitLowBypassTrimDb = 0.5;
    return p;
}

TEST(BandSplitStage, TheWorkedExample) {
    // The lows below 120 Hz skip the compressor and clipper but must follow the clipper's level:
    // 1.5 dB drive, -0.4455 dB for output 0.95 and -0.5 dB trim make 0.5545 dB. The body is split
    // so that the detector copy can be high-passed at 150 Hz while the audible copy stays whole.
    // Clipping runs at twice the rate, 96000 Hz, and normalize=0 makes amix add the two bands at
    // full level.
    EXPECT_EQ(
        buildBandSplitStage(protectionExample(), "msprelimit", "msprotected", "msprotect", 48000),
        "[msprelimit]acrossover=split=120.0:order=8th:precision=double[msprotect_low][msprotect_body];["
        "msprotect_low]"
        "volume=0.5545dB[msprotect_lowtrim];[msprotect_body]asplit=2[msprotect_bodymain][msprotect_bodysc];"
        "[msprotect_bodysc]highpass=f=150.0[msprotect_bodydet];[msprotect_bodymain][msprotect_bodydet]"
        "sidechaincompress=threshold=0.2500:ratio=2.5000:attack=5.0:release=80.0:knee=2.5000:link=maximum:"
        "detection=peak:makeup=1.0:mix=0.6000[msprotect_bodycomp];[msprotect_bodycomp]volume=1.5000dB,"
        "aresample=osr=96000:ochl=stereo:osf=fltp:isf=fltp:resampler=soxr:precision=20,asoftclip="
        "type=tanh:threshold=0.9000:output=0.9500,aresample=osr=48000:ochl=stereo:osf=flt:resampler=soxr:"
        "precision=20[msprotect_bodyclip];[msprotect_lowtrim]"
        "[msprotect_bodyclip]amix=inputs=2:weights='1 1':normalize=0[msprotected]");
}

TEST(BandSplitStage, PassThroughAndPartialSections) {
    FinishingPreset off = protectionExample();
    // A split of 0 Hz turns the stage off, whatever else is set. anull still links the two labels,
    // which the neighbouring stages need.
    off.preLimitExclusionHz = 0;
    EXPECT_EQ(buildBandSplitStage(off, "msprelimit", "msprotected", "msprotect", 48000),
              "[msprelimit]anull[msprotected]");
    FinishingPreset idle = protectionExample();
    idle.preLimitCompMix = 0;
    idle.preLimiterClipDriveDb = 0;
    // With mix and drive at 0, a trim of 0.01 dB is too small to count, so not even the crossover
    // is built. Clip threshold and output keep their values but have no effect without drive.
    idle.preLimitLowBypassTrimDb = 0.01;
    EXPECT_EQ(buildBandSplitStage(idle, "msprelimit", "msprotected", "msprotect", 48000),
              "[msprelimit]anull[msprotected]");

    FinishingPreset trimOnly = idle;
    // The body goes from the crossover straight to the mix. With no clipper gain to follow, the
    // lows get the bare trim, -0.5 dB.
    trimOnly.preLimitLowBypassTrimDb = 0.5;
    EXPECT_EQ(
        buildBandSplitStage(trimOnly, "msprelimit", "msprotected", "msprotect", 48000),
        "[msprelimit]acrossover=split=120.0:order=8th:precision=double[msprotect_low][msprotect_body];"
        "[msprotect_low]volume=-0.5000dB[msprotect_lowtrim];[msprotect_lowtrim][msprotect_body]amix=inputs=2:"
        "weights='1 1':normalize=0[msprotected]");

    // The clipper alone: the lows take its small-signal gain (2 dB drive, output 0.92: +1.2758 dB).
    FinishingPreset clipOnly = idle;
    clipOnly.preLimitLowBypassTrimDb = 0;
    clipOnly.preLimiterClipDriveDb = 2;
    clipOnly.preLimiterClipOutput = 0.92;
    EXPECT_NE(buildBandSplitStage(clipOnly, "msprelimit", "msprotected", "msprotect", 48000)
                  .find("[msprotect_low]volume=1.2758dB[msprotect_lowtrim]"),
              std::string::npos);
    // A trim that cancels the clipper's gain leaves the lows as they are.
    clipOnly.preLimitLowBypassTrimDb = 2 + 20 * std::log10(0.92);
    EXPECT_EQ(buildBandSplitStage(clipOnly, "msprelimit", "msprotected", "msprotect", 48000).find("_lowtrim"),
              std::string::npos);

    FinishingPreset raised = protectionExample();
    // The detector high-pass takes the higher of the split and its own setting: max(200, 150) =
    // 200.
    raised.preLimitExclusionHz = 200;
    raised.preLimitDetectorHighpassHz = 150;
    EXPECT_NE(buildBandSplitStage(raised, "a", "b", "p", 48000).find("[p_bodysc]highpass=f=200.0[p_bodydet]"),
              std::string::npos);
}

TEST(LimiterFilter, ExampleTruePeakSwitchAndRanges) {
    // 0.891251 is -1 dBFS as a linear value. level=disabled stops alimiter from raising its output
    // back towards full scale.
    EXPECT_EQ(limiterFilter(false, 0.891251, 5, 50),
              "alimiter=limit=0.891251:attack=5.0:release=50.0:level=disabled:latency=1");
    // True peak adds one option at the end and leaves the rest as it was.
    EXPECT_EQ(limiterFilter(true, 0.891251, 5, 50),
              "alimiter=limit=0.891251:attack=5.0:release=50.0:level=disabled:latency=1:truepeak=1");
    // FFmpeg 5.1: attack at most 80 ms, limit at least 0.0625.
    EXPECT_EQ(limiterFilter(false, 0.01, 100, 50),
              "alimiter=limit=0.062500:attack=80.0:release=50.0:level=disabled:latency=1");
    // 44100 and 48000 are multiplied by four, 88200 and 96000 by two, so related rates meet at
    // 176400 or 192000.
    EXPECT_EQ(limiterOversamplingRate(44100), 176400);
    EXPECT_EQ(limiterOversamplingRate(88200), 176400);
    EXPECT_EQ(limiterOversamplingRate(48000), 192000);
    EXPECT_EQ(limiterOversamplingRate(96000), 192000);
}

// Adds saturation, mid, side and limiter values to protectionExample. sidePresenceGain stays 0,
// which is why no 4000 Hz equalizer appears on the side in the expected chain.
FinishingPreset chainPreset() {
    FinishingPreset p = protectionExample();
    p.inputTrim = 1;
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
    p.midCompThreshold = 0.2;
    p.midCompRatio = 1.8;
    p.midCompAttack = 15;
    p.midCompRelease = 150;
    p.midCompKnee = 2.5;
    p.midCompMix = 0.4;
    p.midBloomFrequencyHz = 300;
    p.midBloomQ = 0.9;
    p.midBloomCutGain = -0.8;
    p.midPresenceFrequencyHz = 3000;
    p.midPresenceQ = 1.1;
    p.midPresenceGain = 0.6;
    p.sideHighpassHz = 100;
    p.sideAirFrequencyHz = 12000;
    p.sideAirQ = 0.7;
    p.sideAirGain = 1;
    p.sidePresenceFrequencyHz = 4000;
    p.sidePresenceQ = 1;
    p.sidePresenceGain = 0;
    p.sideCompThreshold = 0.15;
    p.sideCompRatio = 1.5;
    p.sideCompAttack = 20;
    p.sideCompRelease = 200;
    p.sideCompKnee = 3;
    p.sideCompMix = 0.3;
    p.sideLevel = 1.1;
    p.limiterLimit = 0.891251;
    p.limiterAttackMs = 5;
    p.limiterReleaseMs = 50;
    return p;
}

TEST(PolishedPreLimiterChain, WholeChainInOrder) {
    auto pack = test::graphTestPack();
    FinishingPreset p = chainPreset();
    // The saturation and band-split texts come from their own builders, so the literal parts pin
    // the mid/side stage, the labels between stages and the limiter. The mid is half of left plus
    // right, the side half of left minus right; join pairs them again and the last pan adds and
    // subtracts to return to left and right. The limiter works at 4 * 44100 = 176400 Hz, then the
    // signal comes back to 44100.
    std::string expected =
        buildSaturationStage(p, CorrectivePlan{}, "base", "tone", pack) +
        ";[tone]asplit=2[ms1][ms2];[ms1]pan=mono|c0=.5*FL+.5*FR[mid];[ms2]pan=mono|c0=.5*FL-.5*FR[side];"
        // The mid compressor hears the mid through a high-pass (not ducking at every kick).
        "[mid]asplit=2[mid_main][mid_sc];[mid_sc]highpass=f=120.0[mid_detector];[mid_main][mid_detector]"
        "sidechaincompress=threshold=0.2000:ratio=1.8000:attack=15.0:release=150.0:knee=2.5000:link=maximum:"
        "detection=rms:mix=0.4000:makeup=1.0[mid_compressed];[mid_compressed]equalizer=f=300.0:t=q:w=0.9000:"
        "g=-0.8000:precision=f64,"
        "equalizer="
        "f=3000.0:t=q:w=1.1000:g=0.6000:precision=f64[midp];[side]highpass=f=100.0,equalizer=f=12000.0:t=q:"
        "w=0.7000:g=1.0000:precision=f64,acompressor="
        "threshold=0.1500:ratio=1.5000:attack=20.0:release=200.0:knee=3.0000:link=average:detection=rms:"
        "mix=0.3000,volume=1.1000[sidep];[midp][sidep]join=inputs=2:channel_layout=stereo:map=0.0-FL|1.0-FR,"
        "pan=stereo|c0=c0+c1|c1=c0-c1[msprelimit];" +
        buildBandSplitStage(p, "msprelimit", "msprotected", "msprotect", 44100) +
        ";[msprotected]aresample=osr=176400:ochl=stereo:osf=dbl:isf=fltp:resampler=soxr:precision=20,"
        "alimiter=limit=0.891251:attack=5.0:release=50.0:level=disabled:latency=1,aresample=osr=44100:"
        "ochl=stereo:osf=flt:isf=fltp:resampler=soxr:precision=20[polished]";
    EXPECT_EQ(buildPolishedPreLimiterChain(p, 44100, CorrectivePlan{}, "base", "polished", pack), expected);

    std::string at48 =
        buildPolishedPreLimiterChain(p, 48000, CorrectivePlan{}, "base", "polished_pre_options", pack);
    // The limiter's rate follows the input, 4 * 48000 = 192000, and the closing label is the one
    // passed in.
    EXPECT_NE(at48.find("aresample=osr=192000:"), std::string::npos);
    EXPECT_NE(at48.find("aresample=osr=48000:ochl=stereo:osf=flt:isf=fltp:resampler=soxr:precision=20["
                        "polished_pre_options]"),
              std::string::npos);
}

// An equalizer at 0 dB changes nothing and still costs a biquad per sample: it is left out, and one whose
// gain still prints (0.0001 dB) is kept.
TEST(PolishedPreLimiterChain, ZeroDecibelEqualizersAreLeftOut) {
    auto pack = test::graphTestPack();
    // Pairs a gain field with the start of the filter it drives. The text stops before the number,
    // so one string can find the filter at whatever gain it has.
    struct Case {
        double FinishingPreset::*gain;
        const char* filter;
    };
    for (const Case& c : {Case{&FinishingPreset::midPresenceGain, "equalizer=f=3000.0:t=q:w=1.1000:g="},
                          Case{&FinishingPreset::sideAirGain, "equalizer=f=12000.0:t=q:w=0.7000:g="},
                          Case{&FinishingPreset::sidePresenceGain, "equalizer=f=4000.0:t=q:w=1.0000:g="}}) {
        FinishingPreset p = chainPreset();
        // Gains print with four decimals: 0.00004 would read g=0.0000 and is dropped, while 0.0001
        // still shows.
        p.*c.gain = 0.00004;
        const std::string off = buildPolishedMidSide(p, "tone", "msprelimit");
        EXPECT_EQ(off.find(c.filter), std::string::npos) << off;
        p.*c.gain = 0.0001;
        const std::string on = buildPolishedMidSide(p, "tone", "msprelimit");
        EXPECT_NE(on.find(std::string(c.filter) + "0.0001:precision=f64"), std::string::npos) << on;
    }
    // With no equalizer on the mid, its compressor's output is passed on as it is.
    FinishingPreset p = chainPreset();
    // Both mid equalizers are now gone, yet the join still reads midp; anull supplies that label.
    p.midBloomCutGain = 0;
    p.midPresenceGain = 0;
    EXPECT_NE(buildPolishedMidSide(p, "tone", "msprelimit").find("[mid_compressed]anull[midp]"),
              std::string::npos);
}

TEST(PolishedPreLimiterChain, BloomEqualiserThreshold) {
    auto pack = test::graphTestPack();
    FinishingPreset p = chainPreset();
    // The bloom equalizer needs a gain larger than 0.0001, so 0.0001 itself is dropped, unlike
    // with the three equalizers in the test above. 0.00011 passes and prints as 0.0001.
    p.midBloomCutGain = 0.0001;
    EXPECT_EQ(
        buildPolishedPreLimiterChain(p, 48000, CorrectivePlan{}, "base", "polished", pack).find("f=300.0"),
        std::string::npos);
    p.midBloomCutGain = 0.00011;
    EXPECT_NE(buildPolishedPreLimiterChain(p, 48000, CorrectivePlan{}, "base", "polished", pack)
                  .find("equalizer=f=300.0:t=q:w=0.9000:g=0.0001:precision=f64"),
              std::string::npos);
}

TEST(PolishedPreLimiterChain, PackValuesFFmpegWouldRefuseAreHeldInsideItsRanges) {
    auto pack = test::graphTestPack();
    FinishingPreset p = chainPreset();
    // Widths are held between 0.0001 and 99999, gains between -900 and 900 dB.
    p.midBloomQ = -2;
    p.midPresenceGain = 1000;
    p.sideAirGain = -1000;
    p.sidePresenceQ = 200000;
    // At chainPreset's 0 dB this equalizer would be left out and its held Q could not be seen.
    p.sidePresenceGain = 0.5;
    std::string text = buildPolishedPreLimiterChain(p, 48000, CorrectivePlan{}, "base", "polished", pack);
    EXPECT_NE(text.find("equalizer=f=300.0:t=q:w=0.0001:g=-0.8000:precision=f64"), std::string::npos) << text;
    EXPECT_NE(text.find("equalizer=f=3000.0:t=q:w=1.1000:g=900.0000:precision=f64"), std::string::npos);
    EXPECT_NE(text.find("equalizer=f=12000.0:t=q:w=0.7000:g=-900.0000:precision=f64"), std::string::npos);
    EXPECT_NE(text.find("equalizer=f=4000.0:t=q:w=99999.0000:g=0.5000:precision=f64"), std::string::npos);

    // A split too small to print ("split=0.0") is refused by acrossover: it is held at 0.1 Hz.
    FinishingPreset tiny = protectionExample();
    // 0.04 is above 0, so the stage is on, but with one decimal it would print as 0.0. The
    // detector setting of 0 lets the high-pass follow the split, so it ends at 0.1 as well.
    tiny.preLimitExclusionHz = 0.04;
    tiny.preLimitDetectorHighpassHz = 0;
    std::string section = buildBandSplitStage(tiny, "msprelimit", "msprotected", "msprotect", 48000);
    EXPECT_NE(section.find("acrossover=split=0.1:"), std::string::npos) << section;
    EXPECT_NE(section.find("highpass=f=0.1["), std::string::npos) << section;
}

}  // namespace
}  // namespace zantoro
