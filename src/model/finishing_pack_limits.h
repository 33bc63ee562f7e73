#pragma once

#include <array>
#include <limits>
#include <span>
#include <string_view>

namespace zantoro {

// The value ranges a finishing pack must respect: one table, used by validation and by its tests.
// Where the pack format once allowed more than the FFmpeg 5.1 filter that finally receives the value,
// the row carries FFmpeg's range (a pack that validated but then failed inside ffmpeg only for some
// sources would be far harder to find) and names the filter in `ffmpegRange`.
struct FinishingPackLimit {
    // "" for the pack's root, else "fir", "baseContour", "sourceStage", "finishingPreset",
    // "materialAdaptation", "corrective", "dynamicCut" (each of the four cuts) or "postPolish".
    std::string_view record;
    std::string_view field;
    double lower;
    bool lowerInclusive;
    double upper;
    bool upperInclusive;
    bool isInteger;
    std::string_view ffmpegRange;  // non-empty when narrowed to what an FFmpeg 5.1 filter accepts

    bool contains(double value) const {
        const bool aboveLower = lowerInclusive ? value >= lower : value > lower;
        const bool belowUpper = upperInclusive ? value <= upper : value < upper;
        return aboveLower && belowUpper;  // false for NaN
    }
};

inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

std::span<const FinishingPackLimit> finishingPackLimits();

// Contour window functions this build accepts. "bartlett" was once allowed but FFmpeg 5.1's
// firequalizer has no such window.
inline constexpr std::array<std::string_view, 4> kSupportedContourWindows{"blackman", "hann", "hamming",
                                                                          "nuttall"};
inline constexpr std::array<std::string_view, 4> kSupportedContourScales{"linlin", "linlog", "loglin",
                                                                         "loglog"};

}  // namespace zantoro
