/*
 * Works out which stretch of the timeline playback needs next and whether a window already read
 * covers it, with or without a loop. The constructor reduces its inputs to a loop inside the song
 * or to none, and the queries rely on that. needed() and holdsAhead() measure from where from()
 * puts the playhead, while window() starts at the loop's start when it can take the loop whole.
 */
#include "preview/playback_ahead.h"

#include <algorithm>
#include <cmath>

namespace zantoro {

namespace {

double nonNegative(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

}  // namespace

PlaybackAhead::PlaybackAhead(const std::optional<PreviewLoopRange>& loop, double duration)
    : duration_(std::isfinite(duration) && duration > 0 ? duration : 0.0) {
    if (!loop || !std::isfinite(loop->start) || !std::isfinite(loop->end)) return;
    const double start = std::max(0.0, loop->start);
    // In a 60 second song a loop from 50 to 70 becomes 50 to 60, and one starting at 60 or later
    // is left empty and dropped.
    const double end = hasDuration() ? std::min(duration_, loop->end) : loop->end;
    if (start < end) loop_ = PreviewLoopRange{start, end};
}

double PlaybackAhead::from(double position) const {
    double p = std::isfinite(position) ? std::max(0.0, position) : 0.0;
    if (hasDuration()) p = std::min(p, duration_);
    // The loop is half open: a position exactly on its end already counts as back at the start.
    if (loop_ && (p < loop_->start || p >= loop_->end)) return loop_->start;
    return p;
}

TimelineStretch PlaybackAhead::needed(double position, double seconds) const {
    const double p = from(position);
    const double reach = p + nonNegative(seconds);
    if (loop_) {
        // In a loop from 10 to 14, 2 seconds from 13 reach 15, so the whole loop is needed; 1
        // second needs just 13 to 14.
        if (reach > loop_->end) return TimelineStretch{loop_->start, loop_->end};
        return TimelineStretch{p, reach};
    }
    return TimelineStretch{p, hasDuration() ? std::min(reach, duration_) : reach};
}

bool PlaybackAhead::holdsAhead(double start, double end, double position, double seconds,
                               double tolerance) const {
    if (loop_ && from(position) + nonNegative(seconds) > loop_->end) return holdsLoop(start, end);
    return end >= needed(position, seconds).end - nonNegative(tolerance);
}

bool PlaybackAhead::holdsLoop(double start, double end) const {
    return loop_ && start <= loop_->start + kLoopEdgeTolerance && end >= loop_->end - kLoopEdgeTolerance;
}

double PlaybackAhead::windowSeconds(double start, double seconds, double longest) const {
    const double standard = nonNegative(seconds);
    if (!loop_ || !(loop_->end - loop_->start <= longest) || !std::isfinite(start)) return standard;
    const bool holdsLoopStart =
        start <= loop_->start + kLoopEdgeTolerance && start + standard >= loop_->start - kLoopEdgeTolerance;
    if (!holdsLoopStart) return standard;
    // For a loop from 10 to 14, a start of 9 and 3 seconds this gives 14.1 - 9 = 5.1.
    return std::max(standard, loop_->end + kLoopWindowMargin - start);
}

TimelineStretch PlaybackAhead::window(double position, double seconds, double longest) const {
    const bool coversLoop = loop_ && loop_->end - loop_->start <= longest;
    const double start = coversLoop ? loop_->start : from(position);
    double end = start + windowSeconds(start, seconds, longest);
    if (hasDuration()) end = std::min(end, duration_);
    return TimelineStretch{start, end};
}

}  // namespace zantoro
