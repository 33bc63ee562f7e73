/*
 * Works out what the listener is hearing at a moment, when output sounds some latency after it was
 * rendered. The playhead side compares successive rendered positions to notice a loop wrap, so a
 * deliberate move backwards has to be announced through jumped() first, or it would be taken for a
 * wrap. The meter side queues timestamped readings in a ring and releases them by age.
 */
#include "preview/heard_position.h"

#include <algorithm>
#include <cmath>

namespace zantoro {

void HeardPosition::setLatency(double seconds) {
    latency_ = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1.0) : 0.0;
}

void HeardPosition::jumped(double position) {
    floor_ = position;
    lastRendered_ = position;
    wrapped_ = false;
}

double HeardPosition::heard(double rendered, double wrapStart, double wrapEnd) {
    // Without a jump of the owner's, a render that went back wrapped by itself.
    if (rendered < lastRendered_) wrapped_ = true;
    lastRendered_ = rendered;
    const double behind = rendered - latency_;
    if (latency_ <= 0) return rendered;
    if (!wrapped_) return std::max(behind, floor_);
    if (behind >= wrapStart || !(wrapEnd > wrapStart)) return std::max(behind, wrapStart);
    // Looping 10 to 14 with 0.1 s latency, a render at 10.03 lies 0.07 short of the start, so
    // 13.93 is shown.
    return std::max(wrapStart, wrapEnd - (wrapStart - behind));
}

std::optional<HeardMeters::Reading> HeardMeters::pass(Clock::TimePoint now, const Reading& measured,
                                                      double latency) {
    if (count_ == kCapacity) {
        first_ = (first_ + 1) % kCapacity;
        --count_;
    }
    entries_[(first_ + count_) % kCapacity] = Entry{now, measured};
    ++count_;
    const auto heardAt = now - std::chrono::duration_cast<Clock::Duration>(
                                   std::chrono::duration<double>(std::max(0.0, latency)));
    std::optional<Reading> result;
    // Everything up to the newest reading old enough is used up; later ones wait.
    while (count_ > 0 && entries_[first_].time <= heardAt) {
        result = entries_[first_].reading;
        first_ = (first_ + 1) % kCapacity;
        --count_;
    }
    return result;
}

}  // namespace zantoro
