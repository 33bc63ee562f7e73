#pragma once

#include <cmath>
#include <map>
#include <optional>

#include "audio/float32_audio_clip.h"
#include "platform/uuid.h"
#include "preview/preview_loop_range.h"
#include "runtime/task.h"
#include "studio/library/playback_window.h"

namespace zantoro {

// The feed holds one handle per kind of read in flight; a newer want cancels the old read and forgets it,
// so that a late landing finds its field empty (or holding its successor) and knows it is stale.
inline void cancelAndClear(AnyTaskHandle& task) {
    task.cancel();
    task = AnyTaskHandle();
}

inline void cancelAndErase(std::map<Uuid, AnyTaskHandle>& tasks, const Uuid& id) {
    if (auto it = tasks.find(id); it != tasks.end()) {
        it->second.cancel();
        tasks.erase(it);
    }
}

// Audio a switch takes (a window read ahead for it, or one resident) must hold this much ahead of the
// playhead, unless it reaches the song's end: the player asks for the next window only once it plays one
// this short, and on a busy machine that read (behind the whole master's) takes most of a second; a window
// that ends before it lands falls silent. With less ahead the switch reads its own window while the audio
// heard plays on.
inline constexpr double kSwitchWindowMinimumAhead = 2.0;

inline bool holdsEnoughAheadForSwitch(const Float32AudioClip& window, double time) {
    const double end = window.availableStartTime() + window.availableDuration();
    return end >= window.duration() - kStreamingWindowEndMargin || end - time >= kSwitchWindowMinimumAhead;
}

// A resident window (not the whole song) with too little ahead of `time` for a switch that plays on to take.
inline bool runsOutForSwitch(const Float32AudioClipPtr& window, double time) {
    return window && !window->isComplete() && !holdsEnoughAheadForSwitch(*window, time);
}

// Playback that starts at `time` in a resident window would run out of it before its next window could be
// read, as a switch that plays on would; `loop` (the player's, when it loops) keeps it inside the window when
// the loop lies in it.
inline bool startRunsOut(const Float32AudioClipPtr& window, double time,
                         const std::optional<PreviewLoopRange>& loop) {
    if (!runsOutForSwitch(window, time)) return false;
    return !(loop && time <= loop->end && clipCovers(*window, loop->start, 0) &&
             clipCovers(*window, loop->end, 0));
}

// The player plays from the frame a time falls in (the integer part of time × rate). A playhead read off
// the player is its frame divided by the rate, and multiplied back it can fall a hair short of that frame:
// the frame before would play a second time. Such a time goes to the player as the middle of its frame.
inline double playerTime(double time, double rate) {
    if (!std::isfinite(time) || !(rate > 0)) return time;
    const double frames = time * rate;
    const double frame = std::round(frames);
    return std::abs(frames - frame) < 1e-6 ? (frame + 0.5) / rate : time;
}

}  // namespace zantoro
