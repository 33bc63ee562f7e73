#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/clock.h"

namespace zantoro {

// Runs an action once after a delay, on the owner's (main) thread. cancel() is legal from inside an
// action, also for the action that is running, and for ids that already ran (then it does nothing).
// The application uses a Qt-backed scheduler; tests use ManualScheduler.
class Scheduler {
public:
    using TaskID = uint64_t;

    virtual ~Scheduler() = default;
    virtual TaskID after(std::chrono::nanoseconds delay, std::function<void()> action) = 0;
    virtual void cancel(TaskID task) noexcept = 0;
};

// Actions run only when the test moves time: advance() walks the virtual clock forward and runs every
// action that falls due, in due-time order (then in the order scheduled), with the clock standing at
// each action's due time while it runs. Actions may schedule and cancel freely.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(VirtualClock& clock) : clock_(clock) {}
    ~ManualScheduler() override { discardAll(); }
    ManualScheduler(const ManualScheduler&) = delete;
    ManualScheduler& operator=(const ManualScheduler&) = delete;

    TaskID after(std::chrono::nanoseconds delay, std::function<void()> action) override;
    void cancel(TaskID task) noexcept override;

    // Moves the clock forward by `duration`, running what falls due on the way. Returns the actions run.
    std::size_t advance(std::chrono::nanoseconds duration);
    // Runs the actions due at the current time.
    std::size_t runDue() { return advance(std::chrono::nanoseconds(0)); }
    // Runs the one earliest action due at or before `end` (moving the clock to its due time, never back);
    // false when none is. The harness uses it to drain the main executor after every timer.
    bool runNextDueBy(Clock::TimePoint end);
    std::optional<Clock::TimePoint> nextDueTime() const;
    std::size_t pendingCount() const;
    // Destroys every pending action without running it (also those that destroying an action schedules).
    void discardAll();
    VirtualClock& clock() { return clock_; }

private:
    struct Key {
        Clock::TimePoint due;
        TaskID id;
        bool operator<(const Key& other) const { return due != other.due ? due < other.due : id < other.id; }
    };

    VirtualClock& clock_;
    mutable std::mutex mutex_;
    std::map<Key, std::function<void()>> pending_;
    TaskID nextID_ = 1;
};

}  // namespace zantoro
