#include "engine/render_driver.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "audio/audio_errors.h"
#include "audio/audio_file_reader.h"
#include "audio/ffmpeg_tools.h"
#include "audio/float32_wav.h"
#include "audio/integrated_loudness.h"
#include "engine/adaptive_peak_clipper.h"
#include "engine/analysis/declipper.h"
#include "engine/analysis/material_adaptation.h"
#include "engine/analysis/source_analysis.h"
#include "engine/analysis/source_inspection.h"
#include "engine/analysis/tonal_balance.h"
#include "engine/capability_cache.h"
#include "engine/delivery_encoders.h"
#include "engine/final_limiter_tone.h"
#include "engine/final_pass.h"
#include "engine/graph/ambience_impulse_response_files.h"
#include "engine/graph/engine_errors.h"
#include "engine/graph/filter_graph_text.h"
#include "engine/graph/finishing_preset.h"
#include "engine/graph/firequalizer_filter.h"
#include "engine/graph/mastering_options_chain.h"
#include "engine/graph/polished_chain.h"
#include "engine/graph/saturation_stage.h"
#include "engine/graph/source_repair_graph.h"
#include "engine/headroom_check.h"
#include "engine/job_directory.h"
#include "engine/limiter_loudness.h"
#include "engine/loudness_report.h"
#include "engine/master_meter.h"
#include "engine/render_commands.h"
#include "engine/source_metadata.h"
#include "engine/tool_pipeline.h"
#include "engine/tool_run.h"
#include "localization/app_support_directory.h"
#include "model/premium_finishing_pack.h"
#include "model/true_peak.h"
#include "platform/atomic_file.h"
#include "platform/error.h"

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

// The chain adds no delay of its own beyond the FIR pad (the clippers oversample through soxr, which keeps
// the timing).
int chainLatencyFrames(const FinishingPreset&) {
    return 0;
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

// A float WAV a tool wrote into the work folder, as samples only: the clip's display figures (waveform,
// loudness) are made for the master the render returns, not for every intermediate file it reads.
using WorkSamples = std::shared_ptr<PcmBuffer>;

// Reads the whole file into `buffer` (planar, of the file's rate and channels, holding all of its frames in
// at most twice their number, as a whole read would size it); false, with nothing read, where it does not
// fit.
bool readIntoBuffer(AudioFileReader& reader, PcmBuffer& buffer) {
    const uint32_t channels = reader.channelCount();
    const std::optional<int64_t> stated = reader.statedExactFrames();
    if (!stated || *stated != reader.lengthFrames() || *stated <= 0 || buffer.isInterleaved() ||
        buffer.channelCount() != channels || buffer.sampleRate() != reader.sampleRate() ||
        static_cast<uint64_t>(*stated) > buffer.frameCapacity() ||
        2 * static_cast<uint64_t>(*stated) < buffer.frameCapacity())
        return false;
    constexpr uint64_t kChunkFrames = 16384;
    std::vector<float> scratch(static_cast<size_t>(kChunkFrames) * channels);
    uint64_t filled = 0;
    while (filled < static_cast<uint64_t>(*stated)) {
        const uint64_t got = reader.readInterleaved(scratch.data(), kChunkFrames);
        if (got == 0) break;
        for (uint32_t c = 0; c < channels; ++c) {
            float* out = buffer.channelData(c) + filled;
            const float* in = scratch.data() + c;
            for (uint64_t f = 0; f < got; ++f) out[f] = in[f * channels];
        }
        filled += got;
    }
    // Nothing of what the buffer held before stays in it.
    for (uint32_t c = 0; c < channels; ++c)
        std::fill(buffer.channelData(c) + filled, buffer.channelData(c) + buffer.frameCapacity(), 0.0f);
    buffer.setFrameLength(static_cast<uint32_t>(filled));
    return true;
}

// `recycled`: a buffer nothing else holds any more, read into where the file fits it. The pages of a fresh
// buffer of a whole song cost more to fault in than the read itself (most of a second for 6 minutes of
// stereo at 48 kHz).
WorkSamples readWorkWav(const std::filesystem::path& path, WorkSamples recycled = {}) {
    auto reader = AudioFileReader::open(path);
    if (reader->lengthFrames() <= 0) throw audio_errors::float32WavNotDecoded();
    if (recycled && recycled.use_count() == 1 && readIntoBuffer(*reader, *recycled)) {
        if (recycled->frameLength() == 0) throw audio_errors::float32WavNotDecoded();
        return recycled;
    }
    recycled.reset();
    std::optional<PcmBuffer> buffer = readRemainingFrames(*reader);
    if (!buffer || buffer->frameLength() == 0) throw audio_errors::float32WavNotDecoded();
    return std::make_shared<PcmBuffer>(std::move(*buffer));
}

std::span<const uint8_t> bytesOf(const std::string& data) {
    return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

// Progress reports in fixed stages, and the wall and CPU time each stage took.
class StageReporter {
public:
    StageReporter(const MasteringProgressCallback& progress, RenderDiagnostics& diag)
        : progress_(progress), diag_(diag) {}
    // Closes the running stage and reports the next one.
    void stage(int stage, const char* text, double fraction) {
        close();
        text_ = text;
        if (progress_) progress_(stage, text, fraction);
    }
    // A running pass's fraction (from the runner's reading thread): no new stage.
    void run(int stage, const char* text, double fraction) const {
        if (progress_) progress_(stage, text, fraction);
    }
    void close() {
        const auto now = std::chrono::steady_clock::now();
        const double cpu = processCpuSeconds();
        if (!text_.empty()) {
            diag_.stageSeconds.emplace_back(text_, std::chrono::duration<double>(now - start_).count());
            diag_.stageCpuSeconds.emplace_back(text_, cpu - cpuStart_);
        }
        text_.clear();
        start_ = now;
        cpuStart_ = cpu;
    }

private:
    const MasteringProgressCallback& progress_;
    RenderDiagnostics& diag_;
    std::string text_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    double cpuStart_ = processCpuSeconds();
};

// What one render knows, filled in stage by stage.
struct RenderJob {
    const Float32AudioClipPtr& source;
    const MasteringOptions& options;
    const PremiumFinishingPack& pack;
    const RenderHooks& hooks;
    RenderDiagnostics& diag;
    StageReporter& stages;

    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
    std::optional<JobDirectory> work;  // removed on every exit
    std::filesystem::path outputFolder, sourcePath, polishedPath, prelimitPath;
    ToolchainCapabilities capabilities;
    SourceMetadata metadata;
    int renderRate = 0, outputRate = 0, firPad = 0;
    int64_t sourceFrames = 0, renderFrames = 0, outputFrames = 0;
    double clipRate = 0;
    int measureLoops = 0;  // extra loops of a short source in every loudness reading

    SourceInspection inspection;
    // The analysis, when the inspection run already read what the analysis pass would (see inspectSource).
    std::optional<SourceAnalysis> analysisFromInspection;
    SourceStageDecision decision;
    std::filesystem::path processedSource;  // the source, or its repaired copy
    std::string repairGraph;                // heads every graph that reads processedSource
    HeadroomInputs headroom;
    std::future<double> unitGainPeak;  // declared after `work`: waited for before the folder goes
    SourceAnalysis analysis;

    bool explicitTP = false;
    GuardedPreset guarded;
    double effectiveTP = 0, renderTP = 0, targetLufs = 0, inputGainDb = 0, headroomDb = 0;
    CorrectivePlan plan;
    std::optional<AmbienceIRRenderInputs> ambience;
    std::optional<std::string> optionsChain;
    std::string baseChain;
    bool tamingPossible = false;
    bool passesInOneRun = false;  // the body and taming passes each as one run (no FIFOs in the work folder)

    FinishingPreset renderedPreset;
    BodyMeasurement body;
    // The polished cache as the body's measurement read it, kept for the final pass's plan so that the
    // file is read once.
    WorkSamples polished;
    // After the plan, the body's buffer (or its shelved copy) for the first final attempt to be read into.
    WorkSamples spare;
    std::mutex spareLock;
    // A pass cut in runs streams its output to the render, which writes the polished cache for the final
    // pass itself, once the body is final (an untamed body that a taming pass replaces is never written).
    bool polishedOnDisk = false;
    std::future<void> polishedWrite;  // declared after `work`: waited for before the folder goes
};

void locateTools(RenderJob& job) {
    job.ffmpeg = job.hooks.locateFFmpeg ? job.hooks.locateFFmpeg() : locateBundledFFmpeg();
    job.ffprobe = job.ffmpeg.parent_path() / "ffprobe";
    if (!isExecutableFile(job.ffprobe)) {
        throw masteringEngineError(std::string(engine_error_message::ffprobeMissing), 142);
    }
    // From here every exit removes the work folder, also when creating "output" fails.
    job.work.emplace(JobDirectory::create(appSupportDirectory("EngineRenders")));
    job.diag.workDirectory = job.work->path();
    job.outputFolder = job.work->makeSubdirectory("output");
    job.sourcePath = job.work->path() / "source.float32.wav";
    job.polishedPath = job.outputFolder / ".source.master.320k.polished.wav";
    job.prelimitPath = job.outputFolder / ".source.master.320k.prelimit.wav";
    // A work folder on a file system without FIFOs (some network shares) renders each pass in one run.
    const std::filesystem::path probe = job.work->path() / "probe.fifo";
    job.passesInOneRun = job.hooks.bodyInOneRun || ::mkfifo(probe.c_str(), 0600) != 0;
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
}

void writeAll(int fd, const void* data, size_t size, const std::filesystem::path& path) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            ::close(fd);
            throw posixError(error, path.string());
        }
        at += written;
        size -= static_cast<size_t>(written);
    }
}

// A float WAV of `pcm` in the work folder for the tools, the canonical image written a slice at a time from
// the samples (the whole image would be built, zero-filled first, for nothing). The work folder goes with
// the render, so the file needs no flush to disk (on a busy disk that flush took seconds): it only has to be
// whole before a run reads it.
void writeWorkWav(const std::filesystem::path& path, const PcmBuffer& pcm) {
    const std::array<uint8_t, 44> header = canonicalFloat32WavHeader(pcm);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw posixError(errno, path.string());
    writeAll(fd, header.data(), header.size(), path);
    const uint32_t channels = pcm.channelCount();
    const size_t frames = pcm.frameLength();
    if (pcm.isInterleaved() || channels == 1) {
        // Interleaved memory, or one planar channel, already is the file's sample order.
        writeAll(fd, pcm.data(), frames * channels * sizeof(float), path);
    } else {
        constexpr size_t kSliceFrames = 65536;
        std::vector<float> slice(kSliceFrames * channels);
        for (size_t start = 0; start < frames; start += kSliceFrames) {
            const size_t n = std::min(kSliceFrames, frames - start);
            for (uint32_t c = 0; c < channels; ++c) {
                const float* in = pcm.channelData(c) + start;
                for (size_t f = 0; f < n; ++f) slice[f * channels + c] = in[f];
            }
            writeAll(fd, slice.data(), n * channels * sizeof(float), path);
        }
    }
    if (::close(fd) != 0) throw posixError(errno, path.string());
}

// The source as a float WAV for the tools, written from the clip's samples.
void writeSource(RenderJob& job) {
    writeWorkWav(job.sourcePath, job.source->pcmBuffer());
}

// What a probe of the written file would read: the rate and length of the image written from the clip.
SourceMetadata writtenSourceMetadata(const PcmBuffer& pcm) {
    SourceMetadata metadata;
    metadata.sampleRate = static_cast<int>(std::lround(pcm.sampleRate()));
    metadata.channelCount = static_cast<int>(pcm.channelCount());
    metadata.durationSeconds = static_cast<double>(pcm.frameLength()) / metadata.sampleRate;
    return metadata;
}

void readSourceMetadata(RenderJob& job) {
    job.metadata = writtenSourceMetadata(job.source->pcmBuffer());
    if (!(job.metadata.durationSeconds <= kMaximumSourceSeconds)) {
        throw masteringEngineError(std::string(engine_error_message::sourceTooLong), 143);
    }
    const int sourceRate = job.metadata.sampleRate;
    job.renderRate = normalizedRenderSampleRate(sourceRate);
    job.outputRate = (sourceRate == 176400 || sourceRate == 192000) ? sourceRate : job.renderRate;
    job.firPad = validateFIRSampleRate(job.renderRate, static_cast<int>(job.pack.fir.lowRatePad),
                                       static_cast<int>(job.pack.fir.highRatePad));
    job.diag.sourceRate = sourceRate;
    job.diag.renderRate = job.renderRate;
    job.diag.outputRate = job.outputRate;
    job.diag.firPad = job.firPad;

    const PcmBuffer& pcm = job.source->pcmBuffer();
    job.sourceFrames = pcm.frameLength();
    job.clipRate = pcm.sampleRate() > 0 ? pcm.sampleRate() : sourceRate;
    job.renderFrames = framesAtRate(job.sourceFrames, job.clipRate, job.renderRate);
    job.outputFrames = framesAtRate(job.sourceFrames, job.clipRate, job.outputRate);
    const double seconds = job.clipRate > 0 ? static_cast<double>(job.sourceFrames) / job.clipRate : 0.0;
    job.measureLoops = seconds > 0 && seconds < kShortSourceSeconds
                           ? static_cast<int>(std::ceil(kLoopedMeasureSeconds / seconds)) - 1
                           : 0;
}

// Before: samples at the source's clip level (its peak, full scale for a clipped master). After: samples of
// the declipped channels still stuck on that (trimmed) level.
void countRepairedClipping(RenderJob& job, const PcmBuffer& restored) {
    double peak = 0;
    const PcmBuffer& pcm = job.source->pcmBuffer();
    for (uint32_t c = 0; c < pcm.channelCount(); ++c)
        for (uint32_t i = 0; i < pcm.frameLength(); ++i)
            peak = std::max(peak, static_cast<double>(std::abs(pcm.sample(c, i))));
    job.diag.clippedSamplesBefore = fullScaleSamples(pcm, peak);
    const double level = peak * std::pow(10.0, std::min(job.decision.preTrimDb, 0.0) / 20);
    job.diag.clippedSamplesAfter = plateauSamples(restored, level);
}

// The declipper treats the channels independently: one thread per channel restores the source's samples
// (trimmed by the decision's pre-trim, so restored peaks have room), and the restored stereo source is
// written once, at its own rate, into the work folder. The later graphs read that file through the plain
// repair graph (the low end's narrowing and the render rate), as they read an undamaged source: no run of
// its own joins or resamples it first.
void repairDeclippedSource(RenderJob& job) {
    const std::filesystem::path repaired = job.work->path() / "source.repaired.float32.wav";
    const PcmBuffer& pcm = job.source->pcmBuffer();
    const float gain = static_cast<float>(std::pow(10.0, std::min(job.decision.preTrimDb, 0.0) / 20));
    const DeclipSettings settings = declipSettingsForRate(pcm.sampleRate());
    const uint32_t frames = pcm.frameLength();
    std::optional<PcmBuffer> restored = PcmBuffer::allocate(pcm.sampleRate(), 2, frames);
    if (!restored) throw std::bad_alloc();
    restored->setFrameLength(frames);
    const auto restore = [&](uint32_t channel) {
        const uint32_t from = std::min(channel, pcm.channelCount() - 1);
        std::vector<float> copy;
        std::span<const float> samples;
        if (pcm.isInterleaved()) {
            copy.resize(frames);
            for (uint32_t i = 0; i < frames; ++i) copy[i] = pcm.sample(from, i);
            samples = copy;
        } else {
            samples = {pcm.channelData(from), frames};
        }
        declipChannelInto(samples, {restored->channelData(channel), frames}, settings, gain);
    };
    auto rightRun = std::async(std::launch::async, [&] { restore(1); });
    try {
        restore(0);
    } catch (...) {
        rightRun.wait();
        throw;
    }
    job.stages.run(2, "Inspecting source quality", 0.28);
    rightRun.get();
    job.stages.run(2, "Inspecting source quality", 0.30);
    writeWorkWav(repaired, *restored);
    job.processedSource = repaired;
    job.repairGraph =
        buildSourceStageRepairGraph(false, job.decision.wideLowEnd, job.renderRate, "work", 0, job.pack);
    job.diag.declipped = true;
    if (job.hooks.countRepairedClipping) countRepairedClipping(job, *restored);
}

// The base chain is linear, so its peak at unit input gain answers the headroom check for any input gain:
// measured on the second core from the processed source.
void startHeadroomMeasurement(RenderJob& job) {
    HeadroomInputs& in = job.headroom;
    in.ffmpeg = job.ffmpeg;
    in.source = job.processedSource;
    in.repairGraph = job.repairGraph;
    in.firFilter = firequalizerFilter(job.renderRate, job.firPad, job.pack);
    in.inputGainDb = 0;
    in.highpassHz = job.pack.sourceStage.highpassHz;
    in.highpassPasses = static_cast<int>(job.pack.sourceStage.highpassPasses);
    in.startingHeadroomDb = 0;
    in.maxAutoHeadroomDb = job.pack.sourceStage.maxAutoHeadroomDb;
    job.unitGainPeak = std::async(std::launch::async, [in] {
        return runPeakMeasurement(in.ffmpeg, in.source, headroomCandidateGraph(in, 0), "base");
    });
}

// Most sources need no repair: the headroom check starts beside the inspection on the plain repair graph
// (the source at its render rate), and the analysis is read from the inspection run where the analysis pass
// would read the same (the source at its own rate, played once). A source the decision repairs is measured
// and analysed again from its repair.
void inspectSource(RenderJob& job) {
    job.processedSource = job.sourcePath;
    job.repairGraph = buildSourceStageRepairGraph(false, false, job.renderRate, "work", 0, job.pack);
    const std::string plainRepair = job.repairGraph;
    std::future<CapturedRun> inspection = std::async(std::launch::async, [&job] {
        return runFFmpegCapturingOutput(job.ffmpeg, meteredInspectionArguments(job.sourcePath));
    });
    // The inspection reads a resampled copy, where a clip's plateaus are gone: whether the source clips is
    // read from its own samples, beside the inspection run. That takes a fraction of the run, and decides
    // whether the plain source's headroom is worth a core: a source whose samples show clipping is most
    // likely declipped and measured again from its repair, and that run would only slow the declipper.
    ClipEvidence evidence;
    try {
        evidence = readClipEvidence(job.source->pcmBuffer());
    } catch (...) {
        inspection.wait();
        throw;
    }
    const bool headroomStarted = !evidence.showsClipping();
    if (headroomStarted) startHeadroomMeasurement(job);
    CapturedRun run = inspection.get();
    job.inspection = inspectSourceQuality(bytesOf(run.standardOutput), job.source->fileExtension(), job.pack,
                                          job.sourcePath.string());
    job.decision = sourceStageDecision(job.inspection, evidence, job.pack);
    job.diag.clipEvidence = evidence;
    if (sourceStageDecision(job.inspection, job.pack).clipped)
        job.diag.declipReason = clipEvidenceText(evidence);
    job.repairGraph =
        buildSourceStageRepairGraph(job.decision.declip, job.decision.wideLowEnd, job.renderRate, "work",
                                    job.decision.preTrimDb, job.pack, job.inspection.clippedFraction);
    const bool plain = !job.decision.declip && job.repairGraph == plainRepair;
    if (plain && job.renderRate == job.metadata.sampleRate && job.measureLoops == 0) {
        job.analysisFromInspection =
            sourceAnalysisFromOutput(bytesOf(run.standardOutput), run.standardError, job.sourcePath.string());
    }
    run = {};
    if (job.decision.declip) repairDeclippedSource(job);
    // The peak measured beside the inspection was of the plain source (replacing it waits for that run).
    if (!plain || !headroomStarted) startHeadroomMeasurement(job);
}

CapturedRun runSourceAnalysis(const RenderJob& job) {
    return runFFmpegCapturingOutput(
        job.ffmpeg, sourceAnalysisArguments(
                        job.processedSource.string(),
                        sourceAnalysisGraph(job.repairGraph, "work", job.measureLoops, job.renderFrames)));
}

void analyseSource(RenderJob& job) {
    if (job.analysisFromInspection) {
        job.analysis = std::move(*job.analysisFromInspection);
    } else {
        const CapturedRun run = runSourceAnalysis(job);
        job.analysis =
            sourceAnalysisFromOutput(bytesOf(run.standardOutput), run.standardError, job.sourcePath.string());
    }
    // A silent or near-silent source has no loudness to bring anywhere: fail instead of amplifying noise.
    requireMasterableLoudness(job.analysis.integratedLufs);
    job.diag.deficientBands = deficientOctaveBands(job.analysis);
    for (const DeficientBand& band : job.diag.deficientBands)
        job.diag.notes.push_back(deficientBandNote(band));
}

void buildAdaptiveChain(RenderJob& job) {
    const double requestedTP = normalizedTruePeak(job.options.truePeakDbTP);
    job.explicitTP = std::abs(1 + requestedTP) > 0.0001;
    const FinishingPreset adapted =
        adaptFinishingPreset(workingFinishingPreset(job.pack), job.analysis, job.pack);
    job.guarded = applySourceGuardrails(adapted, job.inspection.isLossy, job.decision.clipped,
                                        job.decision.smashed, requestedTP, job.pack);
    job.effectiveTP = job.guarded.effectiveTruePeakDbtp;
    // This build's limiter cannot detect true peaks, so the 0.06 dB margin applies to every ceiling
    // (-1.0 dBTP included) and the final pass verifies its own output.
    job.renderTP = std::isfinite(job.effectiveTP) ? std::min(job.effectiveTP, 0.0) - 0.06 : -1.06;
    job.plan = makeCorrectivePlan(job.guarded.preset, job.analysis, job.pack);
    job.ambience = writeAmbienceImpulseResponses(job.work->path(), job.renderRate, job.options.ambienceStyle,
                                                 job.options.ambienceDepth);
    job.targetLufs = engineLoudnessTarget(job.options.loudness);
    job.inputGainDb = clampGain(job.pack.targetInputLufs - job.analysis.integratedLufs);
    job.optionsChain = buildMasteringOptionsChain(
        job.options, job.pack,
        job.ambience ? std::optional<AmbienceIRInputLabels>(job.ambience->labels) : std::nullopt);
    job.diag.inputGainDb = job.inputGainDb;
    job.diag.renderTruePeakDbtp = job.renderTP;
    job.diag.ceilingDbtp = job.effectiveTP;
    job.diag.targetLufs = job.targetLufs;
    // The adaptive clipper can only engage for a target well above the default on an undamaged source.
    job.tamingPossible =
        !job.decision.clipped && !job.decision.smashed &&
        job.targetLufs - engineLoudnessTarget(MasteringOptions::defaultOptions().loudness) >= 1.15;
}

void checkHeadroom(RenderJob& job) {
    job.headroom.inputGainDb = job.inputGainDb;
    const double peakAtInputGain = job.unitGainPeak.get() + job.inputGainDb;
    job.headroomDb =
        searchHeadroom(0, job.headroom.maxAutoHeadroomDb, [&](double h) { return peakAtInputGain - h; });
    job.diag.headroomDb = job.headroomDb;
    job.plan.bandLevelOffsetDb = job.inputGainDb - job.headroomDb;
    job.baseChain = labelledFilterChain(
        "work", "base",
        baseChainFilters(job.inputGainDb, job.headroom.highpassHz, job.headroom.highpassPasses,
                         job.headroom.firFilter, job.headroomDb));
}

// From the pre-limit signal at `input` to "[polished]": protection, limiter and the options chain.
std::string polishedTail(const RenderJob& job, const FinishingPreset& preset, std::string_view input) {
    std::string chain = buildPolishedTail(preset, job.renderRate, input,
                                          job.optionsChain ? "polished_pre_options" : "polished");
    if (job.optionsChain) chain += ";" + *job.optionsChain;
    return chain;
}

// A stereo buffer at the render rate for the polished cache (the source's length, its FIR pad and a second
// to spare), its pages faulted in on a core the body's runs leave idle now and then, so that reading the
// cache after them costs only the read.
std::future<WorkSamples> prepareBodyBuffer(const RenderJob& job) {
    const int64_t frames = job.renderFrames + job.firPad + job.renderRate;
    return std::async(std::launch::async, [rate = job.renderRate, frames]() -> WorkSamples {
        if (frames > std::numeric_limits<uint32_t>::max()) return nullptr;
        std::optional<PcmBuffer> buffer = PcmBuffer::allocate(rate, 2, static_cast<uint32_t>(frames));
        return buffer ? std::make_shared<PcmBuffer>(std::move(*buffer)) : nullptr;
    });
}

BodyMeasurement checkedBodyMeasurement(const Ebur128Summary& measured) {
    requireMasterableLoudness(measured.integratedLufs);
    if (!std::isfinite(measured.truePeakDbtp)) {
        throw masteringEngineError(std::string(kSilentSourceErrorMessage), kSilentSourceErrorCode);
    }
    return BodyMeasurement{measured.integratedLufs, measured.truePeakDbtp};
}

// Reads a stream of raw interleaved stereo float from `fd` to its end into `recycled` (where nothing else
// holds it; a new buffer where there is none or the stream runs longer), planar, feeding `meter` as frames
// arrive. Like a work WAV read, the buffer holds nothing of before and an empty stream is an error.
WorkSamples readStereoFloatStream(int fd, int rate, WorkSamples recycled, StreamingLoudnessMeter& meter) {
    constexpr uint32_t kChannels = 2;
    constexpr size_t kFrameBytes = kChannels * sizeof(float);
    WorkSamples buffer = recycled && recycled.use_count() == 1 && !recycled->isInterleaved() &&
                                 recycled->channelCount() == kChannels && recycled->sampleRate() == rate
                             ? std::move(recycled)
                             : nullptr;
    recycled.reset();
    const auto grow = [&](uint64_t frames) {
        const uint64_t capacity = std::max<uint64_t>(frames, 2 * (buffer ? buffer->frameCapacity() : 0));
        const uint32_t wanted =
            static_cast<uint32_t>(std::min<uint64_t>(capacity, std::numeric_limits<uint32_t>::max()));
        if (frames > wanted) throw audio_errors::float32WavNotDecoded();
        std::optional<PcmBuffer> larger = PcmBuffer::allocate(rate, kChannels, wanted);
        if (!larger) throw audio_errors::float32WavNotDecoded();
        if (buffer) {
            for (uint32_t c = 0; c < kChannels; ++c)
                std::copy(buffer->channelData(c), buffer->channelData(c) + buffer->frameLength(),
                          larger->channelData(c));
            larger->setFrameLength(buffer->frameLength());
        }
        buffer = std::make_shared<PcmBuffer>(std::move(*larger));
    };
    if (!buffer) grow(static_cast<uint64_t>(rate) * 60);
    buffer->setFrameLength(0);
    std::vector<uint8_t> bytes(1 << 16);
    size_t held = 0;  // bytes of a frame not yet whole, at the front of `bytes`
    uint64_t filled = 0;
    for (;;) {
        const ssize_t got = ::read(fd, bytes.data() + held, bytes.size() - held);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw posixError(errno, "raw float stream");
        if (got == 0) break;
        held += static_cast<size_t>(got);
        const size_t frames = held / kFrameBytes;
        if (filled + frames > buffer->frameCapacity()) grow(filled + frames);
        float* left = buffer->channelData(0) + filled;
        float* right = buffer->channelData(1) + filled;
        for (size_t f = 0; f < frames; ++f) {
            float pair[2];
            std::memcpy(pair, bytes.data() + f * kFrameBytes, kFrameBytes);
            left[f] = pair[0];
            right[f] = pair[1];
        }
        filled += frames;
        buffer->setFrameLength(static_cast<uint32_t>(filled));
        const size_t used = frames * kFrameBytes;
        std::memmove(bytes.data(), bytes.data() + used, held - used);
        held -= used;
        meter.add(*buffer, static_cast<int64_t>(filled));
    }
    if (filled == 0) throw audio_errors::float32WavNotDecoded();
    for (uint32_t c = 0; c < kChannels; ++c)
        std::fill(buffer->channelData(c) + filled, buffer->channelData(c) + buffer->frameCapacity(), 0.0f);
    return buffer;
}

// Reads the polished cache over what the final pass keeps (the FIR delay dropped, the source's length), into
// the buffer it held before (a taming pass) or the one prepared for it.
BodyMeasurement measureBody(RenderJob& job, const FinishingPreset& preset,
                            std::future<WorkSamples>& prepared) {
    WorkSamples buffer = std::move(job.polished);
    if (!buffer && prepared.valid()) buffer = prepared.get();
    job.polished = readWorkWav(job.polishedPath, std::move(buffer));
    return checkedBodyMeasurement(measureLoudness(*job.polished, job.firPad + chainLatencyFrames(preset),
                                                  job.renderFrames, job.measureLoops));
}

std::vector<FFmpegAdditionalInput> impulseResponseInputs(const RenderJob& job) {
    return job.ambience ? job.ambience->inputs : std::vector<FFmpegAdditionalInput>{};
}

// Where a pass is cut into runs, the signal crosses as raw float and is read back in FFmpeg's raw-PCM packets
// of 1024 frames. The cut frames it so in the sending run (and in the one-run form), so that the filters
// after it see the same frames either way: the ambience convolution rounds the stream's last frame by its
// size.
std::string cutFraming() {
    return std::string(kStereoFloatFormat) + ",asetnsamples=n=1024:p=0";
}

// Runs a pass cut in two runs side by side, one per core: `first` reads `input` and ends in "[cut]", which
// crosses a FIFO as raw float to `second`, a graph from the label it is given to "[cache]", written to the
// polished cache (the impulse responses are its further inputs). `kept`: a further output of the first run.
// In one-run form the two graphs are joined at "[cut]". Then the cache is measured.
void runCutPass(RenderJob& job, const FFmpegAdditionalInput& input, const std::string& first,
                const std::function<std::string(std::string_view)>& second, std::optional<StageOutput> kept,
                const char* fifoName, const FinishingPreset& preset,
                const std::function<void(double)>& progress) {
    const std::vector<FFmpegAdditionalInput> irs = impulseResponseInputs(job);
    std::future<WorkSamples> prepared;
    if (!job.polished) prepared = prepareBodyBuffer(job);
    if (job.passesInOneRun) {
        const std::string graph = joinGraphStatements({first, second("cut")});
        job.diag.bodyGraphs.push_back(graph);
        std::vector<FFmpegAdditionalInput> inputs = {input};
        inputs.insert(inputs.end(), irs.begin(), irs.end());
        std::vector<StageOutput> outputs = {{"cache", job.polishedPath}};
        if (kept) outputs.push_back(*kept);
        runToolWithProgress(job.ffmpeg, pipelineStageArguments(inputs, graph, outputs, true),
                            job.metadata.durationSeconds, progress);
    } else {
        const std::filesystem::path fifo = job.work->path() / fifoName;
        const std::filesystem::path cacheFifo = job.work->path() / (std::string(fifoName) + ".cache");
        std::vector<StageOutput> firstOutputs = {{"cut", fifo, true}};
        if (kept) firstOutputs.push_back(*kept);
        std::vector<FFmpegAdditionalInput> secondInputs = {rawFloatInput(fifo, job.renderRate)};
        secondInputs.insert(secondInputs.end(), irs.begin(), irs.end());
        const std::string secondGraph = second("0:a");
        job.diag.bodyGraphs.insert(job.diag.bodyGraphs.end(), {first, secondGraph});
        // The second run's output is read and measured as it comes, on the core the lighter of the two runs
        // leaves idle, instead of written, read back and measured after both.
        const int64_t start = job.firPad + chainLatencyFrames(preset);
        WorkSamples buffer = std::move(job.polished);
        StreamingLoudnessMeter meter(job.renderRate, 2, start, job.renderFrames);
        const ToolPipeline pipeline{
            job.ffmpeg,
            {pipelineStageArguments({input}, first, firstOutputs, false),
             pipelineStageArguments(secondInputs, secondGraph, {{"cache", cacheFifo, true}}, true)},
            {fifo}};
        runToolPipeline(pipeline, job.metadata.durationSeconds, progress,
                        {cacheFifo, [&](int fd) {
                             if (!buffer && prepared.valid()) buffer = prepared.get();
                             buffer = readStereoFloatStream(fd, job.renderRate, std::move(buffer), meter);
                         }});
        job.polished = std::move(buffer);
        job.polishedOnDisk = false;
        const Ebur128Summary measured =
            job.measureLoops > 0 ? measureLoudness(*job.polished, start, job.renderFrames, job.measureLoops)
                                 : meter.finish(*job.polished);
        job.body = checkedBodyMeasurement(measured);
        return;
    }
    job.polishedOnDisk = true;
    job.body = measureBody(job, preset, prepared);
}

// Writes the final body (kept in memory) to the polished cache for the final pass, beside the planning.
void startPolishedWrite(RenderJob& job) {
    if (job.polishedOnDisk || !job.polished) return;
    job.polishedOnDisk = true;
    job.polishedWrite = std::async(
        std::launch::async, [path = job.polishedPath, body = job.polished] { writeWorkWav(path, *body); });
}

// The body pass, cut where the chain reaches the pre-limit signal: the head (repair, base chain, polished
// head), then the tail (protection, limiter, options chain). When a taming pass may follow (a body rendered
// untamed that may need it), the head also keeps the signal: taming changes only the protection, so it
// starts from there. A body rendered tamed on a guess keeps nothing: the guess rarely fails, and a failed one
// renders the body again.
// Without protection and taming the tail would hold little more than the limiter while the head does most
// of the work: the cut then moves up to the saturation's output, and the mid/side work runs in the tail, so
// that the two runs share the work about evenly.
void renderBody(RenderJob& job, const FinishingPreset& bodyPreset, bool keepPrelimit,
                const std::function<void(double)>& progress) {
    const FinishingPreset& preset = job.renderedPreset = bodyPreset;
    job.diag.peaksTamed = !(bodyPreset == job.guarded.preset);
    const bool cutAfterSaturation = !job.tamingPossible && !bandSplitStageActive(preset);
    const std::string head =
        cutAfterSaturation
            ? joinGraphStatements({job.repairGraph, job.baseChain,
                                   buildSaturationStage(preset, job.plan, "base", "tone_all", job.pack),
                                   "[tone_all]" + cutFraming() + "[cut]"})
            : joinGraphStatements({job.repairGraph, job.baseChain,
                                   buildPolishedHead(preset, job.plan, "base", "msprelimit_all", job.pack),
                                   "[msprelimit_all]" + cutFraming() +
                                       (keepPrelimit ? ",asplit=2[cut][prelimit_kept]" : "[cut]")});
    const auto tail = [&](std::string_view input) {
        const std::string format(kStereoFloatFormat);
        std::vector<std::string> statements;
        if (cutAfterSaturation) {
            statements = {"[" + std::string(input) + "]" + format + "[tone]",
                          buildPolishedMidSide(preset, "tone", "msprelimit")};
        } else {
            statements = {"[" + std::string(input) + "]" + format + "[msprelimit]"};
        }
        statements.push_back(polishedTail(job, preset, "msprelimit"));
        statements.push_back("[polished]" + format + "[cache]");
        return joinGraphStatements(statements);
    };
    std::optional<StageOutput> kept;
    if (keepPrelimit) kept = StageOutput{"prelimit_kept", job.prelimitPath};
    // The source is read in the reader's own packets: the FIR equalizer's blocks follow them.
    runCutPass(job, {job.processedSource, {}}, head, tail, kept, "prelimit.fifo", preset, progress);
}

// How far the source's own overshoot must reach past the one that gives the clipper its most drive for that
// to be guessed (dB).
constexpr double kMostDriveGuessMarginDb = 2.0;

// What the adaptive peak clipper decides from, for a body whose peak the gain to the target puts
// `overshootDb` over the render ceiling.
AdaptivePeakClipperInputs clipperInputs(const RenderJob& job, double overshootDb) {
    const MasteringOptions& defaults = MasteringOptions::defaultOptions();
    AdaptivePeakClipperInputs in;
    in.loudness = job.targetLufs;
    in.masteringStrength = job.options.masteringStrength;
    in.dynamicsIndex = dynamicsIndex(job.options.dynamics);
    in.defaultLoudness = defaults.loudness;
    in.defaultStrength = defaults.masteringStrength;
    in.defaultDynamicsIndex = dynamicsIndex(defaults.dynamics);
    in.overshootDb = overshootDb;
    in.crestDb = std::max(job.inspection.crestFactorDb, job.analysis.crestFactorDb);
    in.isLossy = job.inspection.isLossy;
    in.clipped = job.decision.clipped;
    in.smashed = job.decision.smashed;
    return in;
}

// The adaptive peak clipper's decision from the body's measurement.
AdaptivePeakClipper decideClipper(RenderJob& job) {
    if (!job.tamingPossible) return {};
    const double gainDb = clampGain(job.targetLufs - job.body.integratedLufs);
    const double overshootDb = job.diag.bodyOvershootDb = job.body.truePeakDbtp + gainDb - job.renderTP;
    return decideAdaptivePeakClipper(clipperInputs(job, overshootDb));
}

// Taming the body's peaks once it exists costs a second run of the protection and the limiter over the whole
// song. Where the taming can be known before (a version whose own pre-limit stage is already stronger than
// any clipper, or a body so far over its ceiling that the clipper takes its most drive), the body is rendered
// tamed at once, on a guess from the source's own peak-to-loudness ratio, and the guess is checked against
// the body's measurement after.
AdaptivePeakClipper guessClipper(RenderJob& job) {
    if (!job.tamingPossible) return {};
    const double gainDb = clampGain(job.targetLufs - job.analysis.integratedLufs);
    const double overshootDb = job.diag.sourceOvershootDb = job.analysis.peakDb + gainDb - job.renderTP;
    if (!job.hooks.tameInBody) return {};
    if (job.hooks.clipperGuess) return *job.hooks.clipperGuess;
    const AdaptivePeakClipper guess = decideAdaptivePeakClipper(clipperInputs(job, overshootDb));
    if (!tamingGuessable(job.guarded.preset, guess)) return {};
    if (tamesAlikeUpTo(job.guarded.preset, guess)) return guess;
    // The most drive is guessed only where the source asks for it with room to spare: a body reads its peak
    // over its loudness up to 1.6 dB under the source's on real songs, and a most drive the body does not
    // bear out costs the body a second pass.
    const AdaptivePeakClipper spared =
        decideAdaptivePeakClipper(clipperInputs(job, overshootDb - kMostDriveGuessMarginDb));
    return spared.isAtMostDrive() ? guess : AdaptivePeakClipper{};
}

// The preset the body must have been rendered with, as its measurement decides. A body rendered tamed on a
// guess is read as the untamed body would be: a taming that the clipper's strength does not change moves only
// the protection's detector and crossover a few hertz, so that only a body on the edge of the decision reads
// otherwise; a body tamed at the most drive reads its peak over its loudness lower than untamed, so that a
// most drive it still asks for the untamed body asks for too.
FinishingPreset decidedPreset(RenderJob& job) {
    const AdaptivePeakClipper clipper = job.diag.decidedClipper = decideClipper(job);
    return clipper.isActive() ? tamedPreset(job.guarded.preset, clipper) : job.guarded.preset;
}

// Tames a body rendered untamed: re-runs the polished tail from the kept pre-limit signal with
// `tailPreset`, cut like the body (the protection, then the limiter and the options chain).
void rerunTail(RenderJob& job, const FinishingPreset& tailPreset,
               const std::function<void(double)>& progress) {
    job.diag.peaksTamed = !(tailPreset == job.guarded.preset);
    const FinishingPreset& preset = job.renderedPreset = tailPreset;
    const std::string format(kStereoFloatFormat);
    // The kept signal is read in the frames the body's tail had it in (the clippers' oversampling works frame
    // by frame), so that a tail run again is the body's own arithmetic.
    const std::string protection = joinGraphStatements(
        {"[0:a]" + cutFraming() + "[msprelimit]",
         buildBandSplitStage(preset, "msprelimit", "msprotected_all", "msprotect", job.renderRate),
         "[msprotected_all]" + cutFraming() + "[cut]"});
    const auto limiter = [&](std::string_view input) {
        std::string chain = buildPolishedLimiter(preset, job.renderRate, "msprotected",
                                                 job.optionsChain ? "polished_pre_options" : "polished");
        if (job.optionsChain) chain += ";" + *job.optionsChain;
        return joinGraphStatements({"[" + std::string(input) + "]" + format + "[msprotected]", chain,
                                    "[polished]" + format + "[cache]"});
    };
    // The kept signal is framed again before any filter: it can be read in long packets.
    runCutPass(job, {job.prelimitPath, {kWavInputPacket[0], kWavInputPacket[1]}}, protection, limiter,
               std::nullopt, "protected.fifo", preset, progress);
}

// The master's balance the body and the limiter will make, against the source's, octave by octave (bands
// the source barely fills left out); the bells that bring back what goes beyond the versions' range.
// `sourceTopDb`: the source's 16 kHz octave, read from its own samples (the analysis stops at 12 kHz).
std::vector<OctaveBell> checkToneBalance(RenderJob& job, const OctaveLevels& body, double sourceTopDb,
                                         const LimiterToneChange& limiter, const FinalPassLayout& layout) {
    ToneBalanceInputs in;
    const std::vector<double> source = octaveBandLevelsDb(job.analysis);
    if (source.size() == kTopOctaveBand) std::copy(source.begin(), source.end(), in.sourceDb.begin());
    in.sourceDb[kTopOctaveBand] = sourceTopDb;
    in.exempt = toneBandsExempt(job.diag.deficientBands, sourceTopDb);
    in.bodyDb = body;
    in.limiterDb = limiter.bandDb;
    in.limiterReductionDb = limiter.reductionDb;
    in.lowShelfDb = layout.lowEndShelfDb;
    in.highCutDb = layout.highEndCutDb;
    in.highCutHz = layout.highEndCutHz;
    in.sampleRate = job.renderRate;
    std::vector<OctaveBell> bells = toneBalanceBells(in);
    job.diag.predictedOctaveChangeDb = predictedMasterChangeDb(in, bells);
    job.diag.balanceBells = bells;
    return bells;
}

// The sources' 16 kHz octaves, for the next version of the same source.
SourceReadingCache& sourceTopOctaves() {
    static SourceReadingCache cache;
    return cache;
}

// The final pass's layout, first settings and targets, from the body's measurement.
struct FinalPlan {
    FinalPassLayout layout;
    FinalPassSettings first;
    VerifyTargets targets;
    double projectedTP = 0;
};

FinalPlan planFinalPasses(RenderJob& job) {
    job.diag.bodyIntegratedLufs = job.body.integratedLufs;
    job.diag.bodyTruePeakDbtp = job.body.truePeakDbtp;
    FinalPlan plan;
    FinalPassLayout& layout = plan.layout;
    layout.renderRate = job.renderRate;
    layout.outputRate = job.outputRate;
    layout.trimStartFrames = job.firPad + chainLatencyFrames(job.renderedPreset);
    layout.renderFrames = job.renderFrames;
    layout.outputFrames = job.outputFrames;
    layout.attackMs = std::max(1.0, std::min(0.5 * job.guarded.preset.limiterAttackMs, 3.0));
    layout.releaseMs = std::max(40.0, std::min(job.guarded.preset.limiterReleaseMs - 8, 110.0));
    layout.truePeakDetection = job.explicitTP && job.capabilities.alimiterTruePeak;

    const double gainDb = clampGain(job.targetLufs - job.body.integratedLufs);
    plan.projectedTP = job.body.truePeakDbtp + gainDb;
    plan.first.gainDb = gainDb;
    plan.first.limiterOn = plan.projectedTP > job.renderTP + 0.000001;
    const double firstMarginDb = firstAttemptLimitMarginDb(job.outputRate);
    plan.first.limitDb = plan.first.limiterOn
                             ? firstAttemptLimit(job.renderTP, plan.projectedTP, firstMarginDb)
                             : job.renderTP;
    // A hard-driven limiter moves the balance (the low end of a kick-driven song down, the highs of a dynamic
    // passage up): predict that from the body and give it back by shelves ahead of the limiter. Whatever the
    // limiter is driven, what the body and the limiter move together beyond the versions' range is given back
    // by bells.
    // The estimate of what the limiter will be fed, when the tone check already built it.
    std::optional<LimiterLoudnessEstimate> fedEstimate;
    double shelfLoudnessDb = 0, shelfPeakDb = 0;
    WorkSamples body = std::move(job.polished);
    if (plan.first.limiterOn) {
        if (!body) body = readWorkWav(job.polishedPath);
        // Only a limiter driven well over its ceiling moves the balance enough to predict and shelve for.
        const bool driven = job.hooks.toneCheck && plan.projectedTP - job.renderTP > kToneCheckOvershootDb;
        // The body's octave balance, and what the limiter's prediction reads of it, are read on the second
        // core while the limiter's loudness estimate is built.
        struct BodyTone {
            OctaveLevels levels;
            LimiterToneReading reading;
            double sourceTopDb = 0;
        };
        std::future<BodyTone> bodyTone = std::async(std::launch::async, [&] {
            const PcmBuffer& source = job.source->pcmBuffer();
            BodyTone tone{midOctaveLevelsDb(*body, layout.trimStartFrames, layout.renderFrames),
                          {},
                          sourceTopOctaves().valueFor(job.source, [&] {
                              return midOctaveLevelsDb(source, 0, source.frameLength())[kTopOctaveBand];
                          })};
            if (driven) tone.reading = LimiterToneReading(*body, layout.trimStartFrames, layout.renderFrames);
            return tone;
        });
        LimiterLoudnessEstimate plain(*body, layout.trimStartFrames, layout.renderFrames, layout.attackMs,
                                      layout.releaseMs, job.measureLoops);
        const BodyTone tone = bodyTone.get();
        LimiterToneChange change;
        if (driven) {
            // The limiter moves the balance as hard as it is driven: at the gain the loudness loop will land
            // on (what it takes from the loudness made up), not at the plain gain to the target.
            FinalPassSettings landing = plan.first;
            if (plain.usable()) {
                VerifyTargets probe;
                probe.targetLufs = job.targetLufs;
                probe.minimumGainDb = kMinimumEngineGainDb;
                probe.maximumGainDb = kMaximumEngineGainDb;
                probe.bodyLufs = job.body.integratedLufs;
                probe.bodyTruePeakDbtp = job.body.truePeakDbtp;
                probe.limiterLoss = [&plain](double driveDb) { return plain.lossAt(driveDb); };
                probe.firstLimitMarginDb = firstMarginDb;
                if (auto estimated = estimatedFirstAttempt(plan.first, job.renderTP, probe))
                    landing = *estimated;
            }
            change =
                tone.reading.changeAt({landing.gainDb, landing.limitDb, layout.attackMs, layout.releaseMs});
            layout.lowEndShelfDb = lowEndShelfDb(change.lowDb);
            layout.highEndCutDb = highEndCutDb(change.highDb);
            layout.highEndCutHz = change.highCentreHz;
            job.diag.limiterLowEndChangeDb = change.lowDb;
            job.diag.limiterHighEndChangeDb = change.highDb;
            job.diag.lowEndShelfDb = layout.lowEndShelfDb;
            job.diag.highEndCutDb = layout.highEndCutDb;
            job.diag.highEndCutHz = layout.highEndCutHz;
        }
        if (job.hooks.toneCheck)
            layout.balanceBells = checkToneBalance(job, tone.levels, tone.sourceTopDb, change, layout);
        if (layout.lowEndShelfDb > 0 || layout.highEndCutDb < 0 || !layout.balanceBells.empty()) {
            // The limiter is fed the shelved body: its loudness loss, and the first attempt's gain, are
            // estimated from that.
            ShelvedBody shelved =
                withToneShelves(*body, layout.trimStartFrames, layout.renderFrames, layout.lowEndShelfDb,
                                layout.highEndCutDb, layout.highEndCutHz, layout.balanceBells);
            body.reset();
            LimiterLoudnessEstimate shelvedEstimate(shelved.buffer, 0, shelved.buffer.frameLength(),
                                                    layout.attackMs, layout.releaseMs, job.measureLoops);
            body = std::make_shared<PcmBuffer>(std::move(shelved.buffer));
            if (plain.usable() && shelvedEstimate.usable()) {
                shelfLoudnessDb = shelvedEstimate.unlimitedLufs() - plain.unlimitedLufs();
                shelfPeakDb = shelved.peakChangeDb;
                plan.first.gainDb = clampGain(job.targetLufs - (job.body.integratedLufs + shelfLoudnessDb));
                plan.projectedTP = job.body.truePeakDbtp + shelfPeakDb + plan.first.gainDb;
                plan.first.limitDb = firstAttemptLimit(job.renderTP, plan.projectedTP, firstMarginDb);
                fedEstimate = std::move(shelvedEstimate);
            }
        }
        // Otherwise the limiter is fed the body as it is: the plain estimate is the one the loop needs.
        if (!fedEstimate) fedEstimate = std::move(plain);
    }

    VerifyTargets& targets = plan.targets;
    targets.targetLufs = job.targetLufs;
    targets.ceilingDbtp = job.effectiveTP;
    targets.minimumGainDb = kMinimumEngineGainDb;
    targets.maximumGainDb = kMaximumEngineGainDb;
    targets.loudnessToleranceLu = kLoudnessToleranceLu;
    targets.truePeakGuardDb = kTruePeakGuardDb;
    targets.bodyLufs = job.body.integratedLufs + shelfLoudnessDb;
    targets.bodyTruePeakDbtp = job.body.truePeakDbtp + shelfPeakDb;
    targets.shelvedPeakDb = shelfPeakDb;
    targets.firstLimitMarginDb = firstMarginDb;
    // The limiter's loss, estimated from the body on first use (a first attempt without the limiter that
    // stays within the ceiling never needs it).
    struct LazyEstimate {
        std::filesystem::path body;
        int64_t start, frames;
        double attackMs, releaseMs;
        int loops;
        std::optional<LimiterLoudnessEstimate> estimate;
    };
    auto lazy = std::make_shared<LazyEstimate>(
        LazyEstimate{job.polishedPath, layout.trimStartFrames, layout.renderFrames, layout.attackMs,
                     layout.releaseMs, job.measureLoops, std::move(fedEstimate)});
    targets.limiterLoss = [lazy, &diag = job.diag](double driveDb) {
        const auto start = std::chrono::steady_clock::now();
        if (!lazy->estimate) {
            lazy->estimate.emplace(*readWorkWav(lazy->body), lazy->start, lazy->frames, lazy->attackMs,
                                   lazy->releaseMs, lazy->loops);
        }
        const double loss = lazy->estimate->lossAt(driveDb);
        diag.limiterEstimateSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return loss;
    };
    job.spare = std::move(body);
    return plan;
}

// What the studio shows of a master (its clip's curves, levels and loudness), made beside the attempt's own
// measurement on the second core: most renders keep their first attempt.
struct MasterFigures {
    WaveformAndLevels levels;
    double integratedLufs = -120;
};

MasterFigures masterFigures(const PcmBuffer& master) {
    return {Float32AudioClip::waveformAndLevels(master, Float32AudioClip::kBucketCount),
            integratedLoudness(master)};
}

// The master kept, as a complete clip (as a reader of its file would make it).
Float32AudioClipPtr masterClip(PcmBuffer master, MasterFigures figures) {
    Float32AudioClip::Properties p;
    p.id = Uuid::random();
    p.waveformValues = std::move(figures.levels.waveformValues);
    p.rmsWaveformValues = std::move(figures.levels.rmsWaveformValues);
    p.samplePeakDbFS = figures.levels.samplePeakDbFS;
    p.rms = figures.levels.rms;
    p.integratedLufs = figures.integratedLufs;
    p.duration = master.duration();
    p.availableStartTime = 0;
    p.availableDuration = p.duration;
    p.isComplete = true;
    p.fileExtension = "wav";
    p.pcmBuffer = std::move(master);
    return std::make_shared<const Float32AudioClip>(std::move(p));
}

// One final pass as run: its graph, its reading and the master it wrote, as read for that reading.
struct FinalAttemptRun {
    std::string graph;
    Ebur128Summary reading;
    WorkSamples master;
    MasterFigures figures;
};

// The final passes and what each read of its own output.
class FinalAttempts {
public:
    FinalAttempts(RenderJob& job, const FinalPlan& plan) : job_(job), plan_(plan) {}

    // Writes and reads one attempt (the engine's meter, and FFmpeg's true peak where the meters disagree).
    FinalAttemptRun run(const FinalPassSettings& attempt, size_t index, bool reportsProgress) const {
        const bool secondOpinion = needsSecondTruePeakOpinion(plan_.layout.outputRate);
        const auto progress = [&, reportsProgress](double p) {
            // Only the first run moves the fraction, so that it never falls.
            if (reportsProgress) job_.stages.run(4, "Writing mastered Float32 WAV", 0.88 + 0.08 * p);
        };
        // One run per attempt: cut after the oversampled limiter, the two runs would pass the limiter's
        // output across as doubles at four times the render rate, which cost more CPU than the second core
        // gave back in time (5.3 against 2.9 CPU-s, 3.5 against 2.6 s for 5.5 minutes at 48 kHz on two
        // cores). The probe's attempt, where there is one, takes the second core.
        const std::string graph = finalPassGraph(plan_.layout, attempt);
        const ToolOutput output = runToolWithProgress(
            job_.ffmpeg, finalPassArguments(job_.polishedPath, graph, file(index), secondOpinion),
            job_.metadata.durationSeconds, progress);
        WorkSamples written = readWorkWav(file(index), takeSpare());
        const double offset = removeMasterOffset(*written);
        std::future<MasterFigures> figures =
            std::async(std::launch::async, [written] { return masterFigures(*written); });
        Ebur128Summary reading = measureLoudness(*written, 0, plan_.layout.outputFrames, job_.measureLoops);
        // The higher of the two meters' true peaks.
        Ebur128Summary ffmpegReading =
            parseEbur128Summary(output.standardError + "\n" + output.standardOutput);
        // FFmpeg read the file, offset and all.
        ffmpegReading.truePeakDbtp = truePeakAfterOffset(ffmpegReading.truePeakDbtp, offset);
        if (worstCaseTruePeak(ffmpegReading) > worstCaseTruePeak(reading)) {
            reading.truePeakDbtp = ffmpegReading.truePeakDbtp;
            reading.truePeakUncertaintyDb = ffmpegReading.truePeakUncertaintyDb;
        }
        return {graph, reading, std::move(written), figures.get()};
    }

    void keep(const FinalPassSettings& attempt, FinalAttemptRun run) {
        job_.diag.finalGraphs.push_back(std::move(run.graph));
        job_.diag.finalAttempts.push_back(run.reading);
        job_.diag.finalSettings.push_back(attempt);
        job_.diag.finalExpectedLossLu.push_back(
            attempt.limiterOn && plan_.targets.limiterLoss
                ? plan_.targets.limiterLoss(plan_.targets.bodyTruePeakDbtp + attempt.gainDb - attempt.limitDb)
                : std::numeric_limits<double>::quiet_NaN());
        readings.push_back(run.reading);
        settings.push_back(attempt);
        // The newest masters stay in memory (the one kept is most often the last); older ones are read
        // back from their files if kept.
        if (masters.size() >= 2) masters[masters.size() - 2].reset();
        masters.push_back(std::move(run.master));
        figures.push_back(std::move(run.figures));
    }

    // The body's buffer, for the first attempt read (the probe's run reads beside the first).
    WorkSamples takeSpare() const {
        std::lock_guard guard(job_.spareLock);
        return std::move(job_.spare);
    }

    // The master of attempt `index`, from memory when still there.
    WorkSamples master(size_t index) const {
        if (index < masters.size() && masters[index]) return masters[index];
        WorkSamples read = readWorkWav(file(index));
        removeMasterOffset(*read);
        return read;
    }

    std::filesystem::path file(size_t index) const {
        return index == 0
                   ? job_.outputFolder / "source.master.320k.float32.wav"
                   : job_.outputFolder / ("source.master.320k.float32." + std::to_string(index) + ".wav");
    }

    std::vector<Ebur128Summary> readings;
    std::vector<FinalPassSettings> settings;
    std::vector<WorkSamples> masters;
    std::vector<MasterFigures> figures;

private:
    RenderJob& job_;
    const FinalPlan& plan_;
};

// With the limiter at work, the loudness one more dB of gain buys is only known by trying: a second attempt,
// driven harder by a guess at the limiter's appetite, runs beside the first (the machine has a second core),
// and the two give the drive's trend for the correction.
void firstRoundWithProbe(RenderJob& job, const FinalPlan& plan, FinalAttempts& attempts) {
    const double excess = plan.projectedTP - job.renderTP;
    const FinalPassSettings first = compensatedFirstAttempt(plan.first, excess, kMaximumEngineGainDb);
    const FinalPassSettings probe = louderProbe(plan.first, excess, kMaximumEngineGainDb);
    auto probeRun = std::async(std::launch::async, [&] { return attempts.run(probe, 1, false); });
    FinalAttemptRun firstRun;
    try {
        firstRun = attempts.run(first, 0, true);
    } catch (...) {
        probeRun.wait();
        throw;
    }
    attempts.keep(first, std::move(firstRun));
    attempts.keep(probe, probeRun.get());
    job.diag.finalRounds = 1;
}

// Runs the final passes (at most three) and returns the master kept.
Float32AudioClipPtr writeFinalMaster(RenderJob& job, const FinalPlan& plan) {
    FinalAttempts attempts(job, plan);
    std::optional<FinalPassSettings> next = plan.first;
    if (plan.first.limiterOn) {
        // With the limiter's loss estimated, the first attempt aims at the target alone; without, a probe
        // beside it reads the limiter's appetite.
        next = estimatedFirstAttempt(plan.first, job.renderTP, plan.targets);
        if (!next) {
            firstRoundWithProbe(job, plan, attempts);
            next = nextFinalPass(attempts.settings, attempts.readings, plan.targets);
        }
    }
    while (next && static_cast<int>(attempts.readings.size()) <= kMaximumVerifyPasses) {
        const FinalPassSettings attempt = *next;
        const size_t index = attempts.readings.size();
        attempts.keep(attempt, attempts.run(attempt, index, index == 0));
        ++job.diag.finalRounds;
        next = nextFinalPass(attempts.settings, attempts.readings, plan.targets);
    }
    const size_t kept = bestFinalAttempt(attempts.readings, plan.targets);
    const Ebur128Summary& reading = attempts.readings[kept];
    job.diag.finalPasses = static_cast<int>(attempts.readings.size());
    job.diag.finalIntegratedLufs = reading.integratedLufs;
    job.diag.finalTruePeakDbtp = reading.truePeakDbtp;
    // Short of the target with the limiter at the ceiling: as loud as the ceiling allows, and said so.
    job.diag.targetOutOfReach = targetOutOfReach(attempts.settings[kept], reading, plan.targets);
    // Only the master kept becomes a clip, with the figures the studio shows.
    WorkSamples master = attempts.master(kept);
    attempts.masters.clear();
    return masterClip(master.use_count() == 1 ? std::move(*master) : PcmBuffer(*master),
                      std::move(attempts.figures[kept]));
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
    StageReporter stages(progress, diag);
    RenderJob job{source, options, pack, hooks, diag, stages};

    stages.stage(1, "Validating protected mastering pack", 0.08);
    pack.validate();
    stages.stage(1, "Locating bundled audio engine", 0.11);
    locateTools(job);
    stages.stage(1, "Preparing Float32 source", 0.14);
    // The capability check (a few short tool runs, once per process) runs beside writing the source and the
    // inspection, and is read before anything depends on it. A toolchain it rejects fails with its error,
    // whatever the runs beside it made of that toolchain.
    std::future<ToolchainCapabilities> capabilities = std::async(std::launch::async, [ffmpeg = job.ffmpeg] {
        return FFmpegCapabilityCache::shared().ensureToolchainCapabilities(ffmpeg);
    });
    writeSource(job);
    stages.stage(1, "Checking local audio engine", 0.18);
    try {
        // The file is the clip's own image: its rate and length are the clip's, without a probe of the file.
        stages.stage(2, "Reading source metadata", 0.22);
        readSourceMetadata(job);
        stages.stage(2, "Inspecting source quality", 0.26);
        inspectSource(job);
    } catch (...) {
        capabilities.get();
        throw;
    }
    job.capabilities = capabilities.get();
    stages.stage(2, "Analyzing source stage", 0.31);
    analyseSource(job);
    stages.stage(2, "Building material-adaptive chain", 0.38);
    buildAdaptiveChain(job);

    stages.stage(3, "Checking mastering headroom", 0.47);
    checkHeadroom(job);
    stages.stage(3, "Rendering mastered body", 0.58);
    const AdaptivePeakClipper guess = job.diag.guessedClipper = guessClipper(job);
    renderBody(job, guess.isActive() ? tamedPreset(job.guarded.preset, guess) : job.guarded.preset,
               job.tamingPossible && !guess.isActive(),
               [&](double p) { stages.run(3, "Rendering mastered body", 0.58 + 0.24 * p); });
    FinishingPreset decided = decidedPreset(job);
    const bool rerun = !(decided == job.renderedPreset);
    if (rerun) {
        const auto progress = [&](double p) { stages.run(3, "Taming transient peaks", 0.82 + 0.05 * p); };
        stages.stage(3, "Taming transient peaks", 0.82);
        if (guess.isActive() && tamesAlikeUpTo(job.guarded.preset, guess) &&
            (!job.diag.decidedClipper.isActive() ||
             tamesAlikeUpTo(job.guarded.preset, job.diag.decidedClipper))) {
            // A taming the strength does not change reads the same on the tamed body as on the untamed one.
            renderBody(job, decided, false, progress);
        } else {
            if (guess.isActive()) {
                // A body tamed on a guess that reads as needing a clipper whose strength matters tells only
                // roughly how strong the untamed body would have asked for: that body decides, as without
                // a guess.
                renderBody(job, job.guarded.preset, true, progress);
                decided = decidedPreset(job);
            }
            job.diag.untamedBodyIntegratedLufs = job.body.integratedLufs;
            job.diag.untamedBodyTruePeakDbtp = job.body.truePeakDbtp;
            if (!(decided == job.renderedPreset)) rerunTail(job, decided, progress);
        }
        job.diag.tamingPass = true;
    }

    stages.stage(4, "Preparing final Float32 master", rerun ? 0.87 : 0.83);
    startPolishedWrite(job);
    const FinalPlan plan = planFinalPasses(job);
    if (job.polishedWrite.valid()) job.polishedWrite.get();
    stages.stage(4, "Writing mastered Float32 WAV", 0.88);
    Float32AudioClipPtr master = writeFinalMaster(job, plan);
    stages.stage(4, "Loading mastered waveform", 0.97);
    job.work->remove();
    stages.close();
    return master;
}

}  // namespace zantoro
