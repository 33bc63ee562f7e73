/*
 * Checks how mastering options become one FFmpeg graph running from polished_pre_options to
 * polished. buildMasteringOptionsChain takes options, a pack and optional impulse-response labels.
 * It puts tone rows, dynamics preset, strength compressor and width into one comma-separated run,
 * then adds the vocal focus and ambience graphs as later stages. A stage with nothing to do is
 * left out, and when no stage remains the result is nullopt. Tests mostly start from
 * neutralOptions, move one or more controls and compare text; the smaller builders are also
 * checked directly.
 */
#include "engine/graph/mastering_options_chain.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/graph/test_pack.h"
#include "model/mastering_options.h"

namespace zantoro {
namespace {

// Every tone control at its pack baseline (or 0), moreDynamic, no ambience.
MasteringOptions neutralOptions(const PremiumFinishingPack& pack) {
    // Five controls are measured from the pack's baseline, so equality means a gain of 0: presence
    // at its baseline + 0.5 yields g=0.5000. The fields not set here keep their struct defaults,
    // which the tests rely on to add no filter.
    MasteringOptions o;
    o.lowMidCleanup = pack.postPolish.baselineLowMidCleanup;
    o.presence = pack.postPolish.baselinePresence;
    o.air = pack.postPolish.baselineAir;
    o.harshnessControl = pack.postPolish.baselineHarshness;
    o.stereoWidth = pack.postPolish.baselineStereoWidth;
    return o;
}

TEST(MasteringOptionsChain, NothingWhenNoControlAsksForAnything) {
    auto pack = test::graphTestPack();
    EXPECT_EQ(buildMasteringOptionsChain(neutralOptions(pack), pack, std::nullopt), std::nullopt);
    // All controls at zero with every baseline zero.
    auto zeroPack = pack;
    zeroPack.postPolish.baselineLowMidCleanup = zeroPack.postPolish.baselinePresence = 0;
    zeroPack.postPolish.baselineAir = zeroPack.postPolish.baselineHarshness = 0;
    zeroPack.postPolish.baselineStereoWidth = 0;
    MasteringOptions zero;
    // Set by hand so that the outcome does not hang on the struct's defaults; each control now
    // equals its zeroed baseline.
    zero.lowMidCleanup = zero.air = zero.presence = zero.stereoWidth = zero.harshnessControl = 0;
    EXPECT_EQ(buildMasteringOptionsChain(zero, zeroPack, std::nullopt), std::nullopt);
    // A negative harshness control counts as 0.
    MasteringOptions harsh = zero;
    // Unclamped, -5 against a baseline of 0 would flip the cut into a boost, since the harshness
    // rows multiply the difference by -1.2 and -0.6.
    harsh.harshnessControl = -5;
    EXPECT_EQ(buildMasteringOptionsChain(harsh, zeroPack, std::nullopt), std::nullopt);
}

TEST(MasteringOptionsChain, PunchierPresetAlone) {
    auto pack = test::graphTestPack();
    MasteringOptions o = neutralOptions(pack);
    o.dynamics = DynamicsStyle::punchier;
    // The preset needs no help from another control. aformat opens the run so that the compressor
    // gets stereo float, and the stage writes straight to polished.
    EXPECT_EQ(
        buildMasteringOptionsChain(o, pack, std::nullopt),
        "[polished_pre_options]aformat=sample_fmts=flt:channel_layouts=stereo,acompressor=threshold=0.088:"
        "ratio=2.20:attack=8:release=125:knee=2.4:link=average:detection=rms:makeup=1.080:mix=0.46["
        "polished]");
}

TEST(MasteringOptionsChain, DynamicsPresets) {
    // moreDynamic has no filter, which is what lets neutralOptions end in an empty chain. The
    // other styles give fixed text that no pack value enters.
    EXPECT_EQ(dynamicsPresetFilter(DynamicsStyle::moreDynamic), std::nullopt);
    EXPECT_EQ(
        dynamicsPresetFilter(DynamicsStyle::neutral),
        "acompressor=threshold=0.110:ratio=1.75:attack=12:release=140:knee=2.8:link=maximum:detection=peak:"
        "makeup=1.050:mix=0.34");
    EXPECT_EQ(
        dynamicsPresetFilter(DynamicsStyle::denser),
        "acompressor=threshold=0.076:ratio=2.55:attack=6:release=110:knee=2.6:link=average:detection=rms:"
        "makeup=1.105:mix=0.58");
}

TEST(MasteringOptionsChain, StrengthCompressorAndExpander) {
    // From strength 3 to 6 the compressor bites harder: threshold 0.095 to 0.077, ratio 2.20 to
    // 2.52, mix 0.42 to 0.52.
    const std::string at3 =
        "acompressor=threshold=0.095:ratio=2.20:attack=9:release=130:knee=2.6:link=average:detection=rms:"
        "makeup=1.055:mix=0.42";
    const std::string at6 =
        "acompressor=threshold=0.077:ratio=2.52:attack=6:release=118:knee=2.6:link=average:detection=rms:"
        "makeup=1.074:mix=0.52";
    EXPECT_EQ(compressorFilter(3), at3);
    // Strength is held at 6, so 8 prints the same filter.
    EXPECT_EQ(compressorFilter(8), at6);
    EXPECT_EQ(compressorFilter(6), at6);
    // Negative strength selects an expander: an input at -24 dB leaves at -26.8, while -6 and 0
    // stay put, so quiet passages sink and peaks keep their level.
    EXPECT_EQ(compressorFilter(-3),
              "compand=attacks=0.055:decays=0.32:points=-80/-80|-42/-44.2|-24/-26.8|-12/-13.5|-6/-6.0|0/0:"
              "soft-knee=4.5:gain=0");
    // Strengths close to zero give no filter, and neither does NaN, which would otherwise end up
    // as text in the graph.
    EXPECT_EQ(compressorFilter(0.02), std::nullopt);
    EXPECT_EQ(compressorFilter(0), std::nullopt);
    EXPECT_EQ(compressorFilter(std::nan("")), std::nullopt);
}

TEST(MasteringOptionsChain, WidthFactor) {
    auto pack = test::graphTestPack();  // narrow start -20, wide start 20, slope 0.004
    // Up to 20 either way the slope is 0.004 per unit: 10 gives 1 + 10 * 0.004 = 1.04. Over the
    // remaining 80 units the factor widens by 0.30, from 1.08 to 1.38, or narrows by 0.50, from
    // 0.92 to 0.42.
    EXPECT_DOUBLE_EQ(stereoWidthFactors(pack, 0), 1.0);
    EXPECT_DOUBLE_EQ(stereoWidthFactors(pack, 10), 1.04);
    EXPECT_DOUBLE_EQ(stereoWidthFactors(pack, 20), 1.08);
    EXPECT_DOUBLE_EQ(stereoWidthFactors(pack, 100), 1.38);
    EXPECT_DOUBLE_EQ(stereoWidthFactors(pack, 250), 1.38);  // clamped to 100
    EXPECT_DOUBLE_EQ(stereoWidthFactors(pack, -20), 0.92);
    EXPECT_DOUBLE_EQ(stereoWidthFactors(pack, -100), 0.42);
    // k = 1.004 is below the 0.01 threshold: no stereotools filter.
    MasteringOptions o = neutralOptions(pack);
    o.stereoWidth = pack.postPolish.baselineStereoWidth + 1;
    EXPECT_EQ(buildMasteringOptionsChain(o, pack, std::nullopt), std::nullopt);
    // The factor comes from the distance to the baseline, here 10, and goes to the side level
    // alone; mlev stays at 1.
    o.stereoWidth = pack.postPolish.baselineStereoWidth + 10;
    EXPECT_EQ(buildMasteringOptionsChain(o, pack, std::nullopt),
              "[polished_pre_options]aformat=sample_fmts=flt:channel_layouts=stereo,stereotools=mode=lr>lr:"
              "mlev=1.0000:slev=1.0400[polished]");
}

TEST(MasteringOptionsChain, VocalFocusStage) {
    auto pack = test::graphTestPack();
    MasteringOptions o = neutralOptions(pack);
    o.vocalFocus = 2.0;
    // Mid is half the sum of left and right, side half the difference. Focus 2 lifts the mid by 2
    // * 0.65 = 1.3 dB at 3350 Hz and scales the side by 1 - 2 * 0.035 = 0.93. The last pan
    // rebuilds left as mid + side and right as mid - side, so an untouched pair would come back at
    // its old level.
    EXPECT_EQ(
        buildMasteringOptionsChain(o, pack, std::nullopt),
        "[polished_pre_options]aformat=sample_fmts=flt:channel_layouts=stereo,asplit=2[mastering_options_"
        "vocal_"
        "mid_src][mastering_options_vocal_side_src];[mastering_options_vocal_mid_src]pan=mono|c0=0.5*c0+0.5*"
        "c1,"
        "equalizer=f=3350:t=q:w=0.95:g=1.3000:r=f64,aformat=sample_fmts=flt:channel_layouts=mono["
        "mastering_options_vocal_mid];[mastering_options_vocal_side_src]pan=mono|c0=0.5*c0-0.5*c1,volume="
        "0.930000,aformat=sample_fmts=flt:channel_layouts=mono[mastering_options_vocal_side];["
        "mastering_options_vocal_mid][mastering_options_vocal_side]amerge=inputs=2,pan=stereo|c0=c0+c1|c1=c0-"
        "c1,aformat=sample_fmts=flt:channel_layouts=stereo[polished]");
    // Cuts the equalizer gain and the side volume out of the graph text; 3 and 7 are the lengths
    // of ":g=" and "volume=". The optional is dereferenced unchecked, so pass a focus that
    // produces a graph.
    auto gains = [](double v) {
        std::string t = *buildVocalPresenceGraph("in", "out", "p", v);
        auto g = t.find(":g=");
        auto vol = t.find("volume=");
        return t.substr(g + 3, t.find(':', g + 3) - g - 3) + " " +
               t.substr(vol + 7, t.find(',', vol) - vol - 7);
    };
    // Pulling the voice back changes the side more gently than focusing it: 1 + 2 * 0.02 = 1.04.
    EXPECT_EQ(gains(-2.0), "-1.3000 1.040000");
    // The gain stops at 3.5 dB either way, where 10 * 0.65 would give 6.5. The side stops at 0.82
    // when focused and at 1.12 when pulled back.
    EXPECT_EQ(gains(10), "3.5000 0.820000");
    EXPECT_EQ(gains(-10), "-3.5000 1.120000");
    // A focus this small yields no graph at all, which spares a split and merge that would change
    // next to nothing.
    EXPECT_EQ(buildVocalPresenceGraph("in", "out", "p", 0.005), std::nullopt);
}

TEST(MasteringOptionsChain, ToneRowsInOrder) {
    auto pack = test::graphTestPack();
    MasteringOptions o = neutralOptions(pack);
    o.bassWeight = 1.5;
    o.lowMidCleanup = pack.postPolish.baselineLowMidCleanup + 1;
    o.presence = pack.postPolish.baselinePresence + 0.5;
    o.air = pack.postPolish.baselineAir - 0.5;
    o.harshnessControl = pack.postPolish.baselineHarshness + 1;
    o.toneTilt = 1;
    o.warmth = 2;
    o.bassTightness = 1;
    o.masteringStrength = 3;
    // The style preset and masteringStrength are separate controls. With both set, two compressors
    // run in series, the preset first.
    o.dynamics = DynamicsStyle::neutral;
    o.stereoWidth = pack.postPolish.baselineStereoWidth + 10;
    // Rows keep a fixed order, and some controls make several. toneTilt 1 gives -0.32 dB at the
    // 180 Hz shelf and +0.48 at 5600; warmth 2 gives the four rows at 150, 420, 3300 and 8500 Hz.
    // Cleanup, harshness and tightness are cuts, so raising them prints negative gains. The
    // compressors come after the equalizers and so react to the shaped tone; width is last.
    EXPECT_EQ(
        buildMasteringOptionsChain(o, pack, std::nullopt),
        "[polished_pre_options]aformat=sample_fmts=flt:channel_layouts=stereo,"
        "lowshelf=f=90.0:t=q:w=0.7000:g=1.5000:p=2,"
        "equalizer=f=320.0:t=q:w=1.1000:g=-1.0000:r=f64,"
        "equalizer=f=3200.0:t=q:w=0.9000:g=0.5000:r=f64,"
        "highshelf=f=11000.0:t=q:w=0.6000:g=-0.5000:p=2,"
        "equalizer=f=3800.0:t=q:w=1.4000:g=-1.2000:r=f64,highshelf=f=7500.0:t=q:w=0.7000:g=-0.6000:p=2,"
        "lowshelf=f=180:t=q:w=0.70:g=-0.3200:p=2,highshelf=f=5600:t=q:w=0.62:g=0.4800:p=2,"
        "lowshelf=f=150:t=q:w=0.75:g=0.9000:p=2,equalizer=f=420:t=q:w=0.80:g=0.4000:r=f64,"
        "equalizer=f=3300:t=q:w=0.95:g=-0.3600:r=f64,highshelf=f=8500:t=q:w=0.55:g=-0.3600:p=2,"
        "equalizer=f=260:t=q:w=0.90:g=-0.5500:r=f64,"
        "acompressor=threshold=0.110:ratio=1.75:attack=12:release=140:knee=2.8:link=maximum:detection=peak:"
        "makeup=1.050:mix=0.34,"
        "acompressor=threshold=0.095:ratio=2.20:attack=9:release=130:knee=2.6:link=average:detection=rms:"
        "makeup=1.055:mix=0.42,"
        "stereotools=mode=lr>lr:mlev=1.0000:slev=1.0400[polished]");
}

TEST(MasteringOptionsChain, LabelsWhenStagesCombine) {
    auto pack = test::graphTestPack();
    AmbienceIRInputLabels labels;
    MasteringOptions o = neutralOptions(pack);
    o.ambienceDepth = 40;
    // Ambience alone: one convolution graph from the input to "polished".
    auto ambienceOnly = *buildMasteringOptionsChain(o, pack, labels);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(
        ambienceOnly.rfind("[polished_pre_options]aformat=sample_fmts=flt:channel_layouts=stereo,asplit=2["
                           "mastering_options_ambience_dry]",
                           0),
        0u);
    // A lone stage takes the outer labels itself, so the chain is exactly the text of the
    // convolution builder.
    EXPECT_EQ(ambienceOnly, *buildAmbienceConvolutionGraph(o.ambienceStyle, labels, "polished_pre_options",
                                                           "polished", 40, "mastering_options_ambience"));
    // Without impulse-response inputs there is no ambience stage (and no dangling label).
    EXPECT_EQ(buildMasteringOptionsChain(o, pack, std::nullopt), std::nullopt);

    // Warmth, vocal focus and ambience now make three stages, joined through two intermediate
    // labels: filtered, then vocal. Each stage must read the label the one before it wrote, or
    // FFmpeg cannot link the graph.
    o.vocalFocus = 1;
    o.warmth = 1;
    std::string all = *buildMasteringOptionsChain(o, pack, labels);
    EXPECT_NE(all.find("[mastering_options_filtered];[mastering_options_filtered]aformat"),
              std::string::npos);
    EXPECT_NE(all.find("[mastering_options_vocal];[mastering_options_vocal]aformat"), std::string::npos);
    // 10 is the length of "[polished]". The closing bracket keeps "[polished_pre_options]" from
    // matching.
    EXPECT_EQ(all.substr(all.size() - 10), "[polished]");
    EXPECT_EQ(all.find("[polished]"), all.size() - 10);  // exactly one statement ends in "polished"
}

TEST(MasteringOptionsChain, ControlsThatAreNotFiniteNumbersAskForNothing) {
    // Controls are stored unclamped; FFmpeg refuses "g=inf" (and the graph must never hold nan or inf).
    auto pack = test::graphTestPack();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Member pointers let one loop drive nine controls; strength, width and ambience depth are not
    // among them.
    double MasteringOptions::*controls[] = {
        &MasteringOptions::bassWeight, &MasteringOptions::lowMidCleanup,    &MasteringOptions::presence,
        &MasteringOptions::air,        &MasteringOptions::harshnessControl, &MasteringOptions::toneTilt,
        &MasteringOptions::warmth,     &MasteringOptions::bassTightness,    &MasteringOptions::vocalFocus,
    };
    for (auto control : controls) {
        for (double value : {inf, -inf, nan}) {
            MasteringOptions o = neutralOptions(pack);
            o.*control = value;
            // A negative harshness control counts as 0, -inf included.
            MasteringOptions expected = neutralOptions(pack);
            // -inf counts as 0, which can differ from the pack's baseline and then print a filter,
            // so the neutral chain is the wrong yardstick here. -1 is clamped the same way and
            // stands in for it. NaN fails value < 0 and keeps the neutral expectation.
            if (control == &MasteringOptions::harshnessControl && value < 0) expected.harshnessControl = -1;
            EXPECT_EQ(buildMasteringOptionsChain(o, pack, std::nullopt),
                      buildMasteringOptionsChain(expected, pack, std::nullopt))
                << value;
            // value_or turns a missing chain into empty text, so the search also works when no
            // filter is made.
            EXPECT_EQ(buildMasteringOptionsChain(o, pack, std::nullopt).value_or("").find("inf"),
                      std::string::npos);
        }
    }
}

TEST(MasteringOptionsChain, EqualiserGainsAndWidthsStayInsideFFmpegsRanges) {
    auto pack = test::graphTestPack();
    // Gains are held at 900 dB either way after scaling: tightness 5000 gives 5000 * -0.55 =
    // -2750, printed as -900. The huge negative tilt reaches both limits at once, because its two
    // shelves have opposite signs.
    const struct {
        const char* name;
        double MasteringOptions::*control;
        double value;
        std::string expected;  // the filters between the format and the output label
    } cases[] = {
        {"bass", &MasteringOptions::bassWeight, 1e6, "lowshelf=f=90.0:t=q:w=0.7000:g=900.0000:p=2"},
        {"tilt", &MasteringOptions::toneTilt, -1e300,
         "lowshelf=f=180:t=q:w=0.70:g=900.0000:p=2,highshelf=f=5600:t=q:w=0.62:g=-900.0000:p=2"},
        {"tightness", &MasteringOptions::bassTightness, 5000, "equalizer=f=260:t=q:w=0.90:g=-900.0000:r=f64"},
    };
    for (const auto& c : cases) {
        MasteringOptions o = neutralOptions(pack);
        o.*c.control = c.value;
        EXPECT_EQ(buildMasteringOptionsChain(o, pack, std::nullopt),
                  "[polished_pre_options]aformat=sample_fmts=flt:channel_layouts=stereo," + c.expected +
                      "[polished]")
            << c.name;
    }
    // A pack Q that FFmpeg would refuse (negative) is held at the smallest printable width.
    auto oddPack = pack;
    oddPack.postPolish.bassShelfQ = -1;
    MasteringOptions o = neutralOptions(oddPack);
    // A gain is needed for the shelf to be printed; at 0 dB its width could not be seen.
    o.bassWeight = 1;
    EXPECT_EQ(buildMasteringOptionsChain(o, oddPack, std::nullopt),
              "[polished_pre_options]aformat=sample_fmts=flt:channel_layouts=stereo,"
              "lowshelf=f=90.0:t=q:w=0.0001:g=1.0000:p=2[polished]");
}

}  // namespace
}  // namespace zantoro
