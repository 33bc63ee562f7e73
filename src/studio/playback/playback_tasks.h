#pragma once

#include <cmath>
#include <map>

#include "audio/float32_audio_clip.h"
#include "platform/uuid.h"
#include "preview/playback_ahead.h"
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

// Audio a switch takes (a window read ahead for it, or one resident) must hold this much of what the player
// plays next (along a loop, round its end), unless that reaches the song's end: the player asks for the next
// window only once it plays one this short, and on a busy machine that read (behind the whole master's)
// takes most of a second; a window that ends before it lands falls silent, as one without the loop's start
// does at the wrap. With less ahead the switch reads its own window while the audio heard plays on.
inline constexpr double kSwitchWindowMinimumAhead = 2.0;

inline bool holdsEnoughAheadForSwitch(const Float32AudioClip& window, double time, const PlaybackAhead& ahead) {
    const double start = window.availableStartTime();
    const double end = start + window.availableDuration();
    if (end >= window.duration() - kStreamingWindowEndMargin && !ahead.loop()) return true;
    return ahead.holdsAhead(start, end, time, kSwitchWindowMinimumAhead, 0.0);
}

// A resident window (not the whole song) with too little ahead of `time` for a switch that plays on to take.
inline bool runsOutForSwitch(const Float32AudioClipPtr& window, double time, const PlaybackAhead& ahead) {
    return window && !window->isComplete() && !holdsEnoughAheadForSwitch(*window, time, ahead);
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
