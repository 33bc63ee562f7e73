#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantoro {

// The last render pass: gain, the optional oversampled limiter, the output rate, and a measurement of its
// own output in the same run (the master is split to the file and to an EBU R128 meter with true peak).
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
};

// Filters of the chain from "0:a" to "finalize".
// The measurement branch: FFmpeg's ebur128 meter with true peak.
std::vector<std::string> verifyFilters(int outputRate);
std::vector<std::string> finalFilters(const FinalPassLayout& layout, const FinalPassSettings& settings);
std::string finalPassGraph(const FinalPassLayout& layout, const FinalPassSettings& settings);
std::vector<std::string> finalPassArguments(const std::filesystem::path& polished, const std::string& graph,
                                            const std::filesystem::path& master);

// Source frames at another rate: round(frames × to / from).
int64_t framesAtRate(int64_t frames, double fromRate, int toRate);

// The final pass's own measurement: the integrated loudness of ebur128's last "Summary:" block, and the
// true peak from the last oversampled astats "Peak level dB:" (else ebur128's "Peak:" of a true-peak
// summary). Missing figures are NaN.
struct Ebur128Summary {
    double integratedLufs = 0;
    double truePeakDbtp = 0;
};
Ebur128Summary parseEbur128Summary(std::string_view text);

// What the verify loop aims at.
struct VerifyTargets {
    double targetLufs = -11.2;
    double ceilingDbtp = -1.0;
    double loudnessToleranceLu = 0.2;
    // Step of the printed true peak; a reading counts as half a step higher than printed.
    double truePeakResolutionDb = 0.1;
    double minimumGainDb = -30;
    double maximumGainDb = 40;
};

bool meetsTargets(const Ebur128Summary& measured, const VerifyTargets& targets);

// The next attempt's settings, or none when the measured output already meets the targets. A true peak over
// the ceiling lowers the limit by the overshoot plus 0.02 dB; a loudness off by more than the tolerance
// moves the gain by the difference (within the gain window); with an earlier attempt, by the difference over
// the loudness-per-dB slope the two attempts show.
std::optional<FinalPassSettings> correctedFinalPass(const FinalPassSettings& current,
                                                    const Ebur128Summary& measured,
                                                    const VerifyTargets& targets,
                                                    const FinalPassSettings* previous = nullptr,
                                                    const Ebur128Summary* previousMeasured = nullptr);

// Of several measured attempts, the index of the one to keep: within the ceiling as printed first (the
// lowest true peak when none is); then a loudness within the tolerance; then surely within the ceiling; then
// the closest loudness.
size_t bestFinalAttempt(const std::vector<Ebur128Summary>& attempts, const VerifyTargets& targets);

}  // namespace zantoro
