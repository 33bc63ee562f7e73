#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/event_loop.h"
#include "runtime/task.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, RunsPostedActionsAndTimersInDueOrderOnTheRunningThread) {
    EventLoop loop;
    std::vector<std::string> log;
    const auto id = loop.after(1ms, [&] { log.push_back("cancelled"); });
    // Scheduled in the other order than they fall due. A timer is due at the moment it was scheduled plus
    // its delay, so "sooner" falls due first only if less than the difference passed between the two calls:
    // that time is measured, and a machine that stalled longer than that proves nothing about the order.
    const auto scheduling = std::chrono::steady_clock::now();
    loop.after(200ms, [&] { log.push_back("later"); });
    loop.after(2ms, [&] { log.push_back("sooner"); });
    const bool dueInTheOtherOrder = std::chrono::steady_clock::now() - scheduling < 198ms;
    loop.cancel(id);
    std::thread other([&] { loop.post([&] { log.push_back("posted"); }); });
    other.join();
    ASSERT_TRUE(loop.runUntil([&] { return log.size() == 3; }, 20s));
    EXPECT_EQ(log.front(), "posted");  // posted actions go before timers, however long the wait was
    if (dueInTheOtherOrder) EXPECT_EQ(log, (std::vector<std::string>{"posted", "sooner", "later"}));
    EXPECT_FALSE(loop.runUntil([] { return false; }, 1ms));
}

Task<int> readOnPoolThenSleep(std::thread::id mainThread, bool* resumedOnMain) {
    int value = co_await onPool(WorkPriority::userInitiated, [] { return 21; });
    co_await sleepFor(1ms);
    *resumedOnMain = std::this_thread::get_id() == mainThread;
    co_return value * 2;
}

Task<> record(TaskHandle<int> handle, int* result) {
    *result = co_await handle.result();
}

TEST(ThreadedRuntime, RunsTasksWithRealThreadsAndARealClock) {
    ThreadedRuntime threaded(2, 1);
    bool resumedOnMain = false;
    int result = 0;
    auto handle = spawn(threaded.runtime(), readOnPoolThenSleep(std::this_thread::get_id(), &resumedOnMain));
    spawn(threaded.runtime(), record(handle, &result));
    ASSERT_TRUE(threaded.loop().runUntil([&] { return result != 0; }, 20s));
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(resumedOnMain);
}

}  // namespace
}  // namespace zantoro
