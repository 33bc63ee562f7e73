#include "engine/final_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/graph/filter_graph_text.h"
#include "engine/graph/polished_chain.h"
#include "engine/strict_number.h"

namespace zantoro {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// alimiter refuses limits below 0.0625 (about -24 dBFS).
constexpr double kLowestLimitDb = -24.0;

// The number after `label` on a line, e.g. "    I:         -23.0 LUFS".
std::optional<double> figureAfter(std::string_view line, std::string_view label) {
    size_t at = line.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    // The label must start the line's text.
    for (size_t i = 0; i < at; ++i) {
        if (line[i] != ' ' && line[i] != '\t') return std::nullopt;
    }
    std::string_view rest = line.substr(at + label.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    const size_t end = rest.find_first_of(" \t\r");
    return strictDouble(rest.substr(0, end));
}

}  // namespace

int64_t framesAtRate(int64_t frames, double fromRate, int toRate) {
    if (!(fromRate > 0)) return frames;
    return static_cast<int64_t>(std::llround(static_cast<double>(frames) * toRate / fromRate));
}

std::vector<std::string> finalFilters(const FinalPassLayout& layout, const FinalPassSettings& settings) {
    std::vector<std::string> filters;
    filters.push_back("atrim=start_sample=" + std::to_string(layout.trimStartFrames) +
                      ":end_sample=" + std::to_string(layout.trimStartFrames + layout.renderFrames));
    filters.push_back("asetpts=PTS-STARTPTS");
    filters.push_back("volume=" + graphNumber(settings.gainDb, 4) + "dB");
    if (settings.limiterOn) {
        filters.push_back(aresampleFilter(limiterOversamplingRate(layout.renderRate), 28, true));
        filters.push_back(limiterFilter(layout.truePeakDetection, std::pow(10.0, settings.limitDb / 20.0),
                                        layout.attackMs, layout.releaseMs));
        filters.push_back(aresampleFilter(layout.renderRate, 28, true));
    }
    return filters;
}

std::vector<std::string> verifyFilters(int loops, int64_t frames) {
    // FFmpeg's own meter, the one a user or a delivery check would run on the file. Its running figures
    // carry three decimals; the last ones printed are those of the whole master.
    std::vector<std::string> filters;
    if (loops > 0) {
        filters.push_back("aloop=loop=" + std::to_string(loops) + ":size=" + std::to_string(frames));
    }
    filters.push_back("ebur128=peak=true:metadata=1:framelog=verbose");
    filters.push_back("ametadata=mode=print:key=lavfi.r128.I");
    filters.push_back("ametadata=mode=print:key=lavfi.r128.true_peak");
    return filters;
}

std::string finalPassGraph(const FinalPassLayout& layout, const FinalPassSettings& settings) {
    const std::string frames = std::to_string(layout.outputFrames);
    return joinGraphStatements({
        labelledFilterChain("0:a", "finalize", finalFilters(layout, settings)),
        labelledFilterChain("finalize", "delivered",
                            {aresampleFilter(layout.outputRate, 28, true), std::string(kStereoFloatFormat),
                             "apad=whole_len=" + frames, "atrim=end_sample=" + frames}),
        "[delivered]asplit=2[delivery][verify_in]",
        labelledFilterChain("verify_in", "verify", verifyFilters(layout.measureLoops, layout.outputFrames)),
    });
}

std::vector<std::string> finalPassArguments(const std::filesystem::path& polished, const std::string& graph,
                                            const std::filesystem::path& master) {
    return {"-hide_banner",
            "-nostdin",
            "-stats_period",
            "0.25",
            "-progress",
            "pipe:1",
            "-y",
            "-i",
            polished.string(),
            "-filter_complex",
            graph,
            "-map",
            "[delivery]",
            "-c:a",
            "pcm_f32le",
            master.string(),
            "-map",
            "[verify]",
            "-f",
            "null",
            "-"};
}

namespace {

// The value of the last "key=value" line, e.g. "[Parsed_ametadata_3 @ 0x5] lavfi.r128.I=-11.204".
std::optional<double> lastMetadataValue(std::string_view text, std::string_view key) {
    size_t at = text.rfind(key);
    while (at != std::string_view::npos) {
        const bool startsField = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n';
        if (startsField) {
            std::string_view rest = text.substr(at + key.size());
            rest = rest.substr(0, rest.find('\n'));
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.remove_suffix(1);
            return strictDouble(rest);
        }
        if (at == 0) break;
        at = text.rfind(key, at - 1);
    }
    return std::nullopt;
}

}  // namespace

Ebur128Summary parseEbur128Summary(std::string_view text) {
    Ebur128Summary summary{kNaN, kNaN, 0.05};
    // A filter graph that FFmpeg configures and drops before the real run prints a summary of nothing;
    // the real one comes last.
    const size_t at = text.rfind("Summary:");
    if (at != std::string_view::npos) {
        std::string_view rest = text.substr(at);
        bool inTruePeak = false;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (line.find("True peak:") != std::string_view::npos) inTruePeak = true;
            if (const auto value = figureAfter(line, "I:"); value && std::isnan(summary.integratedLufs)) {
                summary.integratedLufs = *value;
            }
            if (inTruePeak) {
                if (const auto value = figureAfter(line, "Peak:")) summary.truePeakDbtp = *value;
            }
        }
    }
    // The running figures, when printed, are the finer reading of the same meter.
    if (const auto lufs = lastMetadataValue(text, "lavfi.r128.I=")) summary.integratedLufs = *lufs;
    if (const auto peak = lastMetadataValue(text, "lavfi.r128.true_peak="); peak && *peak >= 0) {
        // A linear figure with three decimals: up to half a thousandth more.
        summary.truePeakDbtp = *peak > 0 ? 20 * std::log10(*peak) : -std::numeric_limits<double>::infinity();
        summary.truePeakUncertaintyDb = *peak > 0 ? 20 * std::log10((*peak + 0.0005) / *peak) : 0.0;
    }
    return summary;
}

double worstCaseTruePeak(const Ebur128Summary& measured) {
    return measured.truePeakDbtp + measured.truePeakUncertaintyDb;
}

namespace {

double allowedTruePeak(const VerifyTargets& targets) {
    return targets.ceilingDbtp - targets.truePeakGuardDb;
}

// Loudness bought per dB of gain, judged from the limiter's first bite: the attempt lost `loss` LU against
// the unlimited projection while its peaks went `excess` dB over the limit. Taken as the average share the
// limiter left (measured steps on music land closer than with a loss growing faster than the drive).
double firstAttemptSlope(double loss, double excess) {
    if (!(loss > 0.02) || !(excess > 0.05)) return 1;
    return std::clamp(1 - loss / excess, 0.15, 1.0);
}

}  // namespace

bool meetsTargets(const Ebur128Summary& measured, const VerifyTargets& targets) {
    return worstCaseTruePeak(measured) <= allowedTruePeak(targets) &&
           std::abs(measured.integratedLufs - targets.targetLufs) <= targets.loudnessToleranceLu;
}

std::optional<FinalPassSettings> correctedFinalPass(const FinalPassSettings& current,
                                                    const Ebur128Summary& measured,
                                                    const VerifyTargets& targets,
                                                    const FinalPassSettings* previous,
                                                    const Ebur128Summary* previousMeasured) {
    if (!std::isfinite(measured.integratedLufs) || std::isnan(measured.truePeakDbtp)) return std::nullopt;
    const double worst = worstCaseTruePeak(measured);
    const double allowed = allowedTruePeak(targets);
    // A working limiter that leaves much of the ceiling unused costs loudness the user asked for.
    const bool farUnder = current.limiterOn && worst < allowed - std::max(0.45, targets.unusedHeadroomDb);
    if (meetsTargets(measured, targets) && !farUnder) return std::nullopt;
    FinalPassSettings next = current;
    const double loudnessOff = targets.targetLufs - measured.integratedLufs;
    if (std::abs(loudnessOff) > targets.loudnessToleranceLu) {
        double slope = 1;
        bool fromHistory = false;
        if (previous && previousMeasured && std::isfinite(previousMeasured->integratedLufs)) {
            const double gainStep = current.gainDb - previous->gainDb;
            if (std::abs(gainStep) > 0.05) {
                const double observed =
                    (measured.integratedLufs - previousMeasured->integratedLufs) / gainStep;
                if (std::isfinite(observed)) {
                    slope = std::clamp(observed, 0.15, 1.0);
                    fromHistory = true;
                }
            }
        }
        if (!fromHistory && current.limiterOn && std::isfinite(targets.bodyLufs) &&
            std::isfinite(targets.bodyTruePeakDbtp)) {
            const double loss = targets.bodyLufs + current.gainDb - measured.integratedLufs;
            const double excess = targets.bodyTruePeakDbtp + current.gainDb - current.limitDb;
            if (loudnessOff > 0) slope = firstAttemptSlope(loss, excess);
        }
        next.gainDb =
            std::clamp(current.gainDb + loudnessOff / slope, targets.minimumGainDb, targets.maximumGainDb);
    }
    const double overshoot = worst - allowed;
    const double raise = current.limiterOn ? std::max(0.0, next.gainDb - current.gainDb) : 0.0;
    if (overshoot > 0) {
        next.limitDb = std::max(kLowestLimitDb, current.limitDb - overshoot - 0.02);
        next.limiterOn = true;
    } else if (current.limiterOn && worst < allowed - targets.unusedHeadroomDb) {
        // Headroom left: give it back, aiming a little under what is allowed.
        next.limitDb = std::min(allowed, current.limitDb + (allowed - 0.03 - worst));
    } else if (raise > 0) {
        // Driving the oversampled limiter harder makes the peaks between samples that the return to the
        // output rate brings back a little larger.
        next.limitDb = std::max(kLowestLimitDb, current.limitDb - 0.05 * raise);
    }
    if (!next.limiterOn && worst + (next.gainDb - current.gainDb) > current.limitDb + 0.000001) {
        next.limiterOn = true;
    }
    if (next == current) return std::nullopt;
    return next;
}

size_t bestFinalAttempt(const std::vector<Ebur128Summary>& attempts, const VerifyTargets& targets) {
    struct Key {
        int tier;            // 0 surely within the ceiling, 1 within only as read, 2 over
        double overPeak;     // for those over: the true peak
        int outOfTolerance;  // 0 loudness within the tolerance
        double off;          // loudness distance
        bool operator<(const Key& o) const {
            if (tier != o.tier) return tier < o.tier;
            if (tier == 2) return overPeak < o.overPeak;
            if (outOfTolerance != o.outOfTolerance) return outOfTolerance < o.outOfTolerance;
            return off < o.off;
        }
    };
    const double allowed = allowedTruePeak(targets);
    const auto key = [&](const Ebur128Summary& s) {
        double off = std::abs(s.integratedLufs - targets.targetLufs);
        if (std::isnan(off)) off = std::numeric_limits<double>::infinity();
        const double peak =
            std::isnan(s.truePeakDbtp) ? std::numeric_limits<double>::infinity() : s.truePeakDbtp;
        const int tier = worstCaseTruePeak(s) <= allowed ? 0 : peak <= allowed ? 1 : 2;
        return Key{tier, peak, off <= targets.loudnessToleranceLu ? 0 : 1, off};
    };
    size_t best = 0;
    for (size_t i = 1; i < attempts.size(); ++i) {
        if (key(attempts[i]) < key(attempts[best])) best = i;
    }
    return best;
}

}  // namespace zantoro
