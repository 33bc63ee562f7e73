#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/scheduler.h"

namespace zantoro {

// One delayed main-thread action of a kind (a save, a prune, a banner's dismissal): schedule() cancels the
// one scheduled before; cancel() makes sure a cancelled action never runs, even when the scheduler had
// already queued it for delivery. Destroying the task cancels it. Main thread only.
class DebouncedTask {
public:
    explicit DebouncedTask(Scheduler& scheduler);
    ~DebouncedTask();
    DebouncedTask(const DebouncedTask&) = delete;
    DebouncedTask& operator=(const DebouncedTask&) = delete;

    void schedule(std::chrono::nanoseconds delay, std::function<void()> action);
    // Schedules only when nothing is pending (a throttle's trailing action that is already waiting stays).
    // Returns whether it scheduled.
    bool scheduleIfIdle(std::chrono::nanoseconds delay, std::function<void()> action);
    void cancel();
    // True from schedule() until the action starts or is cancelled.
    bool isPending() const { return pending_; }

private:
    struct Shared {
        uint64_t generation = 0;
        bool* pending = nullptr;
    };

    Scheduler& scheduler_;
    std::shared_ptr<Shared> shared_;
    std::optional<Scheduler::TaskID> task_;
    bool pending_ = false;
};

}  // namespace zantoro
