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

std::vector<std::string> verifyFilters(int outputRate) {
    // FFmpeg's own meter, the one a user or a delivery check would run on the file.
    return {"ebur128=peak=true:framelog=verbose"};
}

std::string finalPassGraph(const FinalPassLayout& layout, const FinalPassSettings& settings) {
    const std::string frames = std::to_string(layout.outputFrames);
    return joinGraphStatements({
        labelledFilterChain("0:a", "finalize", finalFilters(layout, settings)),
        labelledFilterChain("finalize", "delivered",
                            {aresampleFilter(layout.outputRate, 28, true), std::string(kStereoFloatFormat),
                             "apad=whole_len=" + frames, "atrim=end_sample=" + frames}),
        "[delivered]asplit=2[delivery][verify_in]",
        labelledFilterChain("verify_in", "verify", verifyFilters(layout.outputRate)),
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

Ebur128Summary parseEbur128Summary(std::string_view text) {
    Ebur128Summary summary{kNaN, kNaN};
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
    // The oversampled astats peak, when present, is the finer true-peak figure.
    constexpr std::string_view marker = "Peak level dB:";
    const size_t peakAt = text.rfind(marker);
    if (peakAt != std::string_view::npos) {
        std::string_view rest = text.substr(peakAt + marker.size());
        rest = rest.substr(0, rest.find('\n'));
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
            rest.remove_suffix(1);
        if (const auto value = strictDouble(rest)) summary.truePeakDbtp = *value;
    }
    return summary;
}

namespace {

// ebur128 prints its true peak with one decimal: a printed value can hide up to half a step more.
double worstCaseTruePeak(const Ebur128Summary& measured, const VerifyTargets& targets) {
    return measured.truePeakDbtp + 0.5 * targets.truePeakResolutionDb;
}

}  // namespace

bool meetsTargets(const Ebur128Summary& measured, const VerifyTargets& targets) {
    return worstCaseTruePeak(measured, targets) <= targets.ceilingDbtp &&
           std::abs(measured.integratedLufs - targets.targetLufs) <= targets.loudnessToleranceLu;
}

std::optional<FinalPassSettings> correctedFinalPass(const FinalPassSettings& current,
                                                    const Ebur128Summary& measured,
                                                    const VerifyTargets& targets,
                                                    const FinalPassSettings* previous,
                                                    const Ebur128Summary* previousMeasured) {
    if (!std::isfinite(measured.integratedLufs) || std::isnan(measured.truePeakDbtp)) return std::nullopt;
    if (meetsTargets(measured, targets)) return std::nullopt;
    FinalPassSettings next = current;
    const double loudnessOff = targets.targetLufs - measured.integratedLufs;
    if (std::abs(loudnessOff) > targets.loudnessToleranceLu) {
        // A limiter working hard eats part of every added dB: once two attempts show how much loudness one dB
        // of gain bought, step by that slope (secant), kept between 0.25 and 1.
        double slope = 1;
        if (previous && previousMeasured && std::isfinite(previousMeasured->integratedLufs)) {
            const double gainStep = current.gainDb - previous->gainDb;
            if (std::abs(gainStep) > 0.05) {
                const double observed =
                    (measured.integratedLufs - previousMeasured->integratedLufs) / gainStep;
                if (std::isfinite(observed)) slope = std::clamp(observed, 0.25, 1.0);
            }
        }
        next.gainDb =
            std::clamp(current.gainDb + loudnessOff / slope, targets.minimumGainDb, targets.maximumGainDb);
    }
    const double overshoot = worstCaseTruePeak(measured, targets) - targets.ceilingDbtp;
    // Driving the oversampled limiter harder makes the peaks between samples that the return to the output
    // rate brings back larger: a gain raise through a working limiter lowers its limit by a tenth of the
    // raise.
    const double raise = current.limiterOn ? std::max(0.0, next.gainDb - current.gainDb) : 0.0;
    if (overshoot > 0 || raise > 0) {
        next.limitDb =
            std::max(kLowestLimitDb, current.limitDb - std::max(0.0, overshoot + 0.02) - 0.1 * raise);
    }
    if (overshoot > 0) {
        next.limiterOn = true;
    } else if (!current.limiterOn && worstCaseTruePeak(measured, targets) + (next.gainDb - current.gainDb) >
                                         current.limitDb + 0.000001) {
        next.limiterOn = true;
    }
    if (next == current) return std::nullopt;
    return next;
}

size_t bestFinalAttempt(const std::vector<Ebur128Summary>& attempts, const VerifyTargets& targets) {
    // Within the ceiling as printed beats over it (the lowest true peak wins among those over). Among those
    // within, a loudness inside the tolerance comes first, then one surely within the ceiling (even at the
    // worst the printed value allows), then the closest loudness.
    struct Key {
        int over;            // 0 within as printed, 1 over
        double overPeak;     // for those over: the true peak
        int outOfTolerance;  // 0 loudness within the tolerance
        int unsure;          // 0 surely within the ceiling
        double off;          // loudness distance
        bool operator<(const Key& o) const {
            if (over != o.over) return over < o.over;
            if (over) return overPeak < o.overPeak;
            if (outOfTolerance != o.outOfTolerance) return outOfTolerance < o.outOfTolerance;
            if (!outOfTolerance && unsure != o.unsure) return unsure < o.unsure;
            return off < o.off;
        }
    };
    const auto key = [&](const Ebur128Summary& s) {
        double off = std::abs(s.integratedLufs - targets.targetLufs);
        if (std::isnan(off)) off = std::numeric_limits<double>::infinity();
        const double peak =
            std::isnan(s.truePeakDbtp) ? std::numeric_limits<double>::infinity() : s.truePeakDbtp;
        return Key{peak <= targets.ceilingDbtp ? 0 : 1, peak, off <= targets.loudnessToleranceLu ? 0 : 1,
                   worstCaseTruePeak(s, targets) <= targets.ceilingDbtp ? 0 : 1, off};
    };
    size_t best = 0;
    for (size_t i = 1; i < attempts.size(); ++i) {
        if (key(attempts[i]) < key(attempts[best])) best = i;
    }
    return best;
}

}  // namespace zantoro
