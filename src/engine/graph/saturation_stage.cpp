/*
 * Writes the graph text for the input trim, the dynamic corrective cuts and the two-band
 * saturation, along with the soft clipper text that the pre-limit stage also uses. The plan and
 * pack are first reduced to a list of active cuts, which are chained one after another up to
 * "tone_in"; there the signal splits into a dry path and two saturated bands that are summed into
 * the output. The input trim is used twice, as the first filter and in the cuts' thresholds, and
 * both uses have to agree.
 */
#include "engine/graph/saturation_stage.h"

#include <cmath>

#include "engine/graph/filter_graph_text.h"
#include "engine/graph/filter_option_ranges.h"
#include "model/premium_finishing_pack.h"

namespace zantoro {

namespace {

std::string n1(double v) {
    return graphNumber(v, 1);
}
std::string n4(double v) {
    return graphNumber(v, 4);
}

double cutThreshold(double bandLevelDb, const CorrectivePlan& plan, double inputTrim) {
    if (!std::isfinite(bandLevelDb)) return 0.1;
    // A trim of zero, below zero or NaN counts as 0 dB, which keeps the logarithm defined.
    double trimDb = inputTrim > 0 ? 20.0 * std::log10(inputTrim) : 0.0;
    double levelDb =
        bandLevelDb + (std::isfinite(plan.bandLevelOffsetDb) ? plan.bandLevelOffsetDb : 0.0) + trimDb;
    return filter_range::compThreshold(std::pow(10.0, (levelDb + 3.0) / 20.0));
}

}  // namespace

std::vector<CorrectiveCut> activeCorrectiveCuts(const CorrectivePlan& plan, const PremiumFinishingPack& pack,
                                                double inputTrim) {
    struct Row {
        const char* name;
        double cut, frequency, q, level;
        const PremiumDynamicCutSettings& settings;
    };
    const auto& c = pack.corrective;
    // The row order is also the processing order, because the cuts are chained in the order they
    // are returned.
    const Row rows[] = {
        {"mud", plan.mudCutDb, plan.mudFrequencyHz, plan.mudQ, plan.mudBandLevelDb, c.mud},
        {"harsh", plan.harshCutDb, plan.harshFrequencyHz, plan.harshQ, plan.harshBandLevelDb, c.harsh},
        {"deess", plan.deessCutDb, plan.deessFrequencyHz, plan.deessQ, plan.deessBandLevelDb, c.deess},
        {"resonance", plan.resonanceCutDb, plan.resonanceFrequencyHz, plan.resonanceQ,
         plan.resonanceBandLevelDb, c.resonance},
    };
    std::vector<CorrectiveCut> cuts;
    for (const Row& row : rows) {
        // The negated comparison drops NaN together with small cuts: 0.9 is skipped, 1.0 is kept.
        if (!(row.cut >= 1.0)) continue;
        CorrectiveCut cut;
        cut.name = row.name;
        cut.cutDb = row.cut;
        cut.frequencyHz = row.frequency;
        cut.q = row.q;
        cut.attackMs = row.settings.attackMs;
        cut.releaseMs = row.settings.releaseMs;
        cut.ratio = row.settings.ratio;
        // The trim belongs in here because it is applied ahead of the cuts, so the band reaches
        // the detector already scaled by it.
        cut.threshold = cutThreshold(row.level, plan, inputTrim);
        cuts.push_back(cut);
    }
    return cuts;
}

std::string correctiveCutGraph(const CorrectiveCut& cut, std::string_view input, std::string_view output) {
    // Every inner label starts with the cut's name, so cuts in the same graph need different
    // names.
    const std::string p = "cut_" + cut.name;
    // The compressor's mix blends its input with its compressed output, so the uncompressed share
    // sets the floor. For a 6 dB cut mix is 1 - 0.5012 = 0.4988: even if the compressed part fell
    // to nothing, 0.5012 of the band would remain, which is -6 dB.
    double mix = filter_range::compMix(1.0 - std::pow(10.0, -cut.cutDb / 20.0));
    // A missing, zero or negative Q falls back to 0.7071, the Butterworth width.
    double q = std::isfinite(cut.q) && cut.q > 0 ? cut.q : 0.7071;
    // All three band copies come from one bandpass and so share its phase shift; that is what lets
    // the inverted copy cancel the uncompressed one exactly. Equal weights, makeup=1 and
    // normalize=0 are part of the same balance: changing one of them would colour the signal even
    // below the threshold.
    return joinGraphStatements({
        "[" + std::string(input) + "]asplit=2[" + p + "_dry][" + p + "_band_src]",
        "[" + p + "_band_src]bandpass=f=" + n1(filter_range::frequency(cut.frequencyHz)) + ":t=q:w=" + n4(q) +
            ":r=f64,asplit=3[" + p + "_band_inv_src][" + p + "_band_main][" + p + "_band_key]",
        "[" + p + "_band_inv_src]volume=-1[" + p + "_band_inv]",
        "[" + p + "_band_main][" + p + "_band_key]sidechaincompress=threshold=" +
            graphNumber(cut.threshold, 6) + ":ratio=" + n4(filter_range::compRatio(cut.ratio)) +
            ":attack=" + n1(filter_range::compAttack(cut.attackMs)) +
            ":release=" + n1(filter_range::compRelease(cut.releaseMs)) +
            ":knee=2:link=average:detection=rms:makeup=1:mix=" + n4(mix) + "[" + p + "_band_comp]",
        "[" + p + "_dry][" + p + "_band_inv][" + p + "_band_comp]amix=inputs=3:weights='1 1 1':normalize=0[" +
            std::string(output) + "]",
    });
}

// Carries no labels, so it can be placed anywhere in a comma-separated chain.
std::string softclipFilter(std::string_view type, double threshold, double output) {
    return "asoftclip=type=" + std::string(type) +
           ":threshold=" + n4(filter_range::softclipThreshold(threshold)) +
           ":output=" + n4(filter_range::softclipOutput(output));
}

std::string oversampledSoftclip(std::string_view type, double threshold, double output, int renderSampleRate,
                                int factor) {
    // asoftclip takes planar samples only: the way up hands them so.
    return floatResampler(factor * renderSampleRate, kClipperResamplerPrecision, "fltp") + "," +
           softclipFilter(type, threshold, output) + "," +
           aresampleFilter(renderSampleRate, kClipperResamplerPrecision);
}

std::string buildSaturationStage(const FinishingPreset& preset, const CorrectivePlan& plan,
                                 std::string_view input, std::string_view output,
                                 const PremiumFinishingPack& pack) {
    const FinishingPreset& p = preset;
    std::vector<CorrectiveCut> cuts = activeCorrectiveCuts(plan, pack, p.inputTrim);

    std::string text;
    // Without cuts the trim writes straight to "tone_in". With cuts it writes to "corrective_in",
    // and the last cut supplies "tone_in" instead.
    std::string trimmed = cuts.empty() ? "tone_in" : "corrective_in";
    text += labelledFilterChain(input, trimmed, {"volume=" + n4(p.inputTrim)});
    // With mud and deess active the path is corrective_in, cut_mud_out, tone_in: each cut works on
    // the result of the one before it.
    for (size_t i = 0; i < cuts.size(); ++i) {
        std::string from = i == 0 ? trimmed : "cut_" + cuts[i - 1].name + "_out";
        std::string to = i + 1 == cuts.size() ? "tone_in" : "cut_" + cuts[i].name + "_out";
        text += ";" + correctiveCutGraph(cuts[i], from, to);
    }

    // Returns the magnitude for amix and moves the sign into the branch: -0.06 gives the weight
    // "0.0600" and appends ",volume=-1".
    auto branchWeight = [](double weight, std::string& branchFilters) {
        if (weight < 0) {
            branchFilters += ",volume=-1";
            return n4(-weight);
        }
        return n4(weight);
    };
    std::string lowTail, highTail;
    // Both calls have to come before the band statements are written, since they also fill the
    // tails those statements append.
    std::string lowWeight = branchWeight(p.lowMixWeight, lowTail);
    std::string highWeight = branchWeight(p.highMixWeight, highTail);

    text += ";[tone_in]asplit=2[dry][sat];";
    text += "[sat]asplit=2[satlow][sathigh];";
    // The drive sits ahead of the clipper and sets how far the band is pushed into the tanh curve.
    // The inversion, if there is one, comes last, just before the label.
    text += "[satlow]lowpass=f=" + n1(filter_range::frequency(p.lowSplitHz)) + ",volume=" + n4(p.lowDrive) +
            "," + softclipFilter("tanh", p.lowSoftThreshold, p.lowSoftOutput) + lowTail + "[lowsat];";
    double exciterFreq = filter_range::exciterFreq(p.highExciterFreq);
    // The exciter adds its harmonics first, so the drive and the atan clipper act on them as well
    // as on the band itself.
    text += "[sathigh]highpass=f=" + n1(filter_range::frequency(p.highSplitHz)) +
            ",aexciter=amount=" + n4(filter_range::exciterAmount(p.highExciterAmount)) +
            ":drive=" + n4(filter_range::exciterDrive(p.highExciterDrive)) +
            ":blend=" + n4(filter_range::exciterBlend(p.highExciterBlend)) + ":freq=" + n1(exciterFreq) +
            ":ceil=" + n1(filter_range::exciterCeil(p.highExciterCeil)) + ",volume=" + n4(p.highDrive) + "," +
            softclipFilter("atan", p.highSoftThreshold, p.highSoftOutput) + highTail +
            "[highsat];";
    // The dry signal has weight 1 and normalize=0 leaves it at its own level, so the two bands are
    // added on top of it. The quotes hold the space-separated weights together as one option
    // value.
    text += "[dry][lowsat][highsat]amix=inputs=3:weights='1 " + lowWeight + " " + highWeight +
            "':normalize=0[" + std::string(output) + "]";
    return text;
}

}  // namespace zantoro
