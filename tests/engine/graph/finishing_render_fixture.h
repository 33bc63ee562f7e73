/*
 * Takes one source through four ffmpeg runs, each leaving raw float samples in the work directory.
 * The first inspects the source and settles which repairs it gets. The second measures the
 * repaired signal, and those figures shape the preset, the corrective cuts and the input gain. The
 * third renders the body and measures its loudness, which sets the gain of the fourth. The order
 * is fixed because each run needs numbers from the one before it.
 */
#pragma once

// Runs the analysis and finishing chain of one master version through ffmpeg, assembled as the render
// driver assembles it (source repair -> base chain -> polished chain -> options chain), plus a plain
// final pass (gain to the target, oversampled limiter). Shared by the ffmpeg tests and the benchmark.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "audio/ffmpeg_runner.h"
#include "engine/analysis/material_adaptation.h"
#include "engine/analysis/source_analysis.h"
#include "engine/analysis/source_inspection.h"
#include "engine/graph/ambience_impulse_response_files.h"
#include "engine/graph/filter_graph_text.h"
#include "engine/graph/finishing_preset.h"
#include "engine/graph/firequalizer_filter.h"
#include "engine/graph/mastering_options_chain.h"
#include "engine/graph/polished_chain.h"
#include "engine/graph/source_repair_graph.h"
#include "model/mastering_options.h"
#include "model/premium_finishing_pack.h"
#include "model/true_peak.h"
#include "platform/number_format.h"

namespace zantoro::test {

// A file that can't be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<float> readFloats(const std::filesystem::path& path) {
    auto bytes = readBytes(path);
    // Integer division drops a trailing partial sample: 10 bytes give 2 floats.
    std::vector<float> samples(bytes.size() / 4);
    // The bytes are copied as they stand, so f32le files come out right on a little-endian host.
    // The check keeps memcpy away from the null pointers an empty vector may hold.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

struct FinishingRenderOptions {
    // Forces every repair stage and all four corrective cuts on, whatever the source, so that every
    // statement of the graphs runs.
    bool forceEveryStage = false;
};

struct FinishingRender {
    SourceInspection inspection;
    // Holds the forced values when forceEveryStage is set, so it can differ from what the
    // inspection alone would give.
    SourceStageDecision decision;
    SourceAnalysis analysis;
    GuardedPreset guarded;
    CorrectivePlan plan;
    // Text of the body run, loudness meter included; the final gain and limiter graph is not in
    // it.
    std::string bodyGraph;
    std::filesystem::path master;  // interleaved stereo f32le at the render rate
    double inputGainDb = 0;
    // Measured after the FIR delay is trimmed and before the final gain.
    double bodyIntegratedLufs = 0;
};

inline double integratedLufsOfRun(const std::string& text) {
    return parseIntegratedLufs(text);
}

// Renders one master of `source` (a stereo float WAV of sourceFrames frames at renderRate) into `work`.
inline FinishingRender renderFinishingChain(const std::filesystem::path& ffmpeg,
                                            const std::filesystem::path& source,
                                            const std::filesystem::path& work, int renderRate,
                                            int64_t sourceFrames, const MasteringOptions& options,
                                            const PremiumFinishingPack& pack,
                                            FinishingRenderOptions how = {}) {
    FinishingRender r;
    std::filesystem::create_directories(work);
    const std::string src = source.string();

    // Inspection at 24 kHz.
    auto inspectPcm = work / "inspect.f32";
    runFFmpeg(ffmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", src, "-filter_complex",
                       labelledFilterChain("0:a", "inspect",
                                           {aresampleFilter(24000, 24), std::string(kStereoFloatFormat)}),
                       "-map", "[inspect]", "-f", "f32le", inspectPcm.string()});
    // substr(1) turns ".wav" into "wav". The source path must have an extension, since substr(1)
    // on an empty string throws std::out_of_range.
    r.inspection =
        inspectSourceQuality(readBytes(inspectPcm), source.extension().string().substr(1), pack, src);
    r.decision = sourceStageDecision(r.inspection, pack);
    if (how.forceEveryStage) {
        // The smashed flag keeps its inspected value, while clipped also reaches the guardrails
        // below.
        r.decision.declip = r.decision.wideLowEnd = r.decision.clipped = true;
        r.decision.preTrimDb = -3;
    }
    // The same repair text opens both the analysis and the body graph, so the measurements
    // describe the signal the base chain really receives.
    std::string repair = buildSourceStageRepairGraph(r.decision.declip, r.decision.wideLowEnd, renderRate,
                                                     "work", r.decision.preTrimDb, pack);

    // Analysis pass (the PCM branch into a file instead of a pipe).
    auto analysisPcm = work / "analysis.f32";
    // No "-loglevel error" here: the loudness meter reports on standard error at the default
    // level, and that text is parsed next.
    auto analysisRun =
        runFFmpeg(ffmpeg, {"-hide_banner", "-nostats", "-nostdin", "-y", "-i", src, "-filter_complex",
                           sourceAnalysisGraph(repair, "work"), "-map", "[analysis]", "-f", "f32le",
                           analysisPcm.string(), "-map", "[lufs]", "-f", "null", "/dev/null"});
    r.analysis = sourceAnalysisFromOutput(readBytes(analysisPcm), analysisRun.standardError, src);

    double requestedTP = normalizedTruePeak(options.truePeakDbTP);
    // Adaptation comes first so that the guardrails act on the adapted values; the corrective plan
    // then starts from the guarded preset.
    FinishingPreset adapted = adaptFinishingPreset(workingFinishingPreset(pack), r.analysis, pack);
    r.guarded = applySourceGuardrails(adapted, r.inspection.isLossy, r.decision.clipped, r.decision.smashed,
                                      requestedTP, pack);
    r.plan = makeCorrectivePlan(r.guarded.preset, r.analysis, pack);
    // A target of -20 LUFS and a source at -26 give +6 dB; a source at -70 would ask for 50 and
    // gets 40.
    r.inputGainDb = std::clamp(pack.targetInputLufs - r.analysis.integratedLufs, -40.0, 40.0);
    // The analysis ran before this gain, but the cuts sit after it in the body graph, so the plan
    // has to carry the shift in level.
    r.plan.bandLevelOffsetDb = r.inputGainDb;
    if (how.forceEveryStage) {
        // A deeper cut already planned survives: 3.1 dB stays, 0 becomes 2.
        r.plan.mudCutDb = std::max(r.plan.mudCutDb, 2.0);
        r.plan.harshCutDb = std::max(r.plan.harshCutDb, 2.0);
        r.plan.deessCutDb = std::max(r.plan.deessCutDb, 2.0);
        r.plan.resonanceCutDb = std::max(r.plan.resonanceCutDb, 2.0);
    }

    auto irs = writeAmbienceImpulseResponses(work, renderRate, options.ambienceStyle, options.ambienceDepth);
    std::optional<AmbienceIRInputLabels> labels;
    // Without impulse responses the labels stay empty and no extra inputs are added to the body
    // run.
    if (irs) labels = irs->labels;
    auto optionsChain = buildMasteringOptionsChain(options, pack, labels);

    // Counted in samples. The equalizer and the trim after the polished chain must use the same
    // number, or the master shifts against the source.
    int pad = static_cast<int>(renderRate <= 48000 ? pack.fir.lowRatePad : pack.fir.highRatePad);
    std::vector<std::string> base = {"volume=" + graphNumber(r.inputGainDb, 6) + "dB"};
    // Each pass adds another filter in series and steepens the slope; zero passes leave the
    // highpass out.
    for (int64_t i = 0; i < pack.sourceStage.highpassPasses; ++i)
        base.push_back("highpass=f=" + graphNumber(pack.sourceStage.highpassHz, 1));
    base.push_back(firequalizerFilter(renderRate, pad, pack));

    // The options chain reads "polished_pre_options" and ends on "polished", so the trim finds its
    // input under one label either way.
    std::string polishedLabel = optionsChain ? "polished_pre_options" : "polished";
    std::string graph = joinGraphStatements(
        {repair, labelledFilterChain("work", "base", base),
         buildPolishedPreLimiterChain(r.guarded.preset, renderRate, r.plan, "base", polishedLabel, pack)});
    if (optionsChain) graph += ";" + *optionsChain;
    // The FIR delay is trimmed here as the final pass trims it, so the master lines up with the source.
    graph += ";[polished]atrim=start_sample=" + std::to_string(pad) +
             ":end_sample=" + std::to_string(pad + sourceFrames) +
             ",asetpts=PTS-STARTPTS,asplit=2[cache_in][lufs_in]";
    // One branch becomes the stored samples, the other only feeds the meter. framelog=verbose
    // keeps its per-frame lines below the default log level, leaving the summary to parse.
    graph +=
        ";[cache_in]" + std::string(kStereoFloatFormat) + "[cache];[lufs_in]ebur128=framelog=verbose[lufs]";
    r.bodyGraph = graph;

    std::vector<std::string> args = {"-hide_banner", "-nostats", "-nostdin", "-y", "-i", src};
    if (irs)
        for (const auto& input : irs->inputs) {
            // ffmpeg applies options to the input that follows them, so these go before "-i". The
            // source stays input 0 and the impulse responses follow in list order, which the
            // graph's input labels rely on.
            args.insert(args.end(), input.inputOptions.begin(), input.inputOptions.end());
            args.push_back("-i");
            args.push_back(input.url.string());
        }
    auto body = work / "body.f32";
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[cache]", "-f", "f32le", body.string(),
                             "-map", "[lufs]", "-f", "null", "/dev/null"});
    auto bodyRun = runFFmpeg(ffmpeg, args);
    // The final gain is the distance from here to the requested loudness: a body at -14.5 LUFS
    // with a target of -10 gets +4.5 dB.
    r.bodyIntegratedLufs = parseIntegratedLufs(bodyRun.standardError);

    // Final: the gain to the target and the oversampled limiter at the ceiling (with the 0.06 dB margin).
    double gainDb = std::clamp(options.loudness - r.bodyIntegratedLufs, -40.0, 40.0);
    // A ceiling above 0 dB is held at 0 before the margin. For example, -1.5 becomes -1.56 dB, a
    // linear limit of about 0.836.
    double ceilingDb = std::min(r.guarded.effectiveTruePeakDbtp, 0.0) - 0.06;
    const auto& p = r.guarded.preset;
    // The limiter works between the two resamplers so that it sees peaks lying between the
    // original samples. Attack is half the preset's, held to 1-3 ms; release is 8 ms shorter, held
    // to 40-110 ms, so 60 becomes 52 and 130 becomes 110.
    std::string finalGraph = labelledFilterChain(
        "0:a", "delivery",
        {"volume=" + graphNumber(gainDb, 4) + "dB",
         aresampleFilter(limiterOversamplingRate(renderRate), kLimiterResamplerPrecision),
         limiterFilter(false, std::pow(10.0, ceilingDb / 20.0),
                       std::max(1.0, std::min(0.5 * p.limiterAttackMs, 3.0)),
                       std::max(40.0, std::min(p.limiterReleaseMs - 8, 110.0))),
         aresampleFilter(renderRate, kLimiterResamplerPrecision), std::string(kStereoFloatFormat)});
    r.master = work / "master.f32";
    // The body file has no header, so format, rate and channel count must be given before its
    // "-i".
    runFFmpeg(ffmpeg, {"-hide_banner", "-nostats", "-nostdin", "-y", "-f", "f32le", "-ar",
                       std::to_string(renderRate), "-ac", "2", "-i", body.string(), "-filter_complex",
                       finalGraph, "-map", "[delivery]", "-f", "f32le", r.master.string()});
    return r;
}

// Every control away from its default (and from every pack baseline).
inline MasteringOptions everyControlMoved(DynamicsStyle version, MasteringAmbienceStyle style,
                                          double strength) {
    MasteringOptions o;
    // Loudness and true peak are read by the render itself, for the final gain and the guardrails
    // that set the ceiling.
    o.loudness = -10;
    o.truePeakDbTP = -1.5;
    o.bassWeight = 1.5;
    o.lowMidCleanup = 0.9;
    o.air = 0.8;
    o.presence = 0.7;
    o.stereoWidth = 35;
    o.harshnessControl = 1.1;
    o.vocalFocus = 2.5;
    o.masteringStrength = strength;
    o.toneTilt = 0.8;
    o.warmth = 1.2;
    o.bassTightness = 0.9;
    // Depth and style also go into writing the impulse responses, not just into the options chain.
    o.ambienceDepth = 55;
    o.ambience = MasteringAmbienceAmount::medium;
    o.ambienceStyle = style;
    // This doesn't load a pack; the caller passes one to the render separately and should pick the
    // same version.
    o.dynamics = version;
    return o;
}

}  // namespace zantoro::test
