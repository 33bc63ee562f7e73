#pragma once

#include <limits>
#include <optional>

#include "preview/preview_loop_range.h"

namespace zantoro {

// A stretch of the timeline, in seconds.
struct TimelineStretch {
    double start = 0;
    double end = 0;

    bool operator==(const TimelineStretch&) const = default;
};

// What the player plays next from a position: on along the timeline to the song's end or, while it loops,
// to the loop's end and round again from the loop's start; what lies past the loop's end is never played
// then. The player holds one window at a time, so a window serves a loop's wrap only when it holds both
// ends of the loop, that is all of it. Every window the player asks for, and every one read ahead for it
// or for a switch, is judged here: none of them may drop audio the player is about to play.
class PlaybackAhead {
public:
    // Window ends within this of a loop's ends count as reaching them (the player's frames are whole).
    static constexpr double kLoopEdgeTolerance = 1e-6;
    // A window read to hold a loop reaches this far past its end, so that rounding never leaves its last
    // frame out.
    static constexpr double kLoopWindowMargin = 0.1;

    // `loop`: the loop played in (none when not looping). A duration that is not finite and positive leaves
    // the song's end open; a loop that is not a range inside the song counts as none.
    PlaybackAhead(const std::optional<PreviewLoopRange>& loop, double duration);

    const std::optional<PreviewLoopRange>& loop() const { return loop_; }
    double duration() const { return duration_; }

    // Where playing from `position` goes on: there, or at the loop's start from outside the loop (the
    // player moves a playhead outside it there).
    double from(double position) const;
    // What the `seconds` played next from `position` take of the timeline, as one stretch: from there up
    // to the song's end; in a loop up to the loop's end, and the whole loop once they reach round its end.
    TimelineStretch needed(double position, double seconds) const;
    // Whether a window [start, end] that holds the position (by the caller's own measure) also holds those
    // seconds, up to `tolerance` short of their end; a loop's ends must be held themselves.
    bool holdsAhead(double start, double end, double position, double seconds, double tolerance) const;
    // Whether a window [start, end] holds the whole loop (false when not looping).
    bool holdsLoop(double start, double end) const;
    // How long a window read from `start` is to be, at least `seconds`: one that holds the loop's start
    // reaches past the loop's end, unless the loop is longer than `longest`.
    double windowSeconds(double start, double seconds,
                         double longest = std::numeric_limits<double>::infinity()) const;
    // The window to read for the player at `position`, at least `seconds` long: from there on, or in a loop
    // (up to `longest` long) from the loop's start over the whole loop, which serves wherever the loop has
    // taken the playhead by the time the read lands.
    TimelineStretch window(double position, double seconds,
                           double longest = std::numeric_limits<double>::infinity()) const;

private:
    bool hasDuration() const { return duration_ > 0; }

    std::optional<PreviewLoopRange> loop_;
    double duration_ = 0;
};

}  // namespace zantoro
