/*
 * Tests the hand-driven scheduler together with the virtual clock it moves. Actions wait until
 * advance() or runDue() is called and then run on the calling thread in order of due time, with
 * the clock set to that time. The tests also cover what cancel() must tolerate and how delays of
 * zero or less behave.
 */
#include "runtime/scheduler.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zantoro {
namespace {

using std::chrono::milliseconds;

TEST(ManualScheduler, RunsDueActionsInTimeOrderWithTheClockAtTheirDueTime) {
    VirtualClock clock;
    ManualScheduler scheduler(clock);
    const auto start = clock.now();
    std::vector<std::string> log;
    std::vector<double> at;
    scheduler.after(milliseconds(30), [&] {
        log.push_back("b");
        at.push_back(secondsBetween(start, clock.now()));
    });
    scheduler.after(milliseconds(10), [&] {
        log.push_back("a");
        at.push_back(secondsBetween(start, clock.now()));
    });
    scheduler.after(milliseconds(30), [&] { log.push_back("c"); });
    // One millisecond short of the first due time, so nothing runs. The next step goes to 9 + 100
    // = 109 ms and passes 10, 30 and 30; the tie between "b" and "c" is settled by scheduling
    // order.
    EXPECT_EQ(scheduler.advance(milliseconds(9)), 0u);
    EXPECT_EQ(scheduler.advance(milliseconds(100)), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_DOUBLE_EQ(at[0], 0.010);
    EXPECT_DOUBLE_EQ(at[1], 0.030);
    EXPECT_DOUBLE_EQ(secondsBetween(start, clock.now()), 0.109);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(ManualScheduler, ActionsMayCancelThemselvesAndRescheduleLikeARepeatingTimer) {
    VirtualClock clock;
    ManualScheduler scheduler(clock);
    int ticks = 0;
    Scheduler::TaskID current = 0;
    std::function<void()> tick = [&] {
        ++ticks;
        // current still holds the ID of the action now running, because it is reassigned on the
        // next line.
        scheduler.cancel(current);  // cancelling the running action is harmless
        if (ticks < 5) current = scheduler.after(milliseconds(50), tick);
    };
    current = scheduler.after(milliseconds(50), tick);
    // Each tick counts its 50 ms from its own due time, so one call covers those at 50, 100, 150,
    // 200 and 250 ms.
    EXPECT_EQ(scheduler.advance(milliseconds(1000)), 5u);
    EXPECT_EQ(ticks, 5);

    bool ran = false;
    const auto id = scheduler.after(milliseconds(5), [&] { ran = true; });
    scheduler.cancel(id);
    // Cancelling twice, or with an ID that was not handed out, has to be ignored.
    scheduler.cancel(id);
    scheduler.cancel(999);
    scheduler.advance(milliseconds(10));
    EXPECT_FALSE(ran);
}

TEST(ManualScheduler, ZeroAndNegativeDelaysRunOnTheNextRun) {
    VirtualClock clock;
    ManualScheduler scheduler(clock);
    int count = 0;
    scheduler.after(milliseconds(0), [&] { ++count; });
    // A negative delay counts as already due, like zero.
    scheduler.after(milliseconds(-5), [&] { ++count; });
    EXPECT_EQ(scheduler.runDue(), 2u);
    EXPECT_EQ(count, 2);
}

TEST(VirtualClock, MovesOnlyWhenTold) {
    VirtualClock clock;
    const auto t0 = clock.now();
    EXPECT_EQ(clock.now(), t0);
    clock.advance(milliseconds(250));
    EXPECT_DOUBLE_EQ(secondsBetween(t0, clock.now()), 0.25);
    // The real clock's reading cannot be predicted, so the test asks no more than that it is not
    // negative.
    EXPECT_GE(SteadyClock::shared().now().time_since_epoch().count(), 0);
}

}  // namespace
}  // namespace zantoro
