/*
 * Writes the FFmpeg filter graph of the finishing chain as text; no audio passes through here.
 * Statements are joined with ";" and meet at bracketed labels: the head runs from the input
 * through "tone" to "msprelimit", the tail from there through "msprotected" to the output. The
 * builders add no trailing ";", so whoever joins two of them supplies the separator, and the label
 * one writes must be the label the next one reads. Preset values pass through the filter_range
 * helpers before they are printed, except volumes, which go out as given.
 */
#include "engine/graph/polished_chain.h"

#include <cmath>

#include "engine/graph/filter_graph_text.h"
#include "engine/graph/filter_option_ranges.h"
#include "engine/graph/saturation_stage.h"

namespace zantoro {

namespace {
// One decimal is enough for hertz and milliseconds. Linear thresholds, ratios and gains need n4: a
// threshold of 0.0316 would print here as 0.0.
std::string n1(double v) {
    return graphNumber(v, 1);
}
std::string n4(double v) {
    return graphNumber(v, 4);
}
namespace r = filter_range;

// An equalizer whose gain prints as 0 dB changes nothing audible but still costs a biquad per sample.
bool equalizerActive(double gainDb) {
    // The limit is half of n4's last digit: 0.00004 would print as 0.0000 and is skipped, 0.00006
    // prints as 0.0001 and is kept. A NaN gain fails the comparison, so it adds no filter.
    return std::abs(gainDb) >= 0.00005;
}
}  // namespace

// For 44100 and 88200 the way up is a whole factor, 4 or 2, and 192000 gives 48000 and 96000 the
// same factors.
int limiterOversamplingRate(int renderSampleRate) {
    return (renderSampleRate == 44100 || renderSampleRate == 88200) ? 176400 : 192000;
}

std::string limiterFilter(bool truePeak, double limit, double attackMs, double releaseMs) {
    // The limit is a linear level, so it gets six decimals: -1 dBFS is 0.891251. level=disabled
    // stops alimiter from raising its output back towards full scale, and latency=1 takes its
    // look-ahead delay out of the result.
    std::string text = "alimiter=limit=" + graphNumber(r::limiterLimit(limit), 6) +
                       ":attack=" + n1(r::limiterAttack(attackMs)) +
                       ":release=" + n1(r::limiterRelease(releaseMs)) + ":level=disabled:latency=1";
    if (truePeak) text += ":truepeak=1";
    return text;
}

double preLimitClipperGainDb(const FinishingPreset& p) {
    // Written as a negated comparison so that a NaN drive counts as off, like zero or a negative
    // one.
    if (!(p.preLimiterClipDriveDb > 0)) return 0;
    // The output level is held in the same range as in the clipper's own text, so this figure
    // matches what the filter applies. A drive of 3 dB with an output of 0.5 gives 3 - 6.02 =
    // -3.02 dB.
    return p.preLimiterClipDriveDb + 20 * std::log10(r::softclipOutput(p.preLimiterClipOutput));
}

// The split frequency is the master switch: at 0 the compressor, clipper and trim are all ignored.
// A trim within 0.01 dB of zero does not count as a reason to split.
bool bandSplitStageActive(const FinishingPreset& p) {
    const bool trimOn = std::abs(p.preLimitLowBypassTrimDb) > 0.01;
    const bool compOn = p.preLimitCompMix > 0;
    const bool clipOn = p.preLimiterClipDriveDb > 0;
    return p.preLimitExclusionHz > 0 && (compOn || clipOn || trimOn);
}

std::string buildBandSplitStage(const FinishingPreset& p, std::string_view input, std::string_view output,
                                std::string_view prefix, int renderSampleRate) {
    // The pass-through still produces the output label, so the statement that reads it needs no
    // special case.
    if (!bandSplitStageActive(p)) return labelledFilterChain(input, output, {"anull"});
    const bool compOn = p.preLimitCompMix > 0;
    const bool clipOn = p.preLimiterClipDriveDb > 0;

    const std::string pre(prefix);
    // These two hold the label where each band currently ends. Every optional step below reads its
    // band's label and then moves it on, so the final mix picks up the right ends whichever steps
    // were left out.
    std::string low = pre + "_low", body = pre + "_body";
    // The detector never listens below the split: with a split at 120 Hz, a setting of 80 gives
    // 120 and one of 200 stays 200.
    double detector = std::max(p.preLimitExclusionHz, p.preLimitDetectorHighpassHz);
    std::vector<std::string> statements;
    statements.push_back("[" + std::string(input) +
                         "]acrossover=split=" + n1(r::frequency(p.preLimitExclusionHz)) +
                         ":order=8th:precision=double[" + low + "][" + body + "]");
    // The bypassed lows take the clipper's small-signal gain (its drive and its output level) as well, so
    // the clipper shaves the body's peaks without turning the body up against the lows: after loudness
    // matching that gain would otherwise come off the lows, more so as the taming pass drives harder.
    const double lowGainDb = -p.preLimitLowBypassTrimDb + (clipOn ? preLimitClipperGainDb(p) : 0.0);
    // A positive trim lowers the bypassed lows. With a trim of 1.5 dB and a clipper gain of 3 dB
    // they get +1.5 dB; when the two cancel, no volume filter is written even though the stage is
    // active.
    if (std::abs(lowGainDb) > 0.01) {
        statements.push_back(labelledFilterChain(low, pre + "_lowtrim", {"volume=" + n4(lowGainDb) + "dB"}));
        low = pre + "_lowtrim";
    }
    if (compOn) {
        // A graph label feeds one input only, so the body is split: one copy to be compressed, one
        // to be high-passed as the detector.
        statements.push_back("[" + body + "]asplit=2[" + pre + "_bodymain][" + pre + "_bodysc]");
        statements.push_back("[" + pre + "_bodysc]highpass=f=" + n1(r::frequency(detector)) + "[" + pre +
                             "_bodydet]");
        // The first input is the signal that gets compressed, the second only steers the gain.
        // link=maximum lets the louder channel set one gain for both, which keeps the stereo image
        // still.
        statements.push_back(
            "[" + pre + "_bodymain][" + pre +
            "_bodydet]sidechaincompress=threshold=" + n4(r::compThreshold(p.preLimitCompThreshold)) +
            ":ratio=" + n4(r::compRatio(p.preLimitCompRatio)) +
            ":attack=" + n1(r::compAttack(p.preLimitCompAttack)) + ":release=" +
            n1(r::compRelease(p.preLimitCompRelease)) + ":knee=" + n4(r::compKnee(p.preLimitCompKnee)) +
            ":link=maximum:detection=peak:makeup=1.0:mix=" + n4(r::compMix(p.preLimitCompMix)) + "[" + pre +
            "_bodycomp]");
        body = pre + "_bodycomp";
    }
    // The clipper comes after the compressor, so it meets only the peaks that got through. The
    // drive is applied ahead of it in dB, and the clipper returns to the render rate before the
    // mix with the lows.
    if (clipOn) {
        statements.push_back(
            labelledFilterChain(body, pre + "_bodyclip",
                                {"volume=" + n4(p.preLimiterClipDriveDb) + "dB",
                                 oversampledSoftclip("tanh", p.preLimiterClipThreshold,
                                                     p.preLimiterClipOutput, renderSampleRate,
                                                     kPreLimitClipperOversampling)}));
        body = pre + "_bodyclip";
    }
    // normalize=0 makes this a plain sum. amix would otherwise scale its inputs down, and the two
    // bands would no longer add up to the level that came in.
    statements.push_back("[" + low + "][" + body + "]amix=inputs=2:weights='1 1':normalize=0[" +
                         std::string(output) + "]");
    return joinGraphStatements(statements);
}

std::string buildPolishedHead(const FinishingPreset& p, const CorrectivePlan& plan,
                              std::string_view input, std::string_view output,
                              const PremiumFinishingPack& pack) {
    // The corrective plan and the pack matter only to the saturation; the mid/side half depends on
    // the preset alone.
    return buildSaturationStage(p, plan, input, "tone", pack) + ";" +
           buildPolishedMidSide(p, "tone", output);
}

std::string buildPolishedMidSide(const FinishingPreset& p, std::string_view input, std::string_view output) {
    std::string text = "[" + std::string(input) + "]asplit=2[ms1][ms2];";
    // The halves make the later sum and difference exact: left 0.8 and right 0.2 give mid 0.5 and
    // side 0.3, which return as 0.5 + 0.3 and 0.5 - 0.3.
    text += "[ms1]pan=mono|c0=.5*FL+.5*FR[mid];";
    text += "[ms2]pan=mono|c0=.5*FL-.5*FR[side];";

    // The mid compressor listens through a high-pass: driven by the kick and bass it would duck at every
    // kick and take the low end down against the rest (3-4 dB of the 63 Hz octave on a kick-driven song).
    text += "[mid]asplit=2[mid_main][mid_sc];[mid_sc]highpass=f=" + n1(kMidCompressorDetectorHighpassHz) +
            "[mid_detector];";
    // The whole mid is turned down here, lows included; the high-pass only stops them from
    // triggering it. The equalizers follow, so their boosts and cuts do not change how hard this
    // compressor works.
    text +=
        "[mid_main][mid_detector]sidechaincompress=threshold=" + n4(r::compThreshold(p.midCompThreshold)) +
        ":ratio=" + n4(r::compRatio(p.midCompRatio)) + ":attack=" + n1(r::compAttack(p.midCompAttack)) +
        ":release=" + n1(r::compRelease(p.midCompRelease)) + ":knee=" + n4(r::compKnee(p.midCompKnee)) +
        ":link=maximum:detection=rms:mix=" + n4(r::compMix(p.midCompMix)) + ":makeup=1.0[mid_compressed];";
    std::vector<std::string> midFilters;
    if (std::abs(p.midBloomCutGain) > 0.0001)
        midFilters.push_back("equalizer=f=" + n1(r::frequency(p.midBloomFrequencyHz)) +
                             ":t=q:w=" + n4(r::biquadWidth(p.midBloomQ)) +
                             ":g=" + n4(r::biquadGain(p.midBloomCutGain)) + ":precision=f64");
    if (equalizerActive(p.midPresenceGain))
        midFilters.push_back("equalizer=f=" + n1(r::frequency(p.midPresenceFrequencyHz)) +
                             ":t=q:w=" + n4(r::biquadWidth(p.midPresenceQ)) +
                             ":g=" + n4(r::biquadGain(p.midPresenceGain)) + ":precision=f64");
    text += labelledFilterChain("mid_compressed", "midp", midFilters);

    // The leading ";" ends the mid chain. From here each piece ends in "," because the compressor
    // always follows, whichever equalizers are left out.
    text += ";[side]highpass=f=" + n1(r::frequency(p.sideHighpassHz)) + ",";
    if (equalizerActive(p.sideAirGain))
        text += "equalizer=f=" + n1(r::frequency(p.sideAirFrequencyHz)) +
                ":t=q:w=" + n4(r::biquadWidth(p.sideAirQ)) + ":g=" + n4(r::biquadGain(p.sideAirGain)) +
                ":precision=f64,";
    if (equalizerActive(p.sidePresenceGain))
        text += "equalizer=f=" + n1(r::frequency(p.sidePresenceFrequencyHz)) +
                ":t=q:w=" + n4(r::biquadWidth(p.sidePresenceQ)) +
                ":g=" + n4(r::biquadGain(p.sidePresenceGain)) + ":precision=f64,";
    // Unlike on the mid, the equalizers sit ahead of this compressor, so a presence or air boost
    // raises the level it reacts to. It needs no separate detector, since the side is already
    // high-passed.
    text += "acompressor=threshold=" + n4(r::compThreshold(p.sideCompThreshold)) +
            ":ratio=" + n4(r::compRatio(p.sideCompRatio)) + ":attack=" + n1(r::compAttack(p.sideCompAttack)) +
            ":release=" + n1(r::compRelease(p.sideCompRelease)) + ":knee=" + n4(r::compKnee(p.sideCompKnee)) +
            ":link=average:detection=rms:mix=" + n4(r::compMix(p.sideCompMix)) + ",";
    // A linear factor, not dB: 1 keeps the width, 0.5 halves the side, and 0 leaves both output
    // channels equal to the mid.
    text += "volume=" + n4(p.sideLevel) + "[sidep];";
    // Back to left/right in the mixing matrix that joins the branches: the same sums as stereotools' ms>lr,
    // without its packed-double conversion on the way in.
    text +=
        "[midp][sidep]join=inputs=2:channel_layout=stereo:map=0.0-FL|1.0-FR,pan=stereo|c0=c0+c1|c1=c0-c1[" +
        std::string(output) + "]";
    return text;
}

std::string buildPolishedLimiter(const FinishingPreset& p, int renderSampleRate, std::string_view input,
                                 std::string_view output) {
    // Passing false keeps the truepeak option out of the text. At the raised rate the limiter's
    // ordinary sample peaks already follow the waveform between render-rate samples.
    return labelledFilterChain(
        input, output,
        // alimiter takes packed doubles only: the way up hands them so, and the way down takes them back in
        // single precision, so that neither the limiter's input nor its output is converted on its own.
        {floatResampler(limiterOversamplingRate(renderSampleRate), kLimiterResamplerPrecision, "dbl"),
         limiterFilter(false, p.limiterLimit, p.limiterAttackMs, p.limiterReleaseMs),
         floatResampler(renderSampleRate, kLimiterResamplerPrecision, "flt")});
}

std::string buildPolishedTail(const FinishingPreset& p, int renderSampleRate, std::string_view input,
                              std::string_view output) {
    // The prefix names the labels inside the protection stage, such as "msprotect_low", and stays
    // distinct from "msprotected", the label that hands over to the limiter.
    return buildBandSplitStage(p, input, "msprotected", "msprotect", renderSampleRate) + ";" +
           buildPolishedLimiter(p, renderSampleRate, "msprotected", output);
}

std::string buildPolishedPreLimiterChain(const FinishingPreset& p, int renderSampleRate,
                                         const CorrectivePlan& plan, std::string_view input,
                                         std::string_view output, const PremiumFinishingPack& pack) {
    // The seam carries the same label on both sides, and head and tail share nothing else but the
    // preset.
    return buildPolishedHead(p, plan, input, "msprelimit", pack) + ";" +
           buildPolishedTail(p, renderSampleRate, "msprelimit", output);
}

}  // namespace zantoro
