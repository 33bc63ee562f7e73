#pragma once

#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include "audio/float32_audio_clip.h"
#include "audio/timeline_frames.h"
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

// What the player is told of a read it asked for: under way until it lands or is cancelled (a newer action
// gave it up or replaced it), so that the player asks again for what it still lacks.
inline std::function<bool()> readUnderWay(const AnyTaskHandle& read) {
    auto underWay = [read] { return read.isValid() && !read.isFinished() && !read.isCancelled(); };
    if (!underWay()) return {};
    return underWay;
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
// Playback that starts at `time` in such a window would run out of it the same way, before its next window
// could be read (a loop the window holds whole never runs out).
inline bool runsOutForSwitch(const Float32AudioClipPtr& window, double time, const PlaybackAhead& ahead) {
    return window && !window->isComplete() && !holdsEnoughAheadForSwitch(*window, time, ahead);
}

// Whether a window may go into the player as it loops now: while it loops, only one that holds the whole
// loop (or the whole song) does, since the player wraps only inside the one window it has; one without the
// loop's start would fall silent at the wrap. Not looping, any window may.
inline bool holdsTheLoopPlayed(const Float32AudioClip& window, const PlaybackAhead& ahead) {
    return !ahead.loop() || window.isComplete() ||
           ahead.holdsLoop(window.availableStartTime(), window.availableStartTime() + window.availableDuration());
}

// Whether the clip holds the frame `time` lies in, by the one rule of timeline_frames.h: what the player,
// given it, can play there. A time a hair before its first frame is not in it, however close.
inline bool holdsFrameAt(const Float32AudioClip& clip, double time) {
    const PcmBuffer& buffer = clip.pcmBuffer();
    return clip.isComplete() ||
           framesHoldTime(clip.availableStartTime(), buffer.frameLength(), time, buffer.sampleRate());
}

// Whether resident audio serves a transport action at `time`: within `tolerance` of it (the player takes a
// window that starts a hair after the time from its first frame), except in a loop, where the player goes to
// the time's own frame (the loop's start) and only audio that holds that frame serves.
inline bool residentServes(const Float32AudioClip& clip, double time, double tolerance,
                           const PlaybackAhead& ahead) {
    return clip.isComplete() || (ahead.loop() ? holdsFrameAt(clip, time) : clipCovers(clip, time, tolerance));
}

// The time of the frame the player plays from for `time`, by the one rule of timeline_frames.h: a
// playhead read off the player goes back into it as the frame it names, never the frame before.
inline double playerTime(double time, double rate) {
    if (!std::isfinite(time) || !(rate > 0)) return time;
    return timeAtFrame(frameAtTime(time, rate), rate);
}

}  // namespace zantoro
