/*
 * Keeps pending actions in a map sorted by due time, then id, and runs them on the thread that
 * advances the virtual clock. Each step takes the earliest entry out and moves the clock under the
 * mutex, then calls the action unlocked, so it can re-enter the scheduler without deadlock.
 */
#include "runtime/scheduler.h"

namespace zantoro {

Scheduler::TaskID ManualScheduler::after(std::chrono::nanoseconds delay, std::function<void()> action) {
    if (delay < std::chrono::nanoseconds(0)) delay = std::chrono::nanoseconds(0);
    std::lock_guard lock(mutex_);
    const TaskID id = nextID_++;
    pending_.emplace(Key{clock_.now() + std::chrono::duration_cast<Clock::Duration>(delay), id},
                     std::move(action));
    return id;
}

void ManualScheduler::cancel(TaskID task) noexcept {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    // The map is ordered by due time, so finding an id takes a scan; an unknown id changes
    // nothing.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->first.id == task) {
            dropped = std::move(it->second);
            pending_.erase(it);
            return;
        }
    }
}

std::size_t ManualScheduler::advance(std::chrono::nanoseconds duration) {
    // The end is fixed first, and work scheduled on the way counts too: in advance(10ms), an
    // action at 4ms that schedules another 5ms later has it run at 9ms, then the clock goes to
    // 10ms.
    const Clock::TimePoint end = clock_.now() + std::chrono::duration_cast<Clock::Duration>(duration);
    std::size_t ran = 0;
    while (runNextDueBy(end)) ++ran;
    if (clock_.now() < end) clock_.set(end);
    return ran;
}

bool ManualScheduler::runNextDueBy(Clock::TimePoint end) {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty() || pending_.begin()->first.due > end) return false;
        auto first = pending_.begin();
        if (first->first.due > clock_.now()) clock_.set(first->first.due);
        // Taken out before it runs, so the action may cancel itself or schedule again.
        action = std::move(first->second);
        pending_.erase(first);
    }
    // An empty action is skipped, since calling it would throw, but still counts as run.
    if (action) action();
    return true;
}

std::optional<Clock::TimePoint> ManualScheduler::nextDueTime() const {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return std::nullopt;
    return pending_.begin()->first.due;
}

void ManualScheduler::discardAll() {
    for (;;) {
        std::map<Key, std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) return;
            dropped.swap(pending_);
        }
        dropped.clear();  // outside the lock: captures may schedule or cancel while they go
    }
}

std::size_t ManualScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace zantoro
