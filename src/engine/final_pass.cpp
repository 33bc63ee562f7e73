#include "engine/final_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/final_limiter_tone.h"
#include "engine/graph/filter_graph_text.h"
#include "engine/graph/polished_chain.h"
#include "engine/strict_number.h"
#include "engine/tool_run.h"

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

double removeMasterOffset(PcmBuffer& master) {
    const uint32_t frames = master.frameLength();
    if (frames == 0) return 0;
    double largest = 0;
    // Straight through each channel's samples: this runs twice over every attempt's whole master.
    const size_t stride = master.stride();
    for (uint32_t c = 0; c < master.channelCount(); ++c) {
        float* const samples = master.channelData(c);
        double sum = 0;
        for (size_t i = 0; i < frames; ++i) sum += samples[i * stride];
        const double mean = sum / frames;
        if (mean == 0 || !std::isfinite(mean)) continue;
        for (size_t i = 0; i < frames; ++i)
            samples[i * stride] = static_cast<float>(samples[i * stride] - mean);
        largest = std::max(largest, std::abs(mean));
    }
    return largest;
}

double truePeakAfterOffset(double truePeakDbtp, double offset) {
    if (!(offset > 0) || !std::isfinite(truePeakDbtp)) return truePeakDbtp;
    return 20 * std::log10(std::pow(10.0, truePeakDbtp / 20) + offset);
}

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
        if (layout.lowEndShelfDb > 0.05)
            filters.push_back("lowshelf=f=" + graphNumber(kLowEndShelfHz, 1) + ":t=q:w=0.7:g=" +
                              graphNumber(std::min(layout.lowEndShelfDb, kMaximumToneShelfDb), 2));
        if (layout.highEndCutDb < -0.05)
            filters.push_back("equalizer=f=" + graphNumber(layout.highEndCutHz, 1) + ":t=o:w=1:g=" +
                              graphNumber(std::max(layout.highEndCutDb, -kMaximumToneShelfDb), 2));
        for (const OctaveBell& bell : layout.balanceBells) {
            if (!(std::abs(bell.gainDb) > 0.05)) continue;
            const std::string gain = graphNumber(
                std::clamp(bell.gainDb, -kMaximumToneShelfDb, maximumBalanceBellDb(bell.centreHz)), 2);
            if (!isTopOctaveShelf(bell)) {
                filters.push_back("equalizer=f=" + graphNumber(bell.centreHz, 1) + ":t=o:w=1:g=" + gain);
            } else if (bell.gainDb > 0) {
                filters.push_back("equalizer=f=" + graphNumber(kTopOctaveLiftHz, 1) +
                                  ":t=o:w=" + graphNumber(kTopOctaveLiftOctaves, 2) + ":g=" + gain);
            } else {
                filters.push_back("highshelf=f=" + graphNumber(kTopOctaveShelfHz, 1) +
                                  ":t=q:w=0.7:g=" + gain);
            }
        }
        // alimiter takes packed doubles only: the resamplers around it hand them so and take them back, so
        // that FFmpeg converts no oversampled stream of its own.
        filters.push_back(
            floatResampler(limiterOversamplingRate(layout.renderRate), kLimiterResamplerPrecision, "dbl"));
        filters.push_back(limiterFilter(layout.truePeakDetection, std::pow(10.0, settings.limitDb / 20.0),
                                        layout.attackMs, layout.releaseMs));
        filters.push_back(floatResampler(layout.renderRate, kLimiterResamplerPrecision, "flt"));
    }
    return filters;
}

bool needsSecondTruePeakOpinion(int outputRate) {
    return outputRate <= 0 || 192000 % outputRate != 0;
}

namespace {

// The graph from its first statement (ending in "[finalize]") to "[delivery]" (and "[verify]").
std::string finalGraphFrom(std::string head, const FinalPassLayout& layout) {
    const std::string frames = std::to_string(layout.outputFrames);
    const bool secondOpinion = needsSecondTruePeakOpinion(layout.outputRate);
    std::vector<std::string> statements = {
        std::move(head),
        labelledFilterChain("finalize", secondOpinion ? "delivered" : "delivery",
                            {aresampleFilter(layout.outputRate, 28, true), std::string(kStereoFloatFormat),
                             "apad=whole_len=" + frames, "atrim=end_sample=" + frames})};
    if (secondOpinion) {
        statements.push_back("[delivered]asplit=2[delivery][verify_in]");
        // FFmpeg's own true-peak meter as a second opinion: where the rate does not divide 192 kHz, meters
        // interpolate between samples differently (by a few tenths of a dB at 44.1 kHz), and the master must
        // be within the ceiling for both. Its running figure carries three decimals.
        statements.push_back(
            "[verify_in]ebur128=peak=true:metadata=1:framelog=verbose,ametadata=mode=print:key=lavfi.r128."
            "true_peak[verify]");
    }
    return joinGraphStatements(statements);
}

}  // namespace

std::string finalPassGraph(const FinalPassLayout& layout, const FinalPassSettings& settings) {
    return finalGraphFrom(labelledFilterChain("0:a", "finalize", finalFilters(layout, settings)), layout);
}

std::vector<std::string> finalPassArguments(const std::filesystem::path& polished, const std::string& graph,
                                            const std::filesystem::path& master, bool secondOpinion) {
    std::vector<std::string> args = {"-hide_banner",
                                     "-nostdin",
                                     "-stats_period",
                                     "0.25",
                                     "-progress",
                                     "pipe:1",
                                     "-y",
                                     kWavInputPacket[0],
                                     kWavInputPacket[1],
                                     "-i",
                                     polished.string(),
                                     "-filter_complex",
                                     graph,
                                     "-map",
                                     "[delivery]",
                                     "-c:a",
                                     "pcm_f32le",
                                     master.string()};
    if (secondOpinion) args.insert(args.end(), {"-map", "[verify]", "-f", "null", "-"});
    return args;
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

// How much loudness the limiter takes: loss = c × excess^p (LU), the excess being how far the projected
// true peak (the body's, plus the gain) goes over the limit (dB). The loss grows faster than the excess: p is
// read from two attempts that both limited, else taken as 2.
struct LimiterLoss {
    double c = 0;
    double p = 2;
    double at(double excess) const { return excess > 0 ? c * std::pow(excess, p) : 0.0; }
    double slopeAt(double excess) const { return excess > 0 ? c * p * std::pow(excess, p - 1) : 0.0; }
};

// The gain at which body + gain - loss(excess) meets the target, for a given limit. Past the excess where
// the model says one dB buys less than 0.15 LU it is continued at that slope (a limiter never makes the
// master quieter for more gain), so the curve rises and bends down, and Newton's steps are safe.
double gainForTarget(const LimiterLoss& loss, double bodyLufs, double bodyPeak, double limitDb, double target,
                     double startGain) {
    constexpr double kFlattest = 0.15;
    double kneeExcess = std::numeric_limits<double>::infinity();
    if (loss.c > 0 && loss.p > 1)
        kneeExcess = std::pow((1 - kFlattest) / (loss.c * loss.p), 1 / (loss.p - 1));
    const auto lufsAt = [&](double g) {
        const double excess = bodyPeak + g - limitDb;
        if (excess <= kneeExcess)
            return std::make_pair(bodyLufs + g - loss.at(excess), 1 - loss.slopeAt(excess));
        const double kneeGain = kneeExcess - bodyPeak + limitDb;
        return std::make_pair(bodyLufs + kneeGain - loss.at(kneeExcess) + kFlattest * (g - kneeGain),
                              kFlattest);
    };
    double g = startGain;
    for (int i = 0; i < 40; ++i) {
        const auto [lufs, slope] = lufsAt(g);
        const double step = std::clamp((target - lufs) / std::max(kFlattest, slope), -12.0, 12.0);
        g += step;
        if (std::abs(step) < 1e-4) break;
    }
    return g;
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
    const bool havePrevious =
        previous && previousMeasured && std::isfinite(previousMeasured->integratedLufs) &&
        std::isfinite(previousMeasured->truePeakDbtp) && std::abs(current.gainDb - previous->gainDb) > 0.05;
    const bool bodyKnown = std::isfinite(targets.bodyLufs) && std::isfinite(targets.bodyTruePeakDbtp);
    const double target = targets.targetLufs;
    const double loudnessOff = target - measured.integratedLufs;
    const bool correctLoudness = std::abs(loudnessOff) > targets.loudnessToleranceLu;

    FinalPassSettings next = current;
    if (!current.limiterOn) {
        // No limiter: loudness follows the gain dB for dB; the peak too.
        if (correctLoudness) next.gainDb = current.gainDb + loudnessOff;
        next.gainDb = std::clamp(next.gainDb, targets.minimumGainDb, targets.maximumGainDb);
        if (worst + (next.gainDb - current.gainDb) > std::min(current.limitDb, allowed) + 0.000001) {
            next.limiterOn = true;
            next.limitDb = std::min(current.limitDb, allowed - 0.02);
        }
    } else {
        // The peaks the return from the oversampled limiter brings back over its limit grow with the drive,
        // by about a twentieth of each added dB. (Two attempts' figures are no better guide: the meters
        // disagree between samples by more than that at 44.1 kHz.)
        const double over = measured.truePeakDbtp - current.limitDb;
        constexpr double overPerDb = 0.05;
        const auto limitFor = [&](double gainDb) {
            const double aim = allowed - 0.05 - measured.truePeakUncertaintyDb;
            return std::clamp(aim - over - overPerDb * (gainDb - current.gainDb), kLowestLimitDb, allowed);
        };
        // The peak side: over the ceiling, or far under it, or a new gain: re-aim the limit.
        next.limitDb = limitFor(current.gainDb);
        if (correctLoudness) {
            if (bodyKnown) {
                LimiterLoss loss;
                const auto excessOf = [&](const FinalPassSettings& s) {
                    return targets.bodyTruePeakDbtp + s.gainDb - s.limitDb;
                };
                const double lost = targets.bodyLufs + current.gainDb - measured.integratedLufs;
                const double excess = excessOf(current);
                if (havePrevious && previous->limiterOn) {
                    const double previousLost =
                        targets.bodyLufs + previous->gainDb - previousMeasured->integratedLufs;
                    const double previousExcess = excessOf(*previous);
                    if (lost > 0.02 && previousLost > 0.02 && excess > 0.05 && previousExcess > 0.05 &&
                        std::abs(std::log(excess / previousExcess)) > 0.02) {
                        loss.p = std::clamp(std::log(lost / previousLost) / std::log(excess / previousExcess),
                                            1.0, 5.0);
                    }
                }
                if (lost > 0.02 && excess > 0.05) {
                    loss.c = lost / std::pow(excess, loss.p);
                    // The model passes through this attempt; the limit and the gain settle together.
                    double g = current.gainDb;
                    for (int round = 0; round < 3; ++round) {
                        g = gainForTarget(loss, targets.bodyLufs, targets.bodyTruePeakDbtp, next.limitDb,
                                          target, g);
                        next.limitDb = limitFor(g);
                    }
                    next.gainDb = g;
                } else {
                    next.gainDb = current.gainDb + loudnessOff;
                }
            } else {
                double slope = 1;
                if (havePrevious) {
                    const double observed = (measured.integratedLufs - previousMeasured->integratedLufs) /
                                            (current.gainDb - previous->gainDb);
                    if (std::isfinite(observed)) slope = std::clamp(observed, 0.15, 1.0);
                }
                next.gainDb = current.gainDb + loudnessOff / slope;
            }
            next.gainDb = std::clamp(next.gainDb, targets.minimumGainDb, targets.maximumGainDb);
            next.limitDb = limitFor(next.gainDb);
        }
    }
    if (std::abs(next.gainDb - current.gainDb) < 1e-9 && std::abs(next.limitDb - current.limitDb) < 1e-9 &&
        next.limiterOn == current.limiterOn)
        return std::nullopt;
    return next;
}

namespace {

// The limiter drives harder than this only to meet a target the user asked for; beyond it the master is as
// loud as it gets (dB over the limit), less the peaks the tone bells added.
constexpr double kMaximumDriveDb = 24;
double maximumDriveDb(const VerifyTargets& targets) {
    return kMaximumDriveDb +
           std::max(0.0, std::isfinite(targets.shelvedPeakDb) ? targets.shelvedPeakDb : 0.0);
}
// How far under the allowed true peak the solved attempt aims: the drive's true-peak trend is read from two
// points, and between them it wanders by a few hundredths.
constexpr double kDriveAimBelowDb = 0.05;

bool isDone(const FinalPassSettings& settings, const Ebur128Summary& reading, const VerifyTargets& targets) {
    if (!meetsTargets(reading, targets)) return false;
    const bool farUnder =
        settings.limiterOn &&
        worstCaseTruePeak(reading) < allowedTruePeak(targets) - std::max(0.45, targets.unusedHeadroomDb);
    return !farUnder;
}

struct DrivePoint {
    double logDrive;  // ln e, e the drive (dB over the limit)
    double ratio;     // true peak - integrated loudness
    double over;      // true peak - limit
    double uncertainty;
};

std::optional<FinalPassSettings> driveSolvedFinalPass(const std::vector<FinalPassSettings>& settings,
                                                      const std::vector<Ebur128Summary>& readings,
                                                      const VerifyTargets& targets) {
    if (!std::isfinite(targets.bodyLufs) || !std::isfinite(targets.bodyTruePeakDbtp)) return std::nullopt;
    std::vector<DrivePoint> points;
    for (size_t i = 0; i < settings.size() && i < readings.size(); ++i) {
        const FinalPassSettings& s = settings[i];
        const Ebur128Summary& r = readings[i];
        const double drive = targets.bodyTruePeakDbtp + s.gainDb - s.limitDb;
        // Below a quarter dB the limiter hardly touches the master: nothing to read its trend from.
        if (!s.limiterOn || !(drive > 0.25) || !std::isfinite(r.integratedLufs) ||
            !std::isfinite(r.truePeakDbtp))
            continue;
        points.push_back({std::log(drive), r.truePeakDbtp - r.integratedLufs, r.truePeakDbtp - s.limitDb,
                          r.truePeakUncertaintyDb});
    }
    double uncertainty = 0;
    for (const DrivePoint& p : points) uncertainty = std::max(uncertainty, p.uncertainty);
    const double aim = allowedTruePeak(targets) - kDriveAimBelowDb - uncertainty;
    const double wantedRatio = aim - targets.targetLufs;
    // The point nearest the wanted ratio, and the next nearest that shows the ratio falling with the drive.
    std::stable_sort(points.begin(), points.end(), [&](const DrivePoint& a, const DrivePoint& b) {
        return std::abs(a.ratio - wantedRatio) < std::abs(b.ratio - wantedRatio);
    });
    const double bodyRatio = targets.bodyTruePeakDbtp - targets.bodyLufs;
    for (size_t j = 1; j < points.size(); ++j) {
        const DrivePoint& a = points[0];
        const DrivePoint& b = points[j];
        if (std::abs(b.logDrive - a.logDrive) < 0.02) continue;
        // The scale the ratio is followed on: where the limiter only starts to bite, the ratio falls in
        // proportion to the drive; deep into limiting the fall flattens to so much per doubling (ln e). The
        // two points' exponent q (the fall from the body's ratio growing as e^q) picks the scale u = e^r with
        // r = 2q - 1 between the two (r = 0: ln e).
        double r = 1;
        const double fallA = bodyRatio - a.ratio, fallB = bodyRatio - b.ratio;
        if (fallA > 0 && fallB > 0)
            r = std::clamp(2 * std::log(fallB / fallA) / (b.logDrive - a.logDrive) - 1, 0.0, 1.0);
        const auto toScale = [r](double logDrive) { return r < 1e-3 ? logDrive : std::exp(r * logDrive); };
        const auto fromScale = [r](double u) {
            if (r < 1e-3) return u;
            return u > 0 ? std::log(u) / r : -std::numeric_limits<double>::infinity();
        };
        const double ua = toScale(a.logDrive), ub = toScale(b.logDrive);
        const double fall = (a.ratio - b.ratio) / (ub - ua);  // ratio lost per unit of the scale
        if (!(fall > 0.02)) continue;
        // At most a factor of three in drive from the nearer point, and never past the most the limiter
        // gives.
        const double logDrive = std::min(
            std::clamp(fromScale(ua + (a.ratio - wantedRatio) / fall), a.logDrive - 1.1, a.logDrive + 1.1),
            std::log(maximumDriveDb(targets)));
        const double lowOver = std::min(a.over, b.over), highOver = std::max(a.over, b.over);
        const double over = std::clamp(a.over + (b.over - a.over) * (toScale(logDrive) - ua) / (ub - ua),
                                       lowOver - 0.05, highOver + 0.1);
        FinalPassSettings next;
        next.limiterOn = true;
        next.limitDb = std::clamp(aim - over, kLowestLimitDb, allowedTruePeak(targets));
        next.gainDb = std::clamp(std::exp(logDrive) - targets.bodyTruePeakDbtp + next.limitDb,
                                 targets.minimumGainDb, targets.maximumGainDb);
        for (const FinalPassSettings& s : settings) {
            if (std::abs(s.gainDb - next.gainDb) < 1e-6 && std::abs(s.limitDb - next.limitDb) < 1e-6 &&
                s.limiterOn)
                return std::nullopt;
        }
        return next;
    }
    return std::nullopt;
}

}  // namespace

namespace {

// What the limiter takes from a master whose peaks it is driven `excess` dB into, on music, and the rate at
// which more drive buys it back (LU per dB): rough, for placing the first attempts only.
double expectedLimiterLoss(double excess) {
    return 0.03 * excess * excess;
}
double expectedLoudnessPerDb(double excess) {
    return std::max(0.25, 1 - 0.09 * excess);
}

}  // namespace

FinalPassSettings compensatedFirstAttempt(const FinalPassSettings& first, double excessDb,
                                          double maximumGainDb) {
    if (!first.limiterOn || !(excessDb > 0)) return first;
    FinalPassSettings compensated = first;
    compensated.gainDb = std::min(
        first.gainDb + 0.5 * expectedLimiterLoss(excessDb) / expectedLoudnessPerDb(excessDb), maximumGainDb);
    return compensated;
}

FinalPassSettings louderProbe(const FinalPassSettings& first, double excessDb, double maximumGainDb) {
    FinalPassSettings probe = first;
    // Far enough that the two attempts most often lie either side of the target, so that the correction
    // interpolates between them.
    const double excess = std::max(0.0, excessDb);
    probe.gainDb = std::min(first.gainDb + 0.5 + 0.8 * excess, maximumGainDb);
    probe.limitDb =
        std::max(first.limitDb - std::min(0.1, 0.02 * (probe.gainDb - first.gainDb)), kLowestLimitDb);
    return probe;
}

double firstAttemptLimit(double renderLimitDb, double projectedTruePeakDbtp, double leastMarginDb) {
    return renderLimitDb -
           std::max(leastMarginDb,
                    std::min(0.3, 0.03 * std::max(0.0, projectedTruePeakDbtp - renderLimitDb)));
}

double firstAttemptLimitMarginDb(int outputRate) {
    return needsSecondTruePeakOpinion(outputRate) ? 0.3 : 0.0;
}

namespace {

bool bodyKnown(const VerifyTargets& targets) {
    return std::isfinite(targets.bodyLufs) && std::isfinite(targets.bodyTruePeakDbtp);
}

// The gain within [low, high] at which `lufsAt` meets the target (to a thousandth of a LU): `high` when
// even that falls short, `low` when even that is too loud. False position with the Illinois step, which
// keeps the bracket, as an estimated limiter's loudness need not be smooth in the gain; a few readings of
// the estimate suffice.
template <typename LufsAt>
double gainMeetingTarget(const LufsAt& lufsAt, double target, double low, double high) {
    if (!(high > low)) return low;
    double fHigh = lufsAt(high) - target;
    if (!(fHigh > 0)) {
        // Short of the target with the most gain: where the limit falls with the drive, the loudness can peak
        // before the most gain; the target lies below that peak, or the peak is as loud as it gets.
        constexpr int kSteps = 12;
        double loudest = high, fLoudest = fHigh;
        for (int i = 0; i < kSteps; ++i) {
            const double g = low + (high - low) * i / kSteps;
            const double f = lufsAt(g) - target;
            if (f > fLoudest) loudest = g, fLoudest = f;
        }
        if (!(fLoudest > 0)) return loudest;
        high = loudest, fHigh = fLoudest;
    }
    double fLow = lufsAt(low) - target;
    if (!(fLow < 0)) return low;
    int side = 0;
    for (int i = 0; i < 20; ++i) {
        double g = (low * fHigh - high * fLow) / (fHigh - fLow);
        if (!(g > low && g < high)) g = 0.5 * (low + high);
        const double f = lufsAt(g) - target;
        if (std::abs(f) < 0.001 || high - low < 0.001) return g;
        if (f < 0) {
            low = g, fLow = f;
            if (side == -1) fHigh *= 0.5;
            side = -1;
        } else {
            high = g, fHigh = f;
            if (side == 1) fLow *= 0.5;
            side = 1;
        }
    }
    return 0.5 * (low + high);
}

// The highest gain that keeps the drive within maximumDriveDb for a limit at least `lowestLimitDb`.
double highestDrivenGain(const VerifyTargets& targets, double lowestLimitDb) {
    return std::min(targets.maximumGainDb,
                    maximumDriveDb(targets) - targets.bodyTruePeakDbtp + lowestLimitDb);
}

// The next attempt from the estimated loss, corrected to the attempts' readings: none when there is nothing
// new to try; not known (the outer none) when the estimate cannot say.
std::optional<std::optional<FinalPassSettings>> estimateCorrectedFinalPass(
    const std::vector<FinalPassSettings>& settings, const std::vector<Ebur128Summary>& readings,
    const VerifyTargets& targets) {
    struct Point {
        size_t index;
        double off;       // |loudness - target|
        double observed;  // the loss the attempt shows: body + gain - loudness
        double expected;  // the estimate's loss at its drive
    };
    std::vector<Point> points;
    for (size_t i = 0; i < settings.size() && i < readings.size(); ++i) {
        const FinalPassSettings& s = settings[i];
        const Ebur128Summary& r = readings[i];
        if (!std::isfinite(r.integratedLufs) || !std::isfinite(r.truePeakDbtp)) continue;
        const double drive = targets.bodyTruePeakDbtp + s.gainDb - s.limitDb;
        const double expected = s.limiterOn ? targets.limiterLoss(drive) : 0.0;
        if (!std::isfinite(expected)) return std::nullopt;  // not known
        points.push_back({i, std::abs(r.integratedLufs - targets.targetLufs),
                          targets.bodyLufs + s.gainDb - r.integratedLufs, expected});
    }
    if (points.empty()) return std::nullopt;  // not known
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return a.off < b.off; });
    // The estimate's error: in proportion where it expects a loss worth scaling, else an offset; two
    // attempts that expect clearly different losses give both.
    const Point& a = points.front();
    double scale = 1, shift = 0;
    const Point* b = nullptr;
    for (size_t j = 1; j < points.size() && !b; ++j)
        if (std::abs(points[j].expected - a.expected) > 0.1) b = &points[j];
    if (b) {
        scale = std::clamp((a.observed - b->observed) / (a.expected - b->expected), 0.25, 4.0);
        shift = a.observed - scale * a.expected;
    } else if (a.expected > 0.25) {
        scale = std::clamp(a.observed / a.expected, 0.25, 4.0);
    } else {
        shift = a.observed - a.expected;
    }
    const auto loss = [&](double drive) {
        return scale * (drive > 0 ? targets.limiterLoss(drive) : 0.0) + shift;
    };

    // The limit: the nearest attempt through the limiter brought its true peak back this far over its limit,
    // and more for each added dB of drive (less drive is not counted on to bring the peaks back closer).
    // Peaks come back further the harder the limiter works, on bright material (a few tenths of a dB over)
    // faster: in proportion to the drive, quickly where the limiter only starts to bite and hardly deep into
    // limiting, unless two attempts through the limiter show the rate.
    // Without an attempt through the limiter, as planned for a first one.
    const double allowed = allowedTruePeak(targets);
    const FinalPassSettings& as = settings[a.index];
    const Ebur128Summary& ar = readings[a.index];
    const double over = ar.truePeakDbtp - as.limitDb;
    const double driveA = as.gainDb - as.limitDb;
    const double driveOverLimit = targets.bodyTruePeakDbtp + driveA;
    double overPerDb = 0.05;
    if (over > 0.1 && driveOverLimit > 0) overPerDb = std::clamp(over / driveOverLimit, 0.05, 0.5);
    for (const Point& p : points) {
        const FinalPassSettings& s = settings[p.index];
        const double driveP = s.gainDb - s.limitDb;
        if (p.index == a.index || !s.limiterOn || std::abs(driveP - driveA) < 0.2) continue;
        const double rate = (readings[p.index].truePeakDbtp - s.limitDb - over) / (driveP - driveA);
        if (std::isfinite(rate)) overPerDb = std::clamp(rate, 0.0, 0.6);
        break;
    }
    const auto limitFor = [&](double gainDb) {
        if (!as.limiterOn) return firstAttemptLimit(allowed - 0.04, targets.bodyTruePeakDbtp + gainDb);
        const double aim = allowed - kDriveAimBelowDb - ar.truePeakUncertaintyDb;
        // limit = aim - over - overPerDb × (added drive), the drive being gain - limit.
        double limit = aim - over;
        if (gainDb - limit > driveA) limit = (aim - over - overPerDb * (gainDb - driveA)) / (1 - overPerDb);
        return std::clamp(limit, kLowestLimitDb, allowed);
    };
    const auto lufsAt = [&](double gainDb) {
        const double limit = limitFor(gainDb);
        return targets.bodyLufs + gainDb - loss(targets.bodyTruePeakDbtp + gainDb - limit);
    };
    const double low = std::max(targets.minimumGainDb, as.gainDb - 12);
    // The most gain: the limit falls as the drive grows, so the gain that drives the limiter maximumDriveDb
    // over it is searched for.
    const auto driveAt = [&](double gainDb) { return targets.bodyTruePeakDbtp + gainDb - limitFor(gainDb); };
    double high = targets.maximumGainDb;
    if (driveAt(high) > maximumDriveDb(targets)) {
        double below = low;
        for (int i = 0; i < 50 && high - below > 1e-6; ++i) {
            const double middle = 0.5 * (below + high);
            (driveAt(middle) > maximumDriveDb(targets) ? high : below) = middle;
        }
        high = below;
    }
    FinalPassSettings next;
    next.limiterOn = true;
    next.gainDb = gainMeetingTarget(lufsAt, targets.targetLufs, low, std::max(low, high));
    next.limitDb = limitFor(next.gainDb);
    // Nothing new to try: an attempt already ran with these settings, or, with the target out of reach, with
    // nearly these (the most drive there is) and came back within the ceiling. One that broke it is not kept
    // for being near: its correction (a limit a little lower) is what brings the peaks back under.
    const bool mostDrive = next.gainDb >= high - 1e-9;
    for (size_t i = 0; i < settings.size(); ++i) {
        const FinalPassSettings& s = settings[i];
        const bool withinCeiling = i < readings.size() && worstCaseTruePeak(readings[i]) <= allowed;
        const double same = mostDrive && withinCeiling ? 0.1 : 1e-6;
        if (s.limiterOn && std::abs(s.gainDb - next.gainDb) < same &&
            std::abs(s.limitDb - next.limitDb) < same)
            return std::optional<FinalPassSettings>();
    }
    return std::optional<FinalPassSettings>(next);
}

}  // namespace

std::optional<FinalPassSettings> estimatedFirstAttempt(const FinalPassSettings& first, double renderLimitDb,
                                                       const VerifyTargets& targets) {
    if (!first.limiterOn || !targets.limiterLoss || !bodyKnown(targets)) return std::nullopt;
    if (!std::isfinite(targets.limiterLoss(1.0))) return std::nullopt;
    const auto limitAt = [&](double gainDb) {
        return firstAttemptLimit(renderLimitDb, targets.bodyTruePeakDbtp + gainDb,
                                 targets.firstLimitMarginDb);
    };
    const auto lufsAt = [&](double gainDb) {
        return targets.bodyLufs + gainDb -
               targets.limiterLoss(targets.bodyTruePeakDbtp + gainDb - limitAt(gainDb));
    };
    const double high = highestDrivenGain(targets, renderLimitDb - 0.3);
    FinalPassSettings attempt = first;
    attempt.gainDb =
        gainMeetingTarget(lufsAt, targets.targetLufs, first.gainDb, std::max(first.gainDb, high));
    attempt.limitDb = limitAt(attempt.gainDb);
    return attempt;
}

std::optional<FinalPassSettings> nextFinalPass(const std::vector<FinalPassSettings>& settings,
                                               const std::vector<Ebur128Summary>& readings,
                                               const VerifyTargets& targets) {
    const size_t n = std::min(settings.size(), readings.size());
    if (n == 0) return std::nullopt;
    for (size_t i = 0; i < n; ++i)
        if (isDone(settings[i], readings[i], targets)) return std::nullopt;
    if (targets.limiterLoss && bodyKnown(targets)) {
        if (auto estimated = estimateCorrectedFinalPass(settings, readings, targets)) return *estimated;
    }
    if (auto solved = driveSolvedFinalPass(settings, readings, targets)) return solved;
    // The attempt nearest the target, and the latest other one as the slope's second point.
    size_t near = n - 1;
    const auto off = [&](size_t i) {
        const double d = std::abs(readings[i].integratedLufs - targets.targetLufs);
        return std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
    };
    for (size_t i = 0; i < n; ++i)
        if (off(i) < off(near)) near = i;
    if (n == 1) return correctedFinalPass(settings[near], readings[near], targets);
    const size_t other = near == n - 1 ? n - 2 : n - 1;
    return correctedFinalPass(settings[near], readings[near], targets, &settings[other], &readings[other]);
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

bool targetOutOfReach(const FinalPassSettings& kept, const Ebur128Summary& reading,
                      const VerifyTargets& targets) {
    constexpr double kMissToleranceLu = 0.2;
    return kept.limiterOn && reading.integratedLufs < targets.targetLufs - kMissToleranceLu &&
           worstCaseTruePeak(reading) <= targets.ceilingDbtp;
}

}  // namespace zantoro
