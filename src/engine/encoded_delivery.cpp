#include "engine/encoded_delivery.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/ffmpeg_tools.h"
#include "engine/atomic_replace.h"
#include "engine/capability_cache.h"
#include "engine/delivery_encoders.h"
#include "engine/graph/engine_errors.h"
#include "engine/graph/filter_graph_text.h"
#include "engine/job_directory.h"
#include "engine/loudness_report.h"
#include "engine/render_driver.h"
#include "localization/app_support_directory.h"
#include "model/premium_finishing_pack.h"
#include "model/true_peak.h"
#include "platform/atomic_file.h"
#include "platform/number_format.h"
#include "platform/uuid.h"

namespace zantoro {
namespace {

struct Attempt {
    std::filesystem::path file;
    double truePeak = std::numeric_limits<double>::quiet_NaN();
    double trimDb = 0;
};

// NaN sorts last: a measurement that is not a number is never preferred.
bool lowerPeak(const Attempt& a, const Attempt& b) {
    if (std::isnan(a.truePeak)) return false;
    if (std::isnan(b.truePeak)) return true;
    return a.truePeak < b.truePeak;
}

}  // namespace

std::string deliveryPreEncodeChain(const std::string& sampleFormat, int sampleRate, const std::string& label,
                                   double trimDb) {
    std::vector<std::string> filters;
    if (trimDb > 0.0001) filters.push_back("volume=" + graphNumber(-trimDb, 4) + "dB");
    filters.push_back(aresampleFilter(sampleRate));
    filters.push_back("aformat=sample_fmts=" + sampleFormat + ":channel_layouts=stereo");
    return labelledFilterChain("0:a", label, filters);
}

std::string deliveryMeasureFilter(double targetLufs, double requestedTruePeak, double lra,
                                  const std::string& measureMode) {
    std::string text = "loudnorm=I=" + graphNumber(targetLufs, 4) +
                       ":TP=" + graphNumber(requestedTruePeak, 4) + ":LRA=" + graphNumber(lra, 4);
    if (measureMode != "full") text += ":measure_mode=" + measureMode;
    return text + ":print_format=json";
}

std::vector<std::string> deliveryEncodeArguments(const std::filesystem::path& input, const std::string& chain,
                                                 const std::string& encoder,
                                                 const std::vector<std::string>& encoderOptions,
                                                 const std::string& bitRate,
                                                 const std::filesystem::path& output) {
    std::vector<std::string> args = {
        "-hide_banner", "-nostdin", "-y",         "-i",   input.string(), "-filter_complex",
        chain,          "-map",     "[delivery]", "-c:a", encoder};
    if (encoder == "libfdk_aac") args.insert(args.end(), {"-profile:a", "aac_low"});
    args.insert(args.end(), encoderOptions.begin(), encoderOptions.end());
    args.insert(args.end(), {"-b:a", bitRate, output.string()});
    return args;
}

DeliveryLoopSettings deliveryLoopSettings(const PremiumFinishingPack& pack, double requestedTruePeak) {
    DeliveryLoopSettings settings;
    settings.passes = static_cast<int>(std::max<int64_t>(0, pack.postEncodeTruePeakMaxCorrectionPasses));
    settings.totalTrimDb = pack.postEncodeTruePeakMaxTotalTrimDb;
    settings.maxStepDb = pack.postEncodeTruePeakMaxStepDb;
    if (std::abs(1 + requestedTruePeak) > 0.0001) {
        settings.passes = std::max(settings.passes, 5);
        settings.totalTrimDb = std::max(settings.totalTrimDb, 2.0);
    }
    settings.stopThresholdDbtp = requestedTruePeak;
    settings.renderCeilingDbtp = limiterCeiling(requestedTruePeak).ceiling;
    return settings;
}

std::optional<double> nextDeliveryTrim(const DeliveryLoopSettings& settings, double trimDb, int corrections,
                                       double truePeak) {
    if (std::isnan(truePeak) || truePeak <= settings.stopThresholdDbtp) return std::nullopt;
    const double remaining = settings.totalTrimDb - trimDb;
    if (remaining <= 0) return std::nullopt;
    const double over = truePeak - settings.renderCeilingDbtp;
    const double step = std::min({remaining, settings.maxStepDb, std::max(over, 0.05)});
    if (step <= 0 || corrections >= settings.passes) return std::nullopt;
    return trimDb + step;
}

ExportReport exportEncodedDelivery(const Float32AudioClipPtr& clip, ExportFormat format,
                                   const MasteringOptions& options, const std::filesystem::path& destination,
                                   const PremiumFinishingPack& pack, const ExportHooks& hooks) {
    const ExportFormatGroup formatGroup = group(format);
    if (formatGroup == ExportFormatGroup::wav) {
        throw masteringEngineError(std::string(engine_error_message::lossyExportFormat), 144);
    }
    const bool isM4A = formatGroup == ExportFormatGroup::m4a;
    const ToolRunner runner = hooks.runner ? hooks.runner : defaultToolRunner();
    const std::filesystem::path ffmpeg = hooks.locateFFmpeg ? hooks.locateFFmpeg() : locateBundledFFmpeg();

    // From here every exit removes the job folder.
    JobDirectory job = JobDirectory::create(appSupportDirectory("EncodedDownloads"));
    const std::filesystem::path input = job.path() / "master.float32.wav";
    const std::filesystem::path delivery = job.path() / (isM4A ? "delivery.m4a" : "delivery.mp3");
    {
        const WavImage image = clip->canonicalFloat32WavData();
        writeFileAtomically(input,
                            std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
    }
    pack.validate();

    const std::string encoder = isM4A ? chooseAACEncoder(ffmpeg) : "libmp3lame";
    const double requestedTP = normalizedTruePeak(options.truePeakDbTP);
    const DeliveryLoopSettings loop = deliveryLoopSettings(pack, requestedTP);
    const std::string bitRateText = std::to_string(bitRate(format).value_or(320)) + "k";
    const std::optional<int64_t> roundedRate = roundToInt64(clip->pcmBuffer().sampleRate());
    const int sourceRate = static_cast<int>(std::clamp<int64_t>(roundedRate.value_or(48000), 1, 1000000));
    const int encodeRate = deliverySampleRate(encoder, sourceRate);
    const std::string sampleFormat = deliveryEncoderSampleFormat(encoder);
    const double targetLufs = engineLoudnessTarget(options.loudness);
    const double lra = std::clamp(pack.defaultDeliveryLra, 1.0, 50.0);
    const std::string laterMode =
        (isM4A && FFmpegCapabilityCache::shared().supportsLoudnormMeasureMode(ffmpeg)) ? "tp" : "full";

    JobDirectory guard = JobDirectory::createNamed(
        job.path() / ("." + delivery.stem().string() + ".tp-guard-" + Uuid::random().text()));

    ExportReport report;
    report.ceilingDbtp = requestedTP;
    std::vector<Attempt> attempts;
    std::vector<std::string> coderOptions;
    const auto encodeAndMeasure = [&](double trimDb, const std::vector<std::string>& extraOptions) {
        const int number = static_cast<int>(attempts.size()) + 1;
        const std::filesystem::path file =
            guard.path() / ("attempt-" + std::to_string(number) + (isM4A ? ".m4a" : ".mp3"));
        runner(ffmpeg, deliveryEncodeArguments(
                           input, deliveryPreEncodeChain(sampleFormat, encodeRate, "delivery", trimDb),
                           encoder, extraOptions, bitRateText, file));
        const std::string mode = (number == 1 || !isM4A) ? "full" : laterMode;
        const ToolOutput measured =
            runner(ffmpeg, {"-hide_banner", "-nostats", "-nostdin", "-i", file.string(), "-vn", "-af",
                            deliveryMeasureFilter(targetLufs, requestedTP, lra, mode), "-c:a", "pcm_f64le",
                            "-f", "null", "-"});
        const LoudnormReport parsed =
            parseLoudnormJSON(measured.standardError + "\n" + measured.standardOutput);
        attempts.push_back({file, loudnormDouble(parsed, "input_tp"), trimDb});
        report.attemptTruePeaks.push_back(attempts.back().truePeak);
        return attempts.back().truePeak;
    };

    double trim = 0;
    int corrections = 0;
    double truePeak = encodeAndMeasure(trim, coderOptions);
    if (encoder == "aac" && !(std::isnan(truePeak) || truePeak <= loop.stopThresholdDbtp)) {
        // FFmpeg's native AAC encoder overshoots less with its fast coder on loud masters; keep it only when
        // it measures better.
        const std::vector<std::string> fast = {"-aac_coder", "fast"};
        const double fastPeak = encodeAndMeasure(trim, fast);
        if (fastPeak < truePeak) {
            coderOptions = fast;
            truePeak = fastPeak;
        }
    }
    while (const std::optional<double> next = nextDeliveryTrim(loop, trim, corrections, truePeak)) {
        trim = *next;
        ++corrections;
        truePeak = encodeAndMeasure(trim, coderOptions);
    }

    if (attempts.empty()) {
        throw masteringEngineError(std::string(engine_error_message::encodedM4aMeasurement), 302);
    }
    // Trimming is not monotonic for lossy encoders: deliver the lowest measured true peak, not the last.
    const Attempt& best = *std::min_element(attempts.begin(), attempts.end(), lowerPeak);
    if (isM4A) {
        runner(ffmpeg, {"-hide_banner", "-nostdin", "-y", "-i", best.file.string(), "-vn", "-map", "0:a:0",
                        "-c:a", "copy", "-movflags", "+faststart", delivery.string()});
    } else {
        std::filesystem::copy_file(best.file, delivery, std::filesystem::copy_options::overwrite_existing);
    }
    guard.remove();
    replaceFileAtomically(destination, delivery);

    report.encodes = static_cast<int>(attempts.size());
    report.encoderOptions = coderOptions;
    report.achievedTruePeakDbtp = best.truePeak;
    report.meetsTruePeakCeiling = !(best.truePeak > requestedTP);
    if (!report.meetsTruePeakCeiling) {
        report.warning = "The exported file peaks at " + formatFixed(best.truePeak, 2) + " dBTP, above the " +
                         formatFixed(requestedTP, 2) + " dBTP ceiling.";
    }
    return report;
}

}  // namespace zantoro
