/*
 * Checks a scheduler that runs delayed actions from Qt's event loop. Actions are queued with a
 * delay and run while runEventsUntil processes events, so each test first schedules and cancels,
 * then waits, then looks at what ran. The lambdas capture locals by reference, which is why each
 * wait finishes before those locals go out of scope.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "views/qt/qt_scheduler.h"
#include "views/support/run_events.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

TEST(QtScheduler, RoundsDelaysUpToWholeMilliseconds) {
    EXPECT_EQ(QtScheduler::timerMilliseconds(0ns), 0);
    EXPECT_EQ(QtScheduler::timerMilliseconds(-5ms), 0);
    EXPECT_EQ(QtScheduler::timerMilliseconds(1ns), 1);
    EXPECT_EQ(QtScheduler::timerMilliseconds(35ms), 35);
    EXPECT_EQ(QtScheduler::timerMilliseconds(35ms + 1ns), 36);
    // A thirtieth of a second is cut to 33,333,333 ns by the cast, so rounding up gives 34 ms
    // rather than 33.
    EXPECT_EQ(QtScheduler::timerMilliseconds(std::chrono::duration_cast<std::chrono::nanoseconds>(1s / 30.0)),
              34);
    // Forty days are 3,456,000,000 ms, more than an int holds, so the result stops at the largest
    // int instead of wrapping.
    EXPECT_EQ(QtScheduler::timerMilliseconds(std::chrono::hours(24 * 40)), std::numeric_limits<int>::max());
}

TEST(QtScheduler, RunsActionsInDueOrderAndSkipsCancelledOnes) {
    QtScheduler scheduler;
    std::vector<std::string> ran;
    scheduler.after(30ms, [&] { ran.push_back("late"); });
    scheduler.after(10ms, [&] { ran.push_back("soon"); });
    auto cancelled = scheduler.after(5ms, [&] { ran.push_back("cancelled"); });
    scheduler.after(0ms, [&] { ran.push_back("now"); });
    scheduler.cancel(cancelled);
    scheduler.cancel(cancelled);  // twice, and for ids that never existed, is harmless
    scheduler.cancel(987654);
    // Four were scheduled and one cancelled; the repeated cancel and the unknown id must not lower
    // the count further.
    EXPECT_EQ(scheduler.pendingCount(), 3u);
    ASSERT_TRUE(runEventsUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "soon", "late"}));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(QtScheduler, ActionsMayCancelThemselvesAndScheduleMore) {
    QtScheduler scheduler;
    int ticks = 0;
    Scheduler::TaskID current = 0;
    std::function<void()> tick = [&] {
        scheduler.cancel(current);  // its own, already running: nothing happens
        if (++ticks < 3) current = scheduler.after(1ms, tick);
    };
    current = scheduler.after(1ms, tick);
    ASSERT_TRUE(runEventsUntil([&] { return ticks == 3 && scheduler.pendingCount() == 0; }));
}

TEST(QtScheduler, CallsFromAnotherThreadRunOnTheOwnerThread) {
    QtScheduler scheduler;
    std::atomic<bool> ran{false};
    std::atomic<bool> cancelledRan{false};
    QThread* owner = QThread::currentThread();
    QThread* ranOn = nullptr;
    std::thread worker([&] {
        scheduler.after(1ms, [&] {
            ranOn = QThread::currentThread();
            ran = true;
        });
        auto id = scheduler.after(1ms, [&] { cancelledRan = true; });
        scheduler.cancel(id);
    });
    // While blocked here the owner thread processes no events, so the cancel is issued before the
    // second action could run.
    worker.join();
    ASSERT_TRUE(runEventsUntil([&] { return ran.load(); }));
    EXPECT_EQ(ranOn, owner);
    // Let the cancelled one's time pass too.
    QtScheduler probe;
    bool later = false;
    probe.after(20ms, [&] { later = true; });
    ASSERT_TRUE(runEventsUntil([&] { return later; }));
    EXPECT_FALSE(cancelledRan.load());
}

}  // namespace
}  // namespace zantoro
