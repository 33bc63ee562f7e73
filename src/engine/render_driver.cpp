#include "engine/render_driver.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <optional>
#include <span>

#include "audio/ffmpeg_tools.h"
#include "engine/adaptive_peak_clipper.h"
#include "engine/analysis/material_adaptation.h"
#include "engine/analysis/source_analysis.h"
#include "engine/analysis/source_inspection.h"
#include "engine/capability_cache.h"
#include "engine/delivery_encoders.h"
#include "engine/final_pass.h"
#include "engine/graph/ambience_impulse_response_files.h"
#include "engine/graph/engine_errors.h"
#include "engine/graph/filter_graph_text.h"
#include "engine/graph/finishing_preset.h"
#include "engine/graph/firequalizer_filter.h"
#include "engine/graph/mastering_options_chain.h"
#include "engine/graph/polished_chain.h"
#include "engine/graph/source_repair_graph.h"
#include "engine/headroom_check.h"
#include "engine/job_directory.h"
#include "engine/loudness_report.h"
#include "engine/master_meter.h"
#include "engine/render_commands.h"
#include "engine/source_metadata.h"
#include "engine/tool_run.h"
#include "localization/app_support_directory.h"
#include "model/premium_finishing_pack.h"
#include "model/true_peak.h"
#include "platform/atomic_file.h"

namespace zantoro {
namespace {

constexpr double kMaximumSourceSeconds = 3600;
constexpr double kLowestMasterableLufs = -70;
constexpr int kMaximumVerifyPasses = 2;
// The meter integrates 400 ms blocks: a source shorter than this is measured looped to about
// kLoopedMeasureSeconds, the loudness of the same sound played on.
constexpr double kShortSourceSeconds = 1.0;
constexpr double kLoopedMeasureSeconds = 3.0;
// The engine stops correcting within this of the target (its meter reads three decimals; other meters can
// differ by a few hundredths).
constexpr double kLoudnessToleranceLu = 0.18;
// ...and keeps the true peak this far under the ceiling for the same reason.
constexpr double kTruePeakGuardDb = 0.02;
// A master further than this under its target, with the limiter at work, did not reach it.
constexpr double kTargetMissToleranceLu = 0.2;

// CPU time of this process and its finished children (user and system), seconds.
double processCpuSeconds() {
    const auto seconds = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self) + seconds(children);
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

void requireMasterableLoudness(double lufs) {
    if (!std::isfinite(lufs) || lufs <= kLowestMasterableLufs) {
        throw masteringEngineError(std::string(kSilentSourceErrorMessage), kSilentSourceErrorCode);
    }
}

double clampGain(double gainDb) {
    if (std::isnan(gainDb)) return 0;
    return std::clamp(gainDb, kMinimumEngineGainDb, kMaximumEngineGainDb);
}

int dynamicsIndex(DynamicsStyle style) {
    return static_cast<int>(style);
}

struct BodyMeasurement {
    double integratedLufs = 0;
    double truePeakDbtp = 0;
};

// The taming pass's preset: the clipper's drive, threshold and output pushed into the pre-limit stage.
FinishingPreset tamedPreset(FinishingPreset preset, const AdaptivePeakClipper& clipper) {
    preset.preLimiterClipDriveDb = std::max(preset.preLimiterClipDriveDb, clipper.driveDb);
    preset.preLimiterClipThreshold = std::min(preset.preLimiterClipThreshold, clipper.threshold);
    preset.preLimiterClipOutput = std::min(preset.preLimiterClipOutput, clipper.outputGain);
    preset.preLimitExclusionHz = std::max(preset.preLimitExclusionHz, 115.0);
    preset.preLimitDetectorHighpassHz = std::max(preset.preLimitDetectorHighpassHz, 170.0);
    return preset;
}

// asoftclip with oversampling delays its path by one frame. The pre-limit clipper sits in series on the body
// of the mix (everything above the exclusion split), so with it the master comes one frame later.
int chainLatencyFrames(const FinishingPreset& preset) {
    return (preset.preLimitExclusionHz > 0 && preset.preLimiterClipDriveDb > 0) ? 1 : 0;
}

// Samples at |x| >= 0.999 of `level`.
int64_t fullScaleSamples(const PcmBuffer& buffer, double level) {
    int64_t count = 0;
    const float at = static_cast<float>(0.999 * level);
    for (uint32_t c = 0; c < buffer.channelCount(); ++c)
        for (uint32_t i = 0; i < buffer.frameLength(); ++i) count += std::abs(buffer.sample(c, i)) >= at;
    return count;
}

// Samples within 0.1 % of `level` (a clip plateau left in place).
int64_t plateauSamples(const PcmBuffer& buffer, double level) {
    int64_t count = 0;
    for (uint32_t c = 0; c < buffer.channelCount(); ++c)
        for (uint32_t i = 0; i < buffer.frameLength(); ++i)
            count += std::abs(std::abs(buffer.sample(c, i)) - level) <= 0.001 * level;
    return count;
}

std::span<const uint8_t> bytesOf(const std::string& data) {
    return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

}  // namespace

double engineLoudnessTarget(double requestedLufs) {
    if (std::isnan(requestedLufs)) return MasteringOptions::defaultOptions().loudness;
    return std::clamp(requestedLufs, -70.0, -5.0);
}

Float32AudioClipPtr renderMaster(const Float32AudioClipPtr& source, const MasteringOptions& options,
                                 const PremiumFinishingPack& pack, const MasteringProgressCallback& progress,
                                 const RenderHooks& hooks) {
    RenderDiagnostics scratch;
    RenderDiagnostics& diag = hooks.diagnostics ? *hooks.diagnostics : scratch;
    auto stageStart = std::chrono::steady_clock::now();
    double stageCpuStart = processCpuSeconds();
    std::string stageText;
    const auto closeStage = [&] {
        const auto now = std::chrono::steady_clock::now();
        const double cpu = processCpuSeconds();
        if (!stageText.empty()) {
            diag.stageSeconds.emplace_back(stageText,
                                           std::chrono::duration<double>(now - stageStart).count());
            diag.stageCpuSeconds.emplace_back(stageText, cpu - stageCpuStart);
        }
        stageStart = now;
        stageCpuStart = cpu;
    };
    const auto report = [&](int stage, const char* text, double fraction) {
        closeStage();
        stageText = text;
        if (progress) progress(stage, text, fraction);
    };
    // A running pass's fraction (from the runner's reading thread): no new stage.
    const auto reportRun = [&](int stage, const char* text, double fraction) {
        if (progress) progress(stage, text, fraction);
    };

    report(1, "Validating protected mastering pack", 0.08);
    pack.validate();

    report(1, "Locating bundled audio engine", 0.11);
    const std::filesystem::path ffmpeg = hooks.locateFFmpeg ? hooks.locateFFmpeg() : locateBundledFFmpeg();
    const std::filesystem::path ffprobe = ffmpeg.parent_path() / "ffprobe";
    if (!isExecutableFile(ffprobe)) {
        throw masteringEngineError(std::string(engine_error_message::ffprobeMissing), 142);
    }

    // From here every exit removes the work folder, also when creating "output" fails.
    JobDirectory work = JobDirectory::create(appSupportDirectory("EngineRenders"));
    diag.workDirectory = work.path();
    const std::filesystem::path outputFolder = work.makeSubdirectory("output");
    const std::filesystem::path sourcePath = work.path() / "source.float32.wav";
    const std::filesystem::path polishedPath = outputFolder / ".source.master.320k.polished.wav";

    report(1, "Preparing Float32 source", 0.14);
    {
        const WavImage image = source->canonicalFloat32WavData();
        writeFileAtomically(sourcePath,
                            std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
    }

    report(1, "Checking local audio engine", 0.18);
    const ToolchainCapabilities capabilities =
        FFmpegCapabilityCache::shared().ensureToolchainCapabilities(ffmpeg);

    report(2, "Reading source metadata", 0.22);
    const SourceMetadata metadata = probeSourceMetadata(ffprobe, sourcePath);
    if (!(metadata.durationSeconds <= kMaximumSourceSeconds)) {
        throw masteringEngineError(std::string(engine_error_message::sourceTooLong), 143);
    }

    const int sourceRate = metadata.sampleRate;
    const int renderRate = normalizedRenderSampleRate(sourceRate);
    const int outputRate = (sourceRate == 176400 || sourceRate == 192000) ? sourceRate : renderRate;
    const int firPad = validateFIRSampleRate(renderRate, static_cast<int>(pack.fir.lowRatePad),
                                             static_cast<int>(pack.fir.highRatePad));
    diag.sourceRate = sourceRate;
    diag.renderRate = renderRate;
    diag.outputRate = outputRate;
    diag.firPad = firPad;

    const int64_t sourceFrames = source->pcmBuffer().frameLength();
    const double clipRate =
        source->pcmBuffer().sampleRate() > 0 ? source->pcmBuffer().sampleRate() : sourceRate;
    const int64_t renderFrames = framesAtRate(sourceFrames, clipRate, renderRate);
    const double sourceSeconds = clipRate > 0 ? static_cast<double>(sourceFrames) / clipRate : 0.0;
    const int measureLoops = sourceSeconds > 0 && sourceSeconds < kShortSourceSeconds
                                 ? static_cast<int>(std::ceil(kLoopedMeasureSeconds / sourceSeconds)) - 1
                                 : 0;

    report(2, "Inspecting source quality", 0.26);
    SourceInspection inspection;
    {
        const CapturedRun run = runFFmpegCapturingOutput(ffmpeg, inspectionArguments(sourcePath));
        inspection = inspectSourceQuality(bytesOf(run.standardOutput), source->fileExtension(), pack,
                                          sourcePath.string());
    }
    const SourceStageDecision decision = sourceStageDecision(inspection, pack);
    // Every later graph starts with the repair stage. The declipper is by far its slowest filter and would
    // run again in the analysis, every headroom candidate and the body passes: a declipped source is repaired
    // once into the work folder and the later graphs read that file.
    std::filesystem::path processedSource = sourcePath;
    std::string repairGraph = buildSourceStageRepairGraph(decision.declip, decision.wideLowEnd, renderRate,
                                                          "work", decision.preTrimDb, pack);
    if (decision.declip) {
        // The declipper treats the channels independently and dominates the repair: one run per channel,
        // side by side, then a short run joins them and finishes the repair.
        const std::filesystem::path repaired = work.path() / "source.repaired.float32.wav";
        const std::filesystem::path left = work.path() / "source.declipped.left.wav";
        const std::filesystem::path right = work.path() / "source.declipped.right.wav";
        auto rightRun = std::async(std::launch::async, [&] {
            runTool(ffmpeg, channelDeclipArguments(
                                sourcePath, buildChannelDeclipGraph(1, decision.preTrimDb, pack), right));
        });
        try {
            runToolWithProgress(ffmpeg,
                                channelDeclipArguments(
                                    sourcePath, buildChannelDeclipGraph(0, decision.preTrimDb, pack), left),
                                metadata.durationSeconds, [&](double p) {
                                    reportRun(2, "Inspecting source quality", 0.26 + 0.04 * p);
                                });
        } catch (...) {
            rightRun.wait();
            throw;
        }
        rightRun.get();
        runTool(ffmpeg, joinedRepairArguments(
                            left, right,
                            buildJoinedRepairGraph(decision.wideLowEnd, renderRate, "work", pack), repaired));
        processedSource = repaired;
        repairGraph = repairedSourceHead();
        diag.declipped = true;
        if (hooks.countRepairedClipping) {
            // Before: samples at the source's clip level (its peak, full scale for a clipped master). After:
            // samples of the declipped channels still stuck on that (trimmed) level.
            double peak = 0;
            const PcmBuffer& pcm = source->pcmBuffer();
            for (uint32_t c = 0; c < pcm.channelCount(); ++c)
                for (uint32_t i = 0; i < pcm.frameLength(); ++i)
                    peak = std::max(peak, static_cast<double>(std::abs(pcm.sample(c, i))));
            diag.clippedSamplesBefore = fullScaleSamples(pcm, peak);
            const double level = peak * std::pow(10.0, std::min(decision.preTrimDb, 0.0) / 20);
            diag.clippedSamplesAfter =
                plateauSamples(Float32AudioClip::loadFloat32Wav(left, "wav", false)->pcmBuffer(), level) +
                plateauSamples(Float32AudioClip::loadFloat32Wav(right, "wav", false)->pcmBuffer(), level);
        }
    }

    report(2, "Analyzing source stage", 0.31);
    // The base chain is linear, so its peak at unit input gain answers the headroom check for any gain:
    // measured on the second core while the analysis runs.
    const std::string firFilter = firequalizerFilter(renderRate, firPad, pack);
    HeadroomInputs headroomInputs;
    headroomInputs.ffmpeg = ffmpeg;
    headroomInputs.source = processedSource;
    headroomInputs.repairGraph = repairGraph;
    headroomInputs.firFilter = firFilter;
    headroomInputs.inputGainDb = 0;
    headroomInputs.highpassHz = pack.sourceStage.highpassHz;
    headroomInputs.highpassPasses = static_cast<int>(pack.sourceStage.highpassPasses);
    headroomInputs.startingHeadroomDb = 0;
    headroomInputs.maxAutoHeadroomDb = pack.sourceStage.maxAutoHeadroomDb;
    std::future<double> unitGainPeak = std::async(std::launch::async, [&headroomInputs] {
        return runPeakMeasurement(headroomInputs.ffmpeg, headroomInputs.source,
                                  headroomCandidateGraph(headroomInputs, 0), "base");
    });
    SourceAnalysis analysis;
    {
        const CapturedRun run = runFFmpegCapturingOutput(
            ffmpeg,
            sourceAnalysisArguments(processedSource.string(),
                                    sourceAnalysisGraph(repairGraph, "work", measureLoops, renderFrames)));
        analysis =
            sourceAnalysisFromOutput(bytesOf(run.standardOutput), run.standardError, sourcePath.string());
    }
    // A silent or near-silent source has no loudness to bring anywhere: fail instead of amplifying noise.
    requireMasterableLoudness(analysis.integratedLufs);

    report(2, "Building material-adaptive chain", 0.38);
    const double requestedTP = normalizedTruePeak(options.truePeakDbTP);
    const bool explicitTP = std::abs(1 + requestedTP) > 0.0001;
    const FinishingPreset adapted = adaptFinishingPreset(workingFinishingPreset(pack), analysis, pack);
    const GuardedPreset guarded = applySourceGuardrails(adapted, inspection.isLossy, decision.clipped,
                                                        decision.smashed, requestedTP, pack);
    const double effectiveTP = guarded.effectiveTruePeakDbtp;
    // This build's limiter cannot detect true peaks, so the 0.06 dB margin applies to every ceiling
    // (-1.0 dBTP included) and the final pass verifies its own output.
    const double renderTP = std::isfinite(effectiveTP) ? std::min(effectiveTP, 0.0) - 0.06 : -1.06;
    CorrectivePlan plan = makeCorrectivePlan(guarded.preset, analysis, pack);
    const std::optional<AmbienceIRRenderInputs> ambience =
        writeAmbienceImpulseResponses(work.path(), renderRate, options.ambienceStyle, options.ambienceDepth);
    const double targetLufs = engineLoudnessTarget(options.loudness);
    const double inputGainDb = clampGain(pack.targetInputLufs - analysis.integratedLufs);
    const std::optional<std::string> optionsChain = buildMasteringOptionsChain(
        options, pack, ambience ? std::optional<AmbienceIRInputLabels>(ambience->labels) : std::nullopt);
    diag.inputGainDb = inputGainDb;
    diag.renderTruePeakDbtp = renderTP;
    diag.ceilingDbtp = effectiveTP;
    diag.targetLufs = targetLufs;

    report(3, "Checking mastering headroom", 0.47);
    headroomInputs.inputGainDb = inputGainDb;
    const double peakAtInputGain = unitGainPeak.get() + inputGainDb;
    const double headroomDb =
        searchHeadroom(0, headroomInputs.maxAutoHeadroomDb, [&](double h) { return peakAtInputGain - h; });
    diag.headroomDb = headroomDb;
    plan.bandLevelOffsetDb = inputGainDb - headroomDb;

    const std::string baseChain =
        labelledFilterChain("work", "base",
                            baseChainFilters(inputGainDb, headroomInputs.highpassHz,
                                             headroomInputs.highpassPasses, firFilter, headroomDb));
    const MasteringOptions& defaults = MasteringOptions::defaultOptions();
    // The adaptive clipper can only engage for a target well above the default on an undamaged source. Then
    // the body also keeps the chain's output before the pre-limit protection, and a taming pass (which
    // changes only that protection) starts from there instead of rendering the whole chain again.
    const bool tamingPossible = !decision.clipped && !decision.smashed &&
                                targetLufs - engineLoudnessTarget(defaults.loudness) >= 1.15;
    const std::filesystem::path prelimitPath = outputFolder / ".source.master.320k.prelimit.wav";
    // From the pre-limit signal at `input` to "[polished]": protection, limiter and the options chain.
    const auto polishedTail = [&](const FinishingPreset& preset, std::string_view input) {
        std::string chain =
            buildPolishedTail(preset, renderRate, input, optionsChain ? "polished_pre_options" : "polished");
        if (optionsChain) chain += ";" + *optionsChain;
        return chain;
    };
    const std::vector<FFmpegAdditionalInput> irInputs =
        ambience ? ambience->inputs : std::vector<FFmpegAdditionalInput>{};
    const auto runBody = [&](const std::string& graph, std::vector<std::string> args,
                             const FinishingPreset& preset, const char* text, double base, double span) {
        diag.bodyGraphs.push_back(graph);
        runToolWithProgress(ffmpeg, args, metadata.durationSeconds,
                            [&](double p) { reportRun(3, text, base + span * p); });
        // Measured over what the final pass keeps: the FIR delay dropped, the source's length.
        const Ebur128Summary measured =
            measureLoudness(Float32AudioClip::loadFloat32Wav(polishedPath, "wav", false)->pcmBuffer(),
                            firPad + chainLatencyFrames(preset), renderFrames, measureLoops);
        requireMasterableLoudness(measured.integratedLufs);
        if (!std::isfinite(measured.truePeakDbtp)) {
            throw masteringEngineError(std::string(kSilentSourceErrorMessage), kSilentSourceErrorCode);
        }
        return BodyMeasurement{measured.integratedLufs, measured.truePeakDbtp};
    };
    const auto renderBody = [&](const FinishingPreset& preset) {
        std::string polished = buildPolishedHead(preset, plan, "base", "msprelimit", pack);
        if (tamingPossible) {
            polished = buildPolishedHead(preset, plan, "base", "msprelimit_all", pack) +
                       ";[msprelimit_all]asplit=2[msprelimit][prelimit_in];[prelimit_in]" +
                       std::string(kStereoFloatFormat) + "[prelimit]";
        }
        const std::string graph =
            bodyPassGraph(repairGraph, baseChain, polished + ";" + polishedTail(preset, "msprelimit"));
        std::vector<std::string> args = bodyPassArguments(processedSource, irInputs, graph, polishedPath);
        if (tamingPossible)
            args.insert(args.end(), {"-map", "[prelimit]", "-c:a", "pcm_f32le", prelimitPath.string()});
        return runBody(graph, args, preset, "Rendering mastered body", 0.58, 0.24);
    };
    const auto renderTamed = [&](const FinishingPreset& preset) {
        const std::string graph = joinGraphStatements(
            {"[0:a]" + std::string(kStereoFloatFormat) + "[msprelimit]", polishedTail(preset, "msprelimit"),
             "[polished]" + std::string(kStereoFloatFormat) + "[cache]"});
        return runBody(graph, bodyPassArguments(prelimitPath, irInputs, graph, polishedPath), preset,
                       "Taming transient peaks", 0.82, 0.05);
    };

    report(3, "Rendering mastered body", 0.58);
    BodyMeasurement body = renderBody(guarded.preset);
    double gainDb = clampGain(targetLufs - body.integratedLufs);
    double projectedTP = body.truePeakDbtp + gainDb;

    AdaptivePeakClipperInputs clipperInputs;
    clipperInputs.loudness = targetLufs;
    clipperInputs.masteringStrength = options.masteringStrength;
    clipperInputs.dynamicsIndex = dynamicsIndex(options.dynamics);
    clipperInputs.defaultLoudness = defaults.loudness;
    clipperInputs.defaultStrength = defaults.masteringStrength;
    clipperInputs.defaultDynamicsIndex = dynamicsIndex(defaults.dynamics);
    clipperInputs.overshootDb = projectedTP - renderTP;
    clipperInputs.crestDb = std::max(inspection.crestFactorDb, analysis.crestFactorDb);
    clipperInputs.isLossy = inspection.isLossy;
    clipperInputs.clipped = decision.clipped;
    clipperInputs.smashed = decision.smashed;
    const AdaptivePeakClipper clipper =
        tamingPossible ? decideAdaptivePeakClipper(clipperInputs) : AdaptivePeakClipper{};
    FinishingPreset renderedPreset = guarded.preset;
    if (clipper.isActive()) {
        diag.tamingPass = true;
        renderedPreset = tamedPreset(guarded.preset, clipper);
        report(3, "Taming transient peaks", 0.82);
        body = renderTamed(renderedPreset);
        gainDb = clampGain(targetLufs - body.integratedLufs);
        projectedTP = body.truePeakDbtp + gainDb;
    }
    diag.bodyIntegratedLufs = body.integratedLufs;
    diag.bodyTruePeakDbtp = body.truePeakDbtp;

    report(4, "Preparing final Float32 master", clipper.isActive() ? 0.87 : 0.83);
    FinalPassLayout layout;
    layout.renderRate = renderRate;
    layout.outputRate = outputRate;
    layout.trimStartFrames = firPad + chainLatencyFrames(renderedPreset);
    layout.renderFrames = renderFrames;
    layout.outputFrames = framesAtRate(sourceFrames, clipRate, outputRate);
    layout.attackMs = std::max(1.0, std::min(0.5 * guarded.preset.limiterAttackMs, 3.0));
    layout.releaseMs = std::max(40.0, std::min(guarded.preset.limiterReleaseMs - 8, 110.0));
    layout.truePeakDetection = explicitTP && capabilities.alimiterTruePeak;

    FinalPassSettings settings;
    settings.gainDb = gainDb;
    settings.limiterOn = projectedTP > renderTP + 0.000001;
    // Driving the oversampled limiter harder brings back larger peaks between samples on the return to the
    // render rate: a twentieth of the drive comes off the limit.
    settings.limitDb = settings.limiterOn ? renderTP - 0.05 * (projectedTP - renderTP) : renderTP;

    VerifyTargets targets;
    targets.targetLufs = targetLufs;
    targets.ceilingDbtp = effectiveTP;
    targets.minimumGainDb = kMinimumEngineGainDb;
    targets.maximumGainDb = kMaximumEngineGainDb;
    targets.loudnessToleranceLu = kLoudnessToleranceLu;
    targets.truePeakGuardDb = kTruePeakGuardDb;
    targets.bodyLufs = body.integratedLufs;
    targets.bodyTruePeakDbtp = body.truePeakDbtp;

    report(4, "Writing mastered Float32 WAV", 0.88);
    std::vector<Ebur128Summary> attempts;
    std::vector<std::filesystem::path> attemptFiles;
    std::vector<FinalPassSettings> attemptSettings;
    const auto runAttempt = [&](const FinalPassSettings& attempt, size_t index, bool reportsProgress) {
        const std::filesystem::path masterPath =
            index == 0 ? outputFolder / "source.master.320k.float32.wav"
                       : outputFolder / ("source.master.320k.float32." + std::to_string(index) + ".wav");
        const std::string graph = finalPassGraph(layout, attempt);
        const ToolOutput output =
            runToolWithProgress(ffmpeg,
                                finalPassArguments(polishedPath, graph, masterPath,
                                                   needsSecondTruePeakOpinion(layout.outputRate)),
                                metadata.durationSeconds, [&, reportsProgress](double p) {
                                    // Only the first run moves the fraction, so that it never falls.
                                    if (reportsProgress)
                                        reportRun(4, "Writing mastered Float32 WAV", 0.88 + 0.08 * p);
                                });
        const Float32AudioClipPtr written = Float32AudioClip::loadFloat32Wav(masterPath, "wav", false);
        Ebur128Summary reading = measureLoudness(written->pcmBuffer(), 0, layout.outputFrames, measureLoops);
        // The higher of the two meters' true peaks.
        const Ebur128Summary ffmpegReading =
            parseEbur128Summary(output.standardError + "\n" + output.standardOutput);
        if (worstCaseTruePeak(ffmpegReading) > worstCaseTruePeak(reading)) {
            reading.truePeakDbtp = ffmpegReading.truePeakDbtp;
            reading.truePeakUncertaintyDb = ffmpegReading.truePeakUncertaintyDb;
        }
        return std::make_pair(graph, reading);
    };
    const auto keepAttempt = [&](const FinalPassSettings& attempt,
                                 std::pair<std::string, Ebur128Summary> run) {
        const size_t index = attempts.size();
        diag.finalGraphs.push_back(std::move(run.first));
        attempts.push_back(run.second);
        diag.finalAttempts.push_back(run.second);
        attemptFiles.push_back(
            index == 0 ? outputFolder / "source.master.320k.float32.wav"
                       : outputFolder / ("source.master.320k.float32." + std::to_string(index) + ".wav"));
        attemptSettings.push_back(attempt);
    };

    // With the limiter at work, the loudness one more dB of gain buys is only known by trying: a second
    // attempt, louder by a guess at the limiter's appetite, runs beside the first (the machine has a second
    // core), and the two give the slope for the correction.
    std::optional<FinalPassSettings> next = settings;
    if (settings.limiterOn) {
        FinalPassSettings probe = settings;
        probe.gainDb = std::min(settings.gainDb + 0.5 + 0.15 * std::max(0.0, projectedTP - renderTP),
                                kMaximumEngineGainDb);
        probe.limitDb = settings.limitDb - 0.05 * (probe.gainDb - settings.gainDb);
        auto probeRun = std::async(std::launch::async, [&] { return runAttempt(probe, 1, false); });
        std::pair<std::string, Ebur128Summary> first;
        try {
            first = runAttempt(settings, 0, true);
        } catch (...) {
            probeRun.wait();
            throw;
        }
        keepAttempt(settings, std::move(first));
        keepAttempt(probe, probeRun.get());
        diag.finalRounds = 1;
        if (meetsTargets(attempts[0], targets) || meetsTargets(attempts[1], targets)) {
            next.reset();
        } else {
            // Correct from the attempt nearer the target, with the other as the slope's second point.
            const size_t near = std::abs(attempts[1].integratedLufs - targetLufs) <
                                        std::abs(attempts[0].integratedLufs - targetLufs)
                                    ? 1
                                    : 0;
            next = correctedFinalPass(attemptSettings[near], attempts[near], targets,
                                      &attemptSettings[1 - near], &attempts[1 - near]);
        }
    }
    while (next && static_cast<int>(attempts.size()) <= kMaximumVerifyPasses) {
        const FinalPassSettings attempt = *next;
        keepAttempt(attempt, runAttempt(attempt, attempts.size(), attempts.empty()));
        ++diag.finalRounds;
        const size_t n = attempts.size();
        next = n >= 2 ? correctedFinalPass(attempt, attempts[n - 1], targets, &attemptSettings[n - 2],
                                           &attempts[n - 2])
                      : correctedFinalPass(attempt, attempts[n - 1], targets);
    }
    const size_t kept = bestFinalAttempt(attempts, targets);
    diag.finalPasses = static_cast<int>(attempts.size());
    diag.finalIntegratedLufs = attempts[kept].integratedLufs;
    diag.finalTruePeakDbtp = attempts[kept].truePeakDbtp;
    // Short of the target with the limiter at the ceiling: as loud as the ceiling allows, and said so.
    diag.targetOutOfReach = attemptSettings[kept].limiterOn &&
                            attempts[kept].integratedLufs < targetLufs - kTargetMissToleranceLu &&
                            worstCaseTruePeak(attempts[kept]) <= effectiveTP;

    report(4, "Loading mastered waveform", 0.97);
    Float32AudioClipPtr master = Float32AudioClip::loadFloat32Wav(attemptFiles[kept], "wav", false);
    work.remove();
    closeStage();
    return master;
}

}  // namespace zantoro
