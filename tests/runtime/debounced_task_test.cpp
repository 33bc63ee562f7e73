/*
 * Pins down that a DebouncedTask holds at most one waiting action: scheduling again replaces the
 * earlier action and starts the delay anew. Two tests drive the task through the harness's virtual
 * time, so deadlines are exact to the millisecond. The other hands it a scheduler that ignores
 * cancellation, which leaves the task itself to turn stale deliveries into no-ops.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/debounced_task.h"
#include "runtime/testing/runtime_harness.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

TEST(DebouncedTask, ThreeRequestsWithinTheDelayMakeOneRunAtTheLastRequestPlusTheDelay) {
    RuntimeHarness harness;
    DebouncedTask save(harness.scheduler());
    std::vector<double> savedAt;
    auto request = [&] { save.schedule(650ms, [&] { savedAt.push_back(harness.elapsedSeconds()); }); };
    request();
    // Requests fall at 0, 300 and 600 ms, each inside the 650 ms of the one before. The last one
    // sets the deadline: 600 + 650 = 1250 ms, so the 649 ms step below stops one millisecond
    // short.
    harness.advance(300ms);
    request();
    harness.advance(300ms);
    request();
    EXPECT_TRUE(save.isPending());
    harness.advance(649ms);
    EXPECT_TRUE(savedAt.empty());
    harness.advance(1ms);
    ASSERT_EQ(savedAt.size(), 1u);
    EXPECT_NEAR(savedAt[0], 1.25, 1e-9);
    EXPECT_FALSE(save.isPending());
    harness.advance(5s);
    EXPECT_EQ(savedAt.size(), 1u);
}

// A real scheduler may already have handed the action to the event loop when the owner cancels: the
// stale delivery must do nothing. A scheduler that ignores cancel() plays that loop here.
class LateScheduler final : public Scheduler {
public:
    TaskID after(std::chrono::nanoseconds, std::function<void()> action) override {
        queued.push_back(std::move(action));
        // The queue never shrinks, so its size after the push gives a fresh, nonzero ID per call.
        return queued.size();
    }
    void cancel(TaskID) noexcept override {}
    std::vector<std::function<void()>> queued;
};

TEST(DebouncedTask, AnActionAlreadyQueuedWhenCancelledOrReplacedDoesNothing) {
    LateScheduler scheduler;
    std::vector<std::string> log;
    {
        DebouncedTask task(scheduler);
        task.schedule(10ms, [&] { log.push_back("first"); });
        task.schedule(10ms, [&] { log.push_back("second"); });
        task.schedule(10ms, [&] { log.push_back("cancelled"); });
        task.cancel();
        task.schedule(10ms, [&] { log.push_back("current"); });
        // Four actions are delivered here, three of them stale. None may schedule again, since a
        // push would invalidate this loop's iterators.
        for (auto& action : scheduler.queued) action();
        EXPECT_EQ(log, (std::vector<std::string>{"current"}));
        EXPECT_FALSE(task.isPending());
        task.schedule(10ms, [&] { log.push_back("after destruction"); });
    }
    scheduler.queued.back()();  // the task is gone: nothing happens, nothing dangles
    EXPECT_EQ(log.size(), 1u);
}

TEST(DebouncedTask, TheActionMayRescheduleItsOwnTaskAndScheduleIfIdleKeepsAWaitingOne) {
    RuntimeHarness harness;
    DebouncedTask throttle(harness.scheduler());
    int runs = 0;
    std::function<void()> tick = [&] {
        ++runs;
        // Runs come at 10, 20 and 30 ms; the third does not reschedule.
        if (runs < 3) throttle.schedule(10ms, tick);
    };
    throttle.schedule(10ms, tick);
    harness.advance(100ms);
    EXPECT_EQ(runs, 3);

    std::vector<std::string> log;
    EXPECT_TRUE(throttle.scheduleIfIdle(24ms, [&] { log.push_back("trailing"); }));
    // Refused while "trailing" waits, whose 24 ms deadline is neither shortened nor restarted.
    EXPECT_FALSE(throttle.scheduleIfIdle(5ms, [&] { log.push_back("second"); }));
    harness.advance(23ms);
    EXPECT_TRUE(log.empty());
    harness.advance(1ms);
    EXPECT_EQ(log, (std::vector<std::string>{"trailing"}));
}

}  // namespace
}  // namespace zantoro
