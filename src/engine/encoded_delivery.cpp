#include "engine/encoded_delivery.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include "audio/audio_errors.h"
#include "audio/audio_file_reader.h"
#include "audio/ffmpeg_tools.h"
#include "engine/atomic_replace.h"
#include "engine/capability_cache.h"
#include "engine/delivery_encoders.h"
#include "engine/graph/engine_errors.h"
#include "engine/graph/filter_graph_text.h"
#include "engine/graph/polished_chain.h"
#include "engine/headroom_check.h"
#include "engine/job_directory.h"
#include "engine/master_meter.h"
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
    DeliveryMeasurement measured;
    DeliveryShaping shaping;
};

// The limiter in front of the encoder catches peaks, not the body: a short attack and a release of a few
// milliseconds. On a loud master the peaks it takes 1.5-2 dB off come every few milliseconds; a release of
// 50 ms held the gain down between them and took 1 LU off the song, which the gain then put back into the
// peaks, and the next encode went over again.
constexpr double kDeliveryLimiterAttackMs = 0.5;
constexpr double kDeliveryLimiterReleaseMs = 5;
// The next limiter sits this much further under the ceiling than the last reading asks, more with each
// correction: the coder's overshoot moves a little when the peaks it rides on change.
constexpr double kDeliveryPeakMarginDb = 0.1;
// The least a gain correction takes off, unless the pack's step or what is left of its total is smaller.
constexpr double kDeliveryLeastStepDb = 0.05;
// The deepest limiter, under the render ceiling.
constexpr double kMaxDeliveryLimitingDb = 6;
// How far under the ceiling the last encode of a song whose every file was over it aims: the coder's noise
// follows the level it is given, but not to the hundredth.
constexpr double kDeliveryTrimMarginDb = 0.3;

bool meetsCeiling(const DeliveryMeasurement& m, double ceiling) {
    return !(m.truePeakDbtp > ceiling);
}

double loudnessMiss(const DeliveryMeasurement& m, double masterLufs) {
    if (!std::isfinite(m.integratedLufs) || !std::isfinite(masterLufs)) return 0;
    return std::abs(m.integratedLufs - masterLufs);
}

// Within the ceiling first, nearest the master's loudness next; over it, the lowest peak. NaN peaks last.
bool betterAttempt(const Attempt& a, const Attempt& b, double ceiling, double masterLufs) {
    if (std::isnan(a.measured.truePeakDbtp) != std::isnan(b.measured.truePeakDbtp))
        return std::isnan(b.measured.truePeakDbtp);
    const bool aMeets = meetsCeiling(a.measured, ceiling), bMeets = meetsCeiling(b.measured, ceiling);
    if (aMeets != bMeets) return aMeets;
    if (aMeets) return loudnessMiss(a.measured, masterLufs) < loudnessMiss(b.measured, masterLufs);
    return a.measured.truePeakDbtp < b.measured.truePeakDbtp;
}

}  // namespace

std::string deliveryPreEncodeChain(const std::string& sampleFormat, int sampleRate, const std::string& label,
                                   const DeliveryShaping& shaping, int leadInFrames, double coderInputScale) {
    std::vector<std::string> filters;
    if (std::abs(shaping.gainDb) > 0.0001)
        filters.push_back("volume=" + graphNumber(shaping.gainDb, 4) + "dB");
    if (shaping.limitDbfs) {
        filters.push_back(
            floatResampler(limiterOversamplingRate(sampleRate), kLimiterResamplerPrecision, "dbl"));
        filters.push_back(limiterFilter(false, std::pow(10.0, *shaping.limitDbfs / 20),
                                        kDeliveryLimiterAttackMs, kDeliveryLimiterReleaseMs));
        // A limiter riding a lopsided mix's fuller half-waves leaves an offset the master did not have; a
        // one-pole high-pass at 2 Hz takes it off (0.04 dB at 20 Hz).
        filters.push_back("highpass=f=2:poles=1");
    }
    if (shaping.trimDb > 0.0001) filters.push_back("volume=" + graphNumber(-shaping.trimDb, 4) + "dB");
    filters.push_back(aresampleFilter(sampleRate));
    if (leadInFrames > 0) {
        const std::string frames = formatInteger(leadInFrames);
        filters.push_back("adelay=" + frames + "S:all=1");
        filters.push_back("asetpts=PTS-" + frames + "/SR/TB");
    }
    // The coder's own input scale, given back where the coder takes it: what it codes is what the chain above
    // made, the song's level and peaks as they were. Not a gain on the song, which nothing here raises.
    if (coderInputScale > 0 && std::abs(coderInputScale - 1) > 1e-9)
        filters.push_back("volume=" + graphNumber(1 / coderInputScale, 6));
    filters.push_back("aformat=sample_fmts=" + sampleFormat + ":channel_layouts=stereo");
    return labelledFilterChain("0:a", label, filters);
}

std::vector<std::string> deliveryDecodeArguments(const std::filesystem::path& encoded,
                                                 const std::filesystem::path& decoded) {
    return {"-hide_banner",
            "-nostats",
            "-nostdin",
            "-y",
            "-i",
            encoded.string(),
            "-filter_complex",
            "[0:a:0]asplit=2[decoded][peak];[peak]aresample=192000,astats=metadata=0:reset=0:measure_overall="
            "Peak_level:measure_perchannel=none,anullsink",
            "-map",
            "[decoded]",
            "-c:a",
            "pcm_f32le",
            "-f",
            "wav",
            decoded.string()};
}

DeliveryMeasurement measureDecodedDelivery(const std::filesystem::path& decoded) {
    const std::unique_ptr<AudioFileReader> reader = AudioFileReader::open(decoded);
    const std::optional<PcmBuffer> samples = readRemainingFrames(*reader);
    if (!samples || samples->frameLength() == 0) throw audio_errors::float32WavNotDecoded();
    const Ebur128Summary reading = measureLoudness(*samples, 0, samples->frameLength());
    return {reading.truePeakDbtp, reading.integratedLufs};
}

std::vector<std::string> deliveryEncodeArguments(const std::filesystem::path& input, const std::string& chain,
                                                 const std::string& encoder, const std::string& bitRate,
                                                 const std::filesystem::path& output, int movieTimescale) {
    std::vector<std::string> args = {
        "-hide_banner", "-nostdin", "-y",         "-i",   input.string(), "-filter_complex",
        chain,          "-map",     "[delivery]", "-c:a", encoder};
    if (encoder == "libfdk_aac") args.insert(args.end(), {"-profile:a", "aac_low"});
    // FFmpeg's own coder replaces bands it finds noise-like with noise of the same energy, and its temporal
    // noise shaping can gather a frame's noise into a burst at an onset. On a loud master's hats and cymbals
    // either puts a few samples up to 9 dB over the master's peak (or 6 dB over a quiet passage's), at any
    // bit rate, where no limiter in front of the encoder reaches. Without them those frames carry ordinary
    // coding noise.
    if (encoder == "aac") args.insert(args.end(), {"-aac_pns", "0", "-aac_tns", "0"});
    args.insert(args.end(), {"-b:a", bitRate});
    if (movieTimescale > 0) args.insert(args.end(), {"-movie_timescale", formatInteger(movieTimescale)});
    args.push_back(output.string());
    return args;
}

std::vector<std::string> deliveryCopyArguments(const std::filesystem::path& attempt, int movieTimescale,
                                               const std::filesystem::path& output) {
    return {"-hide_banner",
            "-nostdin",
            "-y",
            "-i",
            attempt.string(),
            "-vn",
            "-map",
            "0:a:0",
            "-c:a",
            "copy",
            "-movflags",
            "+faststart",
            "-movie_timescale",
            formatInteger(movieTimescale),
            output.string()};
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

double coderOvershootDb(const DeliveryShaping& shaping, double masterPeakDbtp, double decodedPeakDbtp) {
    if (std::isnan(decodedPeakDbtp)) return 0;
    const double given =
        std::min(std::isfinite(masterPeakDbtp) ? masterPeakDbtp + shaping.gainDb : decodedPeakDbtp,
                 shaping.limitDbfs.value_or(std::numeric_limits<double>::infinity()));
    return std::max(0.0, decodedPeakDbtp - given);
}

std::optional<DeliveryShaping> nextDeliveryShaping(const DeliveryLoopSettings& settings,
                                                   const DeliveryShaping& current, int corrections,
                                                   double masterPeakDbtp, double masterLufs,
                                                   const DeliveryMeasurement& measured,
                                                   double largestOvershootDb) {
    const double tp = measured.truePeakDbtp;
    if (std::isnan(tp)) return std::nullopt;
    const bool peakOver = tp > settings.stopThresholdDbtp;
    const double louder = (std::isfinite(measured.integratedLufs) && std::isfinite(masterLufs))
                              ? measured.integratedLufs - masterLufs
                              : 0.0;
    const bool tooLoud = louder > kDeliveryLoudnessToleranceLu;
    if (!peakOver && !tooLoud) return std::nullopt;
    if (corrections >= settings.passes) return std::nullopt;

    DeliveryShaping next = current;
    if (tooLoud) {
        // The gain comes down by what the file is too loud, within the pack's step and what is left of its
        // total, and at least 0.05 dB.
        const double remaining = std::max(0.0, settings.totalTrimDb + current.gainDb);
        const double step = std::min({settings.maxStepDb, remaining, std::max(louder, kDeliveryLeastStepDb)});
        if (step > 0) next.gainDb = current.gainDb - step;
    }
    std::optional<double> limit = current.limitDbfs;
    if (peakOver) {
        // What the coder added on top of the peak it was given. Its overshoot is the coding noise riding on
        // the peaks, so it differs from encode to encode of the same song (1.1 to 3.7 dB at 96-128 kbps on
        // one loud master): the largest seen so far, not the last, says where the next limiter must sit.
        const double overshoot =
            std::max(coderOvershootDb(current, masterPeakDbtp, tp), std::max(0.0, largestOvershootDb));
        limit = std::max(settings.renderCeilingDbtp - kMaxDeliveryLimitingDb,
                         settings.renderCeilingDbtp - overshoot - kDeliveryPeakMarginDb * (1 + corrections));
    }
    const bool masterKnown = std::isfinite(masterPeakDbtp);
    const bool bodyUnder = limit && masterKnown && masterPeakDbtp + next.gainDb <= *limit;
    next.limitDbfs = bodyUnder ? std::nullopt : limit;
    const auto same = [](const DeliveryShaping& a, const DeliveryShaping& b) {
        return std::abs(a.gainDb - b.gainDb) < 0.005 && a.limitDbfs.has_value() == b.limitDbfs.has_value() &&
               (!a.limitDbfs || std::abs(*a.limitDbfs - *b.limitDbfs) < 0.005);
    };
    if (same(next, current)) return std::nullopt;
    return next;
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
    const int leadIn = isM4A ? kAacLeadInFrames : 0;
    const double coderInputScale = isM4A ? 1.0 : mp3CoderInputScale(bitRate(format).value_or(320));
    const std::function<DeliveryMeasurement(const std::filesystem::path&)> meter =
        hooks.meter ? hooks.meter : measureDecodedDelivery;
    // The master's own reading, on this thread's neighbour while the first encode runs: the delivery keeps
    // its loudness, and the coder's overshoot is read against its peak.
    std::future<Ebur128Summary> masterReading = std::async(std::launch::async, [clip] {
        const PcmBuffer& pcm = clip->pcmBuffer();
        return measureLoudness(pcm, 0, pcm.frameLength());
    });

    JobDirectory guard = JobDirectory::createNamed(
        job.path() / ("." + delivery.stem().string() + ".tp-guard-" + Uuid::random().text()));

    ExportReport report;
    report.ceilingDbtp = requestedTP;
    std::vector<Attempt> attempts;
    const auto encodeAndMeasure = [&](const DeliveryShaping& shaping) {
        const int number = static_cast<int>(attempts.size()) + 1;
        const std::filesystem::path file =
            guard.path() / ("attempt-" + std::to_string(number) + (isM4A ? ".m4a" : ".mp3"));
        runner(ffmpeg,
               deliveryEncodeArguments(
                   input, deliveryPreEncodeChain(sampleFormat, encodeRate, "delivery", shaping, leadIn,
                                                          coderInputScale),
                   encoder, bitRateText, file, isM4A ? encodeRate : 0));
        // The file as a player decodes it, read by the meter that read the master: the loudness the report
        // compares and the loop corrects is one meter's, not two meters' difference (FFmpeg's loudnorm read
        // a master whose level steps up to 0.7 LU under this one). The decoded samples are dropped once read.
        const std::filesystem::path decoded = file.parent_path() / (file.stem().string() + ".decoded.wav");
        const ToolOutput decoding = runner(ffmpeg, deliveryDecodeArguments(file, decoded));
        DeliveryMeasurement reading = meter(decoded);
        std::filesystem::remove(decoded);
        // The meter interpolates 4x; on a coder's noise near the top of the band a 192 kHz reading can be a
        // few tenths higher, and the ceiling holds for the higher of the two.
        reading.truePeakDbtp = std::max(
            reading.truePeakDbtp, parsePeakLevel(decoding.standardError + "\n" + decoding.standardOutput));
        attempts.push_back({file, reading, shaping});
        report.attemptTruePeaks.push_back(attempts.back().measured.truePeakDbtp);
        return attempts.back().measured;
    };

    DeliveryShaping shaping;
    int corrections = 0;
    DeliveryMeasurement measured = encodeAndMeasure(shaping);
    const Ebur128Summary master = masterReading.get();
    double largestOvershoot = 0;
    while (true) {
        largestOvershoot =
            std::max(largestOvershoot, coderOvershootDb(shaping, master.truePeakDbtp, measured.truePeakDbtp));
        const std::optional<DeliveryShaping> next =
            nextDeliveryShaping(loop, shaping, corrections, master.truePeakDbtp, master.integratedLufs,
                                measured, largestOvershoot);
        if (!next) break;
        shaping = *next;
        ++corrections;
        measured = encodeAndMeasure(shaping);
    }

    if (attempts.empty()) {
        throw masteringEngineError(std::string(engine_error_message::encodedM4aMeasurement), 302);
    }
    // Neither the peak nor the loudness moves monotonically with a lossy encoder: the best reading is
    // delivered, not the last.
    const auto bestAttempt = [&]() -> const Attempt& {
        return *std::min_element(attempts.begin(), attempts.end(), [&](const Attempt& a, const Attempt& b) {
            return betterAttempt(a, b, requestedTP, master.integratedLufs);
        });
    };
    // The passes spent and every file over the ceiling (the best is then the lowest): the coder's noise on
    // this master rides higher than any limiter in front of it allowed for (it moves from encode to encode,
    // so a deeper limiter need not land lower). The lowest file is encoded once more from its own input
    // turned down by what it was over and a margin: the noise follows the level the coder is given, so that
    // file lands within the ceiling, and the loudness it gives up is told like any other miss.
    if (const Attempt& lowest = bestAttempt();
        loop.passes > 0 && loop.totalTrimDb + lowest.shaping.gainDb > 0 &&
        std::isfinite(lowest.measured.truePeakDbtp) && !meetsCeiling(lowest.measured, requestedTP)) {
        DeliveryShaping trimmed = lowest.shaping;
        // A gain taken off the whole song: together with the loop's, within the pack's total.
        const double trim = std::min(lowest.measured.truePeakDbtp - requestedTP + kDeliveryTrimMarginDb,
                                     std::max(0.0, loop.totalTrimDb + lowest.shaping.gainDb));
        trimmed.trimDb += trim;
        report.lastResort = LastResortEncode{trim, encodeAndMeasure(trimmed), false};
    }
    const Attempt& best = bestAttempt();
    if (report.lastResort) report.lastResort->delivered = &best == &attempts.back();
    if (isM4A) {
        runner(ffmpeg, deliveryCopyArguments(best.file, encodeRate, delivery));
    } else {
        std::filesystem::copy_file(best.file, delivery, std::filesystem::copy_options::overwrite_existing);
    }
    guard.remove();
    replaceFileAtomically(destination, delivery, hooks.besideTemporary);

    report.encodes = static_cast<int>(attempts.size());
    report.achievedTruePeakDbtp = best.measured.truePeakDbtp;
    report.meetsTruePeakCeiling = meetsCeiling(best.measured, requestedTP);
    if (std::isfinite(best.measured.integratedLufs) && std::isfinite(master.integratedLufs)) {
        report.achievedLoudnessLufs = best.measured.integratedLufs;
        report.masterLoudnessLufs = master.integratedLufs;
        report.meetsLoudness =
            loudnessMiss(best.measured, master.integratedLufs) <= kDeliveryLoudnessToleranceLu;
    }
    std::vector<std::string> misses;
    if (!report.meetsTruePeakCeiling) {
        misses.push_back("peaks at " + formatFixed(best.measured.truePeakDbtp, 2) + " dBTP, above the " +
                         formatFixed(requestedTP, 2) + " dBTP ceiling");
    }
    if (!report.meetsLoudness) {
        misses.push_back("measures " + formatFixed(*report.achievedLoudnessLufs, 2) +
                         " LUFS against the master's " + formatFixed(*report.masterLoudnessLufs, 2) +
                         " LUFS");
    }
    if (!misses.empty()) {
        report.warning =
            "The exported file " + misses.front() + (misses.size() > 1 ? " and " + misses.back() : "") + ".";
    }
    return report;
}

}  // namespace zantoro
