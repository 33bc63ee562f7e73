/*
 * Steps the clock, timers, posts and pool jobs by hand, one at a time. Running a job or a timer
 * ends in a drain, so whatever that step posted has run before the caller looks.
 */
#include "runtime/testing/runtime_harness.h"

namespace zantoro {

RuntimeHarness::RuntimeHarness()
    : scheduler_(clock_), runtime_{executor_, scheduler_, pool_, clock_}, start_(clock_.now()) {}

RuntimeHarness::~RuntimeHarness() {
    // The pool is destroyed before the executor and the scheduler. Emptying the queues while all
    // of them exist keeps a freed capture from submitting to a pool that is gone.
    discardAll();
}

std::size_t RuntimeHarness::runUntilIdle() {
    std::size_t ran = 0;
    for (;;) {
        std::size_t step = executor_.runUntilIdle();
        // Timers can post and posts can add due timers, so the end is a whole pass with step == 0.
        while (scheduler_.runNextDueBy(clock_.now())) {
            ++step;
            step += executor_.runUntilIdle();
        }
        if (step == 0) return ran;
        ran += step;
    }
}

std::size_t RuntimeHarness::advance(std::chrono::nanoseconds duration) {
    const Clock::TimePoint end = clock_.now() + std::chrono::duration_cast<Clock::Duration>(duration);
    runUntilIdle();
    std::size_t fired = 0;
    // `end` is fixed beforehand: timers added by callbacks also fire here if due by then.
    while (scheduler_.runNextDueBy(end)) {
        ++fired;
        executor_.runUntilIdle();
    }
    if (clock_.now() < end) clock_.set(end);
    runUntilIdle();
    return fired;
}

std::size_t RuntimeHarness::runAllWork() {
    std::size_t ran = 0;
    runUntilIdle();
    while (pool_.runNext()) {
        ++ran;
        runUntilIdle();
    }
    return ran;
}

bool RuntimeHarness::runNextJob() {
    if (!pool_.runNext()) return false;
    runUntilIdle();
    return true;
}

bool RuntimeHarness::runNextJob(WorkPriority priority) {
    if (!pool_.runNext(priority)) return false;
    runUntilIdle();
    return true;
}

void RuntimeHarness::discardAll() {
    // Dropping one queue's actions can put work into another (a task freed where it waits); repeat until
    // all three are empty.
    while (scheduler_.pendingCount() + executor_.pendingCount() + pool_.pendingCount() > 0) {
        pool_.discardAll();
        scheduler_.discardAll();
        executor_.discardAll();
    }
}

}  // namespace zantoro
