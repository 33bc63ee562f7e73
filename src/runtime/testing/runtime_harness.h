#pragma once

#include <chrono>
#include <cstddef>

#include "runtime/clock.h"
#include "runtime/main_executor.h"
#include "runtime/runtime.h"
#include "runtime/scheduler.h"
#include "runtime/worker_pool.h"

namespace zantoro {

// The runtime's doubles in one place for tests of the view model: a virtual clock, a manual scheduler on
// it, a manual main executor and a manual worker pool. Time moves only in advance(); work runs only when
// the test says. A test drives it from one thread, which plays the main thread.
class RuntimeHarness {
public:
    RuntimeHarness();
    ~RuntimeHarness();
    RuntimeHarness(const RuntimeHarness&) = delete;
    RuntimeHarness& operator=(const RuntimeHarness&) = delete;

    Runtime& runtime() { return runtime_; }
    VirtualClock& clock() { return clock_; }
    ManualScheduler& scheduler() { return scheduler_; }
    ManualExecutor& executor() { return executor_; }
    ManualWorkerPool& pool() { return pool_; }

    // Runs what is posted and the timers due now, until neither has anything left. Pool jobs wait.
    std::size_t runUntilIdle();
    // Moves the clock forward by `duration`: first drains, then fires every timer that falls due on the
    // way, in time order with the clock at its due time, draining the executor after each one; ends with
    // the clock at now + duration. Returns the timers fired.
    std::size_t advance(std::chrono::nanoseconds duration);
    // Runs pool jobs and drains after each, until no job and nothing posted is left (timers wait).
    std::size_t runAllWork();
    // Runs one pool job (the oldest, or of that priority) and drains afterwards.
    bool runNextJob();
    bool runNextJob(WorkPriority priority);
    // Time since the harness was made, in seconds.
    double elapsedSeconds() const { return secondsBetween(start_, clock_.now()); }
    // Drops everything still queued (timers, posts, jobs), as the end of a test does.
    void discardAll();

private:
    VirtualClock clock_;
    ManualScheduler scheduler_;
    ManualExecutor executor_;
    ManualWorkerPool pool_;
    Runtime runtime_;
    Clock::TimePoint start_;
};

}  // namespace zantoro
