#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/pcm_buffer.h"
#include "engine/final_limiter_tone.h"

namespace zantoro {

// The last render pass: gain, the optional oversampled limiter and the output rate. The driver reads the
// written master with its own meter (measureLoudness).
struct FinalPassSettings {
    double gainDb = 0;
    bool limiterOn = false;
    double limitDb = -1.06;  // limiter ceiling, dBFS
    bool operator==(const FinalPassSettings&) const = default;
};

struct FinalPassLayout {
    int renderRate = 48000;
    int outputRate = 48000;
    // The FIR stage delays the body by its pad; the final pass drops those frames so the master lines up
    // with the source sample for sample, and cuts it to the source's length.
    int64_t trimStartFrames = 0;
    int64_t renderFrames = 0;  // source length at the render rate
    int64_t outputFrames = 0;  // source length at the output rate
    double attackMs = 1;
    double releaseMs = 40;
    bool truePeakDetection = false;  // both the switch and the build's capability
    // A low shelf (dB at kLowEndShelfHz) and an octave-wide cut of the highs (dB at highEndCutHz) ahead of
    // the limiter, giving back the balance its gain reduction moves (final_limiter_tone.h); 0: none.
    double lowEndShelfDb = 0;
    double highEndCutDb = 0;
    double highEndCutHz = 4000;
    // Octave-wide bells ahead of the limiter that bring back what the body and the limiter together move
    // beyond the versions' range (toneBalanceBells).
    std::vector<OctaveBell> balanceBells;
};

// Filters of the chain from "0:a" to "finalize".
std::vector<std::string> finalFilters(const FinalPassLayout& layout, const FinalPassSettings& settings);
std::string finalPassGraph(const FinalPassLayout& layout, const FinalPassSettings& settings);
// Masters at a rate that does not divide 192 kHz (the 44.1 kHz family) also pass FFmpeg's true-peak meter
// in the final pass ("[verify]"): there the meters disagree most.
bool needsSecondTruePeakOpinion(int outputRate);
std::vector<std::string> finalPassArguments(const std::filesystem::path& polished, const std::string& graph,
                                            const std::filesystem::path& master, bool secondOpinion = false);

// A hard-driven limiter treats the two half-waves of a lopsided mix differently, so the master it writes
// carries an offset (to -50 dBFS at -9 LUFS), though its body carries none. The offset is a constant: it is
// taken off each channel of the written master, which moves a peak by no more than the offset itself and
// changes nothing else. A high-pass after the limiter would turn the bass's phase and bring the peaks the
// limiter set back over its limit (0.2 dB at 2 Hz). Returns the largest offset taken (linear).
double removeMasterOffset(PcmBuffer& master);
// A true peak read before an offset of `offset` (linear) was taken off: as high as it may be after.
double truePeakAfterOffset(double truePeakDbtp, double offset);

// Source frames at another rate: round(frames × to / from).
int64_t framesAtRate(int64_t frames, double fromRate, int toRate);

// A pass's own measurement: the integrated loudness and true peak of ebur128's last running figures
// ("lavfi.r128.I=", "lavfi.r128.true_peak=", printed by ametadata), else of its last "Summary:" block.
// Missing figures are NaN. `truePeakUncertaintyDb` is how much higher the true peak may be than read: half
// a printed step (0.05 dB from the summary, about 0.005 dB from the running figure near full scale).
struct Ebur128Summary {
    double integratedLufs = 0;
    double truePeakDbtp = 0;
    double truePeakUncertaintyDb = 0.05;
};
Ebur128Summary parseEbur128Summary(std::string_view text);

// What the verify loop aims at.
struct VerifyTargets {
    double targetLufs = -11.2;
    double ceilingDbtp = -1.0;
    double loudnessToleranceLu = 0.2;
    // Other meters read true peaks a little differently: the master stays this far under the ceiling.
    double truePeakGuardDb = 0.0;
    // Where the limiter works and leaves more than this under the ceiling, its limit is raised.
    double unusedHeadroomDb = 0.3;
    double minimumGainDb = -30;
    double maximumGainDb = 40;
    // The body's own measurement: what the final gain alone would give (NaN: unknown).
    double bodyLufs = std::numeric_limits<double>::quiet_NaN();
    double bodyTruePeakDbtp = std::numeric_limits<double>::quiet_NaN();
    // What the limiter is expected to take from the loudness (LU) at a drive (dB of the body's true peak over
    // the limit), estimated before the first attempt; empty, or NaN for a drive: not known.
    std::function<double(double)> limiterLoss;
    // How far tone shelves and bells ahead of the limiter raise the body's peak (counted in
    // bodyTruePeakDbtp, dB). A lift of the top octaves raises their transients, which the limiter takes
    // back without working harder on the rest of the song: the most drive the loop allows grows by it.
    double shelvedPeakDb = 0;
    // The least the first attempt's limit sits under the render limit (firstAttemptLimitMarginDb).
    double firstLimitMarginDb = 0;
};

// The highest the true peak may be, given how finely it was read.
double worstCaseTruePeak(const Ebur128Summary& measured);

bool meetsTargets(const Ebur128Summary& measured, const VerifyTargets& targets);

// The next attempt's settings, or none when the measured output already meets the targets. A true peak over
// the ceiling lowers the limit by the overshoot plus 0.02 dB, one far under it (with the limiter working)
// raises the limit; a loudness off by more than the tolerance moves the gain by the difference over the
// loudness-per-dB slope: the slope two attempts show, else the one the limiter's first bite suggests
// (within the gain window).
std::optional<FinalPassSettings> correctedFinalPass(const FinalPassSettings& current,
                                                    const Ebur128Summary& measured,
                                                    const VerifyTargets& targets,
                                                    const FinalPassSettings* previous = nullptr,
                                                    const Ebur128Summary* previousMeasured = nullptr);

// The first attempt through a working limiter: the body's gain `first`, raised by half of what the limiter
// is expected to take from the loudness. `excessDb`: how far the body's gain projects the true peak over the
// limiter's ceiling.
FinalPassSettings compensatedFirstAttempt(const FinalPassSettings& first, double excessDb,
                                          double maximumGainDb);

// The attempt run beside the first through a working limiter (from the body's gain `first`, uncompensated):
// driven far enough that the two readings most often lie either side of the target.
FinalPassSettings louderProbe(const FinalPassSettings& first, double excessDb, double maximumGainDb);

// The next attempt from every attempt so far (settings and readings in the same order), or none when one of
// them meets the targets. With the limiter's loss estimated (targets.limiterLoss), the estimate is corrected
// to what the attempts measured (scaled, or shifted where it expected almost nothing) and solved for the
// target, with the limit re-aimed from the true peak the attempt nearest in drive brought back. Otherwise,
// through a working limiter, gain g and limit l act together: FFmpeg's limiter scales
// with its input, so a master's loudness and true peak are the limit plus functions of the drive alone
// (e = body true peak + g - l, how far the peaks go over the limit). The two attempts nearest the target give
// how the peak-to-loudness ratio falls with the drive (in proportion to e where the limiter starts to bite,
// per doubling of e deep into limiting), the drive that gives the ratio the target and the ceiling ask for,
// and how far the true peak lands over the limit there. Without two such attempts (or the body's figures) it
// corrects from the attempt nearest the target as correctedFinalPass does.
std::optional<FinalPassSettings> nextFinalPass(const std::vector<FinalPassSettings>& settings,
                                               const std::vector<Ebur128Summary>& readings,
                                               const VerifyTargets& targets);

// The first attempt through a working limiter whose loss is estimated (targets.limiterLoss): the gain at
// which the body's loudness plus the gain less the expected loss meets the target, with the limit lowered
// from `renderLimitDb` as the drive grows, as planned for `first`. None when the estimate is not known.
std::optional<FinalPassSettings> estimatedFirstAttempt(const FinalPassSettings& first, double renderLimitDb,
                                                       const VerifyTargets& targets);

// How far under the render limit the first attempt sets the limiter: driving the oversampled limiter harder
// brings back larger peaks between samples on the return to the render rate, so a little of the drive (at
// most 0.3 dB) comes off the limit, and at least `leastMarginDb`.
double firstAttemptLimit(double renderLimitDb, double projectedTruePeakDbtp, double leastMarginDb = 0);

// The least margin under the render limit for a master at `outputRate`: where the rate does not divide
// 192 kHz, the meters read the limited peaks 0.2-0.3 dB over the limit (at 48 kHz a few hundredths), and a
// first attempt aimed as at 48 kHz came back over the ceiling.
double firstAttemptLimitMarginDb(int outputRate);

// Of several measured attempts, the index of the one to keep: surely within the ceiling (even at the highest
// its reading allows) first, then within it only as read, then over it (the lowest true peak first); within a
// tier, a loudness within the tolerance, then the closest loudness.
size_t bestFinalAttempt(const std::vector<Ebur128Summary>& attempts, const VerifyTargets& targets);

// The kept attempt stays short of the target (by more than 0.2 LU) with the limiter at work and its peaks
// within the ceiling: as loud as the ceiling allows, and the result says so.
bool targetOutOfReach(const FinalPassSettings& kept, const Ebur128Summary& reading,
                      const VerifyTargets& targets);

}  // namespace zantoro
