/*
 * A queue under one mutex, emptied by whichever thread calls the run methods. Actions are moved
 * out and run with the lock released, so they may post more without deadlock; the condition
 * variable wakes waitForWork when another thread posts.
 */
#include "runtime/main_executor.h"

#include <utility>

namespace zantoro {

ManualExecutor::~ManualExecutor() {
    discardAll();
}

void ManualExecutor::post(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(action));
    }
    posted_.notify_all();
}

bool ManualExecutor::runOne() {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        action = std::move(queue_.front());
        queue_.pop_front();
    }
    // An empty function is skipped but still counts as run.
    if (action) action();
    return true;
}

std::size_t ManualExecutor::runUntilIdle() {
    std::size_t ran = 0;
    while (runOne()) ++ran;
    return ran;
}

bool ManualExecutor::waitForWork(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once for work queued earlier and sleeps on through spurious wakes.
    return posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
}

bool ManualExecutor::runUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Drains before looking at the clock, so even a zero timeout runs what is queued.
        runUntilIdle();
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        waitForWork(deadline - now);
    }
}

std::size_t ManualExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void ManualExecutor::discardAll() {
    for (;;) {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            dropped.swap(queue_);
        }
        // Destroyed outside the lock: an action's captures may post while they go.
        dropped.clear();
    }
}

}  // namespace zantoro
