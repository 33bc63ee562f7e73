#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "preview/preview_loop_range.h"
#include "runtime/clock.h"

namespace zantoro {

// The listener hears a rendered block the output's latency later (tens of milliseconds on a desktop that
// mixes through PulseAudio). The picture follows the sound, not the render: the playhead shows the
// rendered position less the latency, and the meters show readings taken that long ago.
class HeardPosition {
public:
    void setLatency(double seconds);
    double latency() const { return latency_; }

    // An owner's jump (play, seek, a slot made live at a time, a loop set): the picture goes there at once
    // and waits there until the sound catches up.
    void jumped(double position);
    // The position to show for a tick that found the render at `rendered`. `wrapStart`...`wrapEnd` is where
    // the render goes back to by itself (the loop, or the whole track): right after it did, the end of the
    // previous pass is still being heard.
    double heard(double rendered, double wrapStart, double wrapEnd);

private:
    double latency_ = 0;
    double floor_ = 0;
    double lastRendered_ = 0;
    bool wrapped_ = false;
};

// Meter readings delayed by the output latency: each tick puts in what the render measured and takes out
// the newest reading that is old enough to be heard now (none yet right after playback starts).
class HeardMeters {
public:
    struct Reading {
        PlaybackLevelMeters levels;
        double clipperShaveDb = 0;
        double limiterGainReductionDb = 0;
    };

    std::optional<Reading> pass(Clock::TimePoint now, const Reading& measured, double latency);
    void clear() { count_ = 0; }

private:
    struct Entry {
        Clock::TimePoint time;
        Reading reading;
    };
    // A second of 0.05 s ticks; a latency longer than that shows the oldest reading kept.
    static constexpr std::size_t kCapacity = 24;
    std::array<Entry, kCapacity> entries_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

}  // namespace zantoro
