/*
 * Chains jobs so that each one, when it ends, hands the next to the pool. The running flag marks a
 * live chain, and submit starts one only if none exists. The state is shared with the job in
 * flight, which can therefore finish after the queue is destroyed.
 */
#include "studio/core/serial_work_queue.h"

namespace zantoro {

SerialWorkQueue::SerialWorkQueue(WorkerPool& pool, WorkPriority priority, std::string label)
    : state_(std::make_shared<State>()) {
    state_->pool = &pool;
    state_->priority = priority;
    state_->label = std::move(label);
}

SerialWorkQueue::~SerialWorkQueue() {
    // Declared outside the lock so the dropped jobs are destroyed after the mutex is released.
    std::deque<Pending> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        dropped.swap(state_->waiting);
    }
}

void SerialWorkQueue::submit(std::function<void()> job, std::string label) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        state_->waiting.push_back({std::move(job), std::move(label)});
        if (state_->running) return;
        state_->running = true;
    }
    // Called unlocked, because startNext takes the same non-recursive mutex.
    startNext(state_);
}

void SerialWorkQueue::startNext(const std::shared_ptr<State>& state) {
    Pending next;
    {
        std::lock_guard lock(state->mutex);
        if (state->waiting.empty() || state->closed) {
            state->waiting.clear();
            state->running = false;
            return;
        }
        next = std::move(state->waiting.front());
        state->waiting.pop_front();
    }
    const std::string label = next.label.empty() ? state->label : state->label + ": " + next.label;
    state->pool->submit(
        state->priority,
        [state, job = std::move(next.job)]() mutable {
            try {
                job();
            } catch (...) {
                // A job reports its own failures; one that throws must not stall the jobs behind it.
            }
            // Frees what the job captured before the next one can start.
            job = nullptr;
            startNext(state);
        },
        label);
}

}  // namespace zantoro
