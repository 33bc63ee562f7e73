#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "runtime/clock.h"
#include "runtime/main_executor.h"
#include "runtime/runtime.h"
#include "runtime/scheduler.h"
#include "runtime/worker_pool.h"

namespace zantoro {

// A main loop in plain C++ for programs without Qt (benchmarks, end-to-end tests): posted actions and
// timers on the steady clock, run by whichever thread calls run…() (that thread is the main thread).
// post(), after() and cancel() are safe from any thread. Timers run in due order, posted actions before
// timers that are due at the same moment.
class EventLoop final : public MainExecutor, public Scheduler {
public:
    EventLoop() = default;
    ~EventLoop() override;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void post(std::function<void()> action) override;
    TaskID after(std::chrono::nanoseconds delay, std::function<void()> action) override;
    void cancel(TaskID task) noexcept override;

    // Runs until `done()` holds (checked after every action) or `timeout` has passed; returns done().
    bool runUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout);
    // Runs for `duration`, then returns.
    void runFor(std::chrono::nanoseconds duration);
    // Runs what is posted and due now, without waiting. Returns the actions run.
    std::size_t runReady();
    const Clock& clock() const { return SteadyClock::shared(); }

private:
    struct Key {
        Clock::TimePoint due;
        TaskID id;
        bool operator<(const Key& other) const { return due != other.due ? due < other.due : id < other.id; }
    };

    // Takes the next runnable action (posted first, then a due timer); false when none is ready.
    bool takeReady(std::function<void()>& action);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posted_;
    std::map<Key, std::function<void()>> timers_;
    TaskID nextID_ = 1;
};

// An event loop and a thread pool with the Runtime bundle over them: the view model's runtime in a program
// without Qt. The pool finishes its queued jobs before the loop goes.
class ThreadedRuntime {
public:
    explicit ThreadedRuntime(unsigned userInitiatedThreads = 0, unsigned utilityThreads = 1)
        : pool_(userInitiatedThreads, utilityThreads), runtime_{loop_, loop_, pool_, SteadyClock::shared()} {}
    ThreadedRuntime(const ThreadedRuntime&) = delete;
    ThreadedRuntime& operator=(const ThreadedRuntime&) = delete;

    Runtime& runtime() { return runtime_; }
    EventLoop& loop() { return loop_; }
    ThreadWorkerPool& pool() { return pool_; }

private:
    EventLoop loop_;
    ThreadWorkerPool pool_;
    Runtime runtime_;
};

}  // namespace zantoro
