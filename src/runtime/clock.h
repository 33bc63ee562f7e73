#pragma once

#include <atomic>
#include <chrono>

namespace zantoro {

// Monotonic time for the view model and the player. The application reads the steady clock; tests use a
// VirtualClock they move by hand, so every debounce, ballistic and hold time is exact.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    static SteadyClock& shared();
};

// Stands still until advanced. Safe to read from any thread.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(TimePoint start = TimePoint{} + std::chrono::hours(1))
        : ticks_(start.time_since_epoch().count()) {}

    TimePoint now() const override { return TimePoint(Duration(ticks_.load(std::memory_order_acquire))); }
    void advance(Duration step) { ticks_.fetch_add(step.count(), std::memory_order_acq_rel); }
    void set(TimePoint time) { ticks_.store(time.time_since_epoch().count(), std::memory_order_release); }

private:
    std::atomic<Duration::rep> ticks_;
};

// Seconds between two time points, as a double.
inline double secondsBetween(Clock::TimePoint from, Clock::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace zantoro
