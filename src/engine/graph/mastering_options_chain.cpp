/*
 * Translates the user's mastering controls into FFmpeg graph text. Controls that matter each add
 * filters to one comma-separated chain, in the order tone, dynamics, strength and width; vocal
 * focus and ambience need branches of their own and follow as separate statements. Labels link the
 * stages, and whichever stage runs last writes "polished". When no stage is active the caller gets
 * no graph at all.
 */
#include "engine/graph/mastering_options_chain.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/graph/filter_graph_text.h"
#include "engine/graph/filter_option_ranges.h"
#include "model/mastering_options.h"
#include "model/premium_finishing_pack.h"

namespace zantoro {

namespace {
std::string n1(double v) {
    return graphNumber(v, 1);
}
std::string n4(double v) {
    return graphNumber(v, 4);
}
// A gain or Q of an equaliser row, held inside what FFmpeg 5.1 accepts (user controls are stored
// unclamped).
std::string eqGain(double v) {
    // The range maps NaN to its lower bound, here -900 dB, so a control has to pass counts()
    // before its gain is printed.
    return n4(filter_range::biquadGain(v));
}
std::string eqWidth(double v) {
    return n4(filter_range::biquadWidth(v));
}
// A control that is not a finite number asks for nothing, like an ambience depth that is not one.
bool counts(double v) {
    // Below 0.01 in either direction a control is treated as off, which keeps filters without
    // audible purpose out of the graph.
    return std::isfinite(v) && std::abs(v) >= 0.01;
}
}  // namespace

// From neutral to denser the threshold falls from 0.110 to 0.076, the ratio rises from 1.75 to
// 2.55 and the mix from 0.34 to 0.58. A mix below 1 blends the compressed signal with the dry one.
std::optional<std::string> dynamicsPresetFilter(DynamicsStyle level) {
    switch (level) {
        case DynamicsStyle::moreDynamic:
            return std::nullopt;
        case DynamicsStyle::neutral:
            return "acompressor=threshold=0.110:ratio=1.75:attack=12:release=140:knee=2.8:link=maximum:"
                   "detection=peak:makeup=1.050:mix=0.34";
        case DynamicsStyle::punchier:
            return "acompressor=threshold=0.088:ratio=2.20:attack=8:release=125:knee=2.4:link=average:"
                   "detection=rms:makeup=1.080:mix=0.46";
        case DynamicsStyle::denser:
            return "acompressor=threshold=0.076:ratio=2.55:attack=6:release=110:knee=2.6:link=average:"
                   "detection=rms:makeup=1.105:mix=0.58";
    }
    return std::nullopt;
}

std::optional<std::string> compressorFilter(double s) {
    if (std::isnan(s)) return std::nullopt;
    double a = std::abs(s);
    double y;
    if (a <= 3) {
        y = a / 3;
    } else if (a <= 6) {
        y = 1 + 0.35 * (a - 3) / 3;
    } else {
        y = 1.35;  // also for an infinite strength
    }
    // The test is on y, not on the strength, so strengths within about 0.03 of zero give no
    // filter. Zero leaves here too, which means the code after the compressor branch sees negative
    // strengths only.
    if (y < 0.01) return std::nullopt;
    if (s > 0) {
        // Strength 3 gives y = 1: threshold 0.095, ratio 2.20, attack 9, release 130, makeup 1.055
        // and mix 0.42.
        return "acompressor=threshold=" + graphNumber(0.145 - 0.05 * y, 3) +
               ":ratio=" + graphNumber(1.28 + 0.92 * y, 2) + ":attack=" + graphNumber(18 - 9 * y, 0) +
               ":release=" + graphNumber(165 - 35 * y, 0) +
               ":knee=2.6:link=average:detection=rms:makeup=" + graphNumber(1 + 0.055 * y, 3) +
               ":mix=" + graphNumber(0.14 + 0.28 * y, 2);
    }
    // Expansion lowers the quiet points of the transfer curve and leaves -6 and 0 dB in place.
    // Strength -3 maps -42 to -44.2, -24 to -26.8 and -12 to -13.5, with a soft knee of 4.5.
    return "compand=attacks=0.055:decays=0.32:points=-80/-80|-42/" + graphNumber(-42 - 2.2 * y, 1) + "|-24/" +
           graphNumber(-24 - 2.8 * y, 1) + "|-12/" + graphNumber(-12 - 1.5 * y, 1) +
           "|-6/-6.0|0/0:soft-knee=" + graphNumber(3.5 + y, 1) + ":gain=0";
}

double stereoWidthFactors(const PremiumFinishingPack& pack, double percent) {
    const auto& pp = pack.postPolish;
    // NaN counts as no width change, and the clamp keeps the interpolation below within its end
    // points.
    double p = std::isnan(percent) ? 0.0 : std::clamp(percent, -100.0, 100.0);
    double n = pp.stereoNarrowStartPercent, w = pp.stereoWideStartPercent;
    // Each outer piece starts at its base value and moves by its extra towards 100 or -100
    // percent. The lower bound of 1 on the divisor prevents a division by zero when a start point
    // lies at the end of the scale.
    if (p >= w) return pp.stereoWideBase + pp.stereoWideExtra * (p - w) / std::max(100 - w, 1.0);
    if (p <= n)
        return pp.stereoNarrowBase -
               pp.stereoNarrowExtra * (std::abs(p) - std::abs(n)) / std::max(100 - std::abs(n), 1.0);
    return 1 + pp.stereoCenterSlope * p;
}

std::optional<std::string> buildVocalPresenceGraph(std::string_view input, std::string_view output,
                                                   std::string_view prefix, double v) {
    if (!counts(v)) return std::nullopt;  // NaN included
    // Focus 4 raises the mid by 2.6 dB and sets the side to 0.86; focus -4 lowers the mid by 2.6
    // dB and sets the side to 1.08. The side moves less per step for a negative focus, and both
    // clamps stop extreme values.
    double midGain = std::clamp(0.65 * v, -3.5, 3.5);
    double c = v >= 0 ? -0.035 : -0.02;
    double sideGain = std::clamp(1 + c * v, 0.82, 1.12);
    const std::string p(prefix);
    const std::string mono(kMonoFloatFormat);
    // Splits into mid = 0.5(L+R) and side = 0.5(L-R), treats each, then rebuilds L = mid + side
    // and R = mid - side, so unchanged branches would return the input. The amerge input order
    // matters: mid must be c0 and side c1, or the right channel flips polarity. The prefix keeps
    // the inner labels distinct within the whole graph.
    return joinGraphStatements({
        "[" + std::string(input) + "]" + std::string(kStereoFloatFormat) + ",asplit=2[" + p + "_mid_src][" +
            p + "_side_src]",
        "[" + p + "_mid_src]pan=mono|c0=0.5*c0+0.5*c1,equalizer=f=3350:t=q:w=0.95:g=" + n4(midGain) +
            ":r=f64," + mono + "[" + p + "_mid]",
        "[" + p + "_side_src]pan=mono|c0=0.5*c0-0.5*c1,volume=" + graphNumber(sideGain, 6) + "," + mono +
            "[" + p + "_side]",
        "[" + p + "_mid][" + p + "_side]amerge=inputs=2,pan=stereo|c0=c0+c1|c1=c0-c1," +
            std::string(kStereoFloatFormat) + "[" + std::string(output) + "]",
    });
}

std::optional<std::string> buildMasteringOptionsChain(const MasteringOptions& o,
                                                      const PremiumFinishingPack& pack,
                                                      const std::optional<AmbienceIRInputLabels>& irLabels,
                                                      double afirIrGain) {
    const auto& pp = pack.postPolish;
    double bass = o.bassWeight;
    // These controls act as differences from the pack's baseline, so a control left at its
    // baseline adds nothing; bass has no baseline.
    double lowMid = o.lowMidCleanup - pp.baselineLowMidCleanup;
    double presence = o.presence - pp.baselinePresence;
    double air = o.air - pp.baselineAir;
    // The control comes first in std::max on purpose of NaN: in this order NaN survives and
    // counts() rejects it, while the reverse order would turn it into 0. The floor applies before
    // the baseline is subtracted, so the result can still be negative.
    double harsh = std::max(o.harshnessControl, 0.0) - pp.baselineHarshness;
    double width = o.stereoWidth - pp.baselineStereoWidth;

    std::vector<std::string> filters;
    if (counts(bass))
        filters.push_back("lowshelf=f=" + n1(pp.bassShelfHz) + ":t=q:w=" + eqWidth(pp.bassShelfQ) +
                          ":g=" + eqGain(bass) + ":p=2");
    // The sign is turned because more cleanup means a deeper cut.
    if (counts(lowMid))
        filters.push_back("equalizer=f=" + n1(pp.lowMidHz) + ":t=q:w=" + eqWidth(pp.lowMidQ) +
                          ":g=" + eqGain(-lowMid) + ":r=f64");
    if (counts(presence))
        filters.push_back("equalizer=f=" + n1(pp.presenceHz) + ":t=q:w=" + eqWidth(pp.presenceQ) +
                          ":g=" + eqGain(presence) + ":r=f64");
    if (counts(air))
        filters.push_back("highshelf=f=" + n1(pp.airShelfHz) + ":t=q:w=" + eqWidth(pp.airShelfQ) +
                          ":g=" + eqGain(air) + ":p=2");
    if (counts(harsh)) {
        filters.push_back("equalizer=f=" + n1(pp.harshPrimaryHz) + ":t=q:w=" + eqWidth(pp.harshPrimaryQ) +
                          ":g=" + eqGain(pp.harshPrimaryGainScale * harsh) + ":r=f64");
        filters.push_back("highshelf=f=" + n1(pp.harshSecondaryHz) + ":t=q:w=" + eqWidth(pp.harshSecondaryQ) +
                          ":g=" + eqGain(pp.harshSecondaryGainScale * harsh) + ":p=2");
    }
    // Tilt pivots the spectrum: a value of 2 gives -0.64 dB on the low shelf and +0.96 dB on the
    // high shelf.
    if (counts(o.toneTilt)) {
        filters.push_back("lowshelf=f=180:t=q:w=0.70:g=" + eqGain(-0.32 * o.toneTilt) + ":p=2");
        filters.push_back("highshelf=f=5600:t=q:w=0.62:g=" + eqGain(0.48 * o.toneTilt) + ":p=2");
    }
    if (counts(o.warmth)) {
        filters.push_back("lowshelf=f=150:t=q:w=0.75:g=" + eqGain(0.45 * o.warmth) + ":p=2");
        filters.push_back("equalizer=f=420:t=q:w=0.80:g=" + eqGain(0.2 * o.warmth) + ":r=f64");
        filters.push_back("equalizer=f=3300:t=q:w=0.95:g=" + eqGain(-0.18 * o.warmth) + ":r=f64");
        filters.push_back("highshelf=f=8500:t=q:w=0.55:g=" + eqGain(-0.18 * o.warmth) + ":p=2");
    }
    if (counts(o.bassTightness))
        filters.push_back("equalizer=f=260:t=q:w=0.90:g=" + eqGain(-0.55 * o.bassTightness) + ":r=f64");
    // The style preset runs before the strength stage, so with both active the second works on the
    // output of the first.
    if (auto preset = dynamicsPresetFilter(o.dynamics)) filters.push_back(*preset);
    if (auto strength = compressorFilter(o.masteringStrength)) filters.push_back(*strength);
    double k = stereoWidthFactors(pack, width);
    // A side factor within 0.01 of 1 is left out; otherwise only the side level changes and the
    // mid stays at 1.
    if (counts(k - 1))
        filters.push_back("stereotools=mode=lr>lr:mlev=1.0000:slev=" + n4(filter_range::stereoLevel(k)));

    bool vocalOn = counts(o.vocalFocus);
    // Ambience needs both a send level above the threshold and the impulse response labels;
    // without labels it is skipped even at full depth.
    bool ambienceOn = ambienceSendLevel(o.ambienceStyle, o.ambienceDepth) > kAmbienceUsedAbove && irLabels;
    if (filters.empty() && !vocalOn && !ambienceOn) return std::nullopt;

    std::vector<std::string> statements;
    // Tracks the label that the next stage reads. With tone filters and ambience but no vocal
    // focus, the path is polished_pre_options, mastering_options_filtered, polished.
    std::string current = "polished_pre_options";
    if (!filters.empty()) {
        std::string label = (vocalOn || ambienceOn) ? "mastering_options_filtered" : "polished";
        std::string text = "[polished_pre_options]" + std::string(kStereoFloatFormat);
        for (const auto& f : filters) text += "," + f;
        statements.push_back(text + "[" + label + "]");
        current = label;
    }
    if (vocalOn) {
        std::string label = ambienceOn ? "mastering_options_vocal" : "polished";
        // The dereference holds because vocalOn uses the same counts() test on which the builder
        // returns nothing.
        statements.push_back(
            *buildVocalPresenceGraph(current, label, "mastering_options_vocal", o.vocalFocus));
        current = label;
    }
    if (ambienceOn) {
        // Dereferenced without a check, so the builder must return a graph whenever the ambienceOn
        // condition is met.
        statements.push_back(*buildAmbienceConvolutionGraph(o.ambienceStyle, irLabels, current, "polished",
                                                            o.ambienceDepth, "mastering_options_ambience",
                                                            afirIrGain));
    }
    return joinGraphStatements(statements);
}

}  // namespace zantoro
