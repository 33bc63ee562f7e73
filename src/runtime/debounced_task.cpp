/*
 * Keeps at most one action live in the scheduler. Each queued wrapper carries the generation it
 * was made with and co-owns the block holding the current one, so it can tell, even after the task
 * object is gone, whether it still counts.
 */
#include "runtime/debounced_task.h"

#include <utility>

namespace zantoro {

DebouncedTask::DebouncedTask(Scheduler& scheduler)
    : scheduler_(scheduler), shared_(std::make_shared<Shared>()) {
    shared_->pending = &pending_;
}

DebouncedTask::~DebouncedTask() {
    cancel();
    shared_->pending = nullptr;  // an action the scheduler still holds now finds nobody
}

void DebouncedTask::schedule(std::chrono::nanoseconds delay, std::function<void()> action) {
    cancel();
    const uint64_t generation = shared_->generation;
    pending_ = true;
    task_ = scheduler_.after(delay, [shared = shared_, generation, action = std::move(action)]() mutable {
        // A stale delivery (cancelled or replaced after the scheduler queued it) does nothing.
        if (shared->pending == nullptr || shared->generation != generation) return;
        *shared->pending = false;
        // Settled before the run, so the action may schedule again or destroy this object.
        ++shared->generation;
        auto run = std::move(action);
        run();
    });
}

bool DebouncedTask::scheduleIfIdle(std::chrono::nanoseconds delay, std::function<void()> action) {
    if (pending_) return false;
    schedule(delay, std::move(action));
    return true;
}

void DebouncedTask::cancel() {
    ++shared_->generation;
    pending_ = false;
    // After a delivery task_ still holds the old ID, so the scheduler may be asked to cancel a
    // finished task.
    if (task_) {
        const auto task = *task_;
        task_.reset();
        scheduler_.cancel(task);
    }
}

}  // namespace zantoro
