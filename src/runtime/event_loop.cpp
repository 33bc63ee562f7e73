/*
 * Runs posted actions and timers on the thread that calls runUntil or runReady, one at a time
 * through takeReady. One mutex guards both containers; actions run and are destroyed outside it,
 * so they may themselves call post, after or cancel. post and after notify the condition variable
 * that a waiting runUntil sleeps on.
 */
#include "runtime/event_loop.h"

#include <utility>

namespace zantoro {

EventLoop::~EventLoop() {
    // Dropped without running; destroying an action may post or schedule again.
    for (;;) {
        std::deque<std::function<void()>> posted;
        std::map<Key, std::function<void()>> timers;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty() && timers_.empty()) return;
            posted.swap(posted_);
            timers.swap(timers_);
        }
    }
}

void EventLoop::post(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(action));
    }
    wake_.notify_all();
}

Scheduler::TaskID EventLoop::after(std::chrono::nanoseconds delay, std::function<void()> action) {
    // A negative delay counts as due now.
    if (delay < std::chrono::nanoseconds(0)) delay = std::chrono::nanoseconds(0);
    TaskID id;
    {
        std::lock_guard lock(mutex_);
        id = nextID_++;
        // The ID breaks ties, so timers due at the same instant run in the order they were made.
        timers_.emplace(Key{clock().now() + std::chrono::duration_cast<Clock::Duration>(delay), id},
                        std::move(action));
    }
    wake_.notify_all();
    return id;
}

void EventLoop::cancel(TaskID task) noexcept {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    // The map is sorted by due time, so finding an ID takes a scan; a timer already taken matches
    // nothing.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.id == task) {
            dropped = std::move(it->second);
            timers_.erase(it);
            return;
        }
    }
}

bool EventLoop::takeReady(std::function<void()>& action) {
    std::lock_guard lock(mutex_);
    if (!posted_.empty()) {
        action = std::move(posted_.front());
        posted_.pop_front();
        return true;
    }
    if (!timers_.empty() && timers_.begin()->first.due <= clock().now()) {
        action = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        return true;
    }
    return false;
}

std::size_t EventLoop::runReady() {
    std::size_t ran = 0;
    std::function<void()> action;
    while (takeReady(action)) {
        if (action) action();
        // Frees the captures before the next action is taken.
        action = nullptr;
        ++ran;
    }
    return ran;
}

bool EventLoop::runUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout) {
    const auto deadline = clock().now() + std::chrono::duration_cast<Clock::Duration>(timeout);
    for (;;) {
        if (done && done()) return true;
        std::function<void()> action;
        if (takeReady(action)) {
            if (action) action();
            continue;
        }
        std::unique_lock lock(mutex_);
        const auto now = clock().now();
        if (now >= deadline) return done ? done() : false;
        auto until = deadline;
        // Sleeps to the nearer time: a timer due in 30 ms cuts a 100 ms wait short, and the next
        // pass takes it.
        if (!timers_.empty() && timers_.begin()->first.due < until) until = timers_.begin()->first.due;
        // Checked under the lock, so an action posted since takeReady is not slept through.
        if (posted_.empty()) wake_.wait_until(lock, until);
    }
}

void EventLoop::runFor(std::chrono::nanoseconds duration) {
    // An empty predicate never ends the loop, so only the deadline does.
    runUntil({}, duration);
}

}  // namespace zantoro
