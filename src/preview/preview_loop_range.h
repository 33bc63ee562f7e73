#pragma once

#include <optional>

namespace zantoro {

// A loop region on the track's timeline, in seconds.
struct PreviewLoopRange {
    double start = 0;
    double end = 0;

    bool operator==(const PreviewLoopRange&) const = default;
};

// Every stored loop goes through here: 0 <= start < end <= duration and at least minimumLength long
// unless the track is shorter. No range, or a duration that is not finite and positive, gives none.
std::optional<PreviewLoopRange> normalizedLoopRange(const std::optional<PreviewLoopRange>& range,
                                                    double duration, double minimumLength);

// An 8 s loop centred on a time (shorter on a shorter track).
std::optional<PreviewLoopRange> defaultLoopRange(double around, double duration);

// Displayed level in dBFS: floor (-90, -90), ceiling +6.
struct PlaybackLevelMeters {
    double peakDbFS = -90;
    double rmsDbFS = -90;

    bool operator==(const PlaybackLevelMeters&) const = default;
};

}  // namespace zantoro
