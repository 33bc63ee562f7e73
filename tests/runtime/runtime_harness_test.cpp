/*
 * Fixes the order in which the harness interleaves its clock, executor and worker pool. advance()
 * moves virtual time from timer to timer and drains posted work in between, while runAllWork()
 * switches between pool jobs and posted work and leaves the clock where it is. Log entries stamped
 * with the virtual time show both order and moment.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/debounced_task.h"
#include "runtime/testing/runtime_harness.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

TEST(RuntimeHarness, AdvanceFiresTimersInTimeOrderAndDrainsTheExecutorAfterEachOne) {
    RuntimeHarness harness;
    Log log;
    auto stamp = [&](std::string what) {
        // Adding 0.5 rounds to the nearest millisecond; plain truncation could turn 34.999... into
        // 34.
        log.push_back(what + "@" + std::to_string(static_cast<int>(harness.elapsedSeconds() * 1000 + 0.5)));
    };
    harness.scheduler().after(35ms, [&] {
        stamp("activation");
        // Posted work runs before the next timer, with the clock still at 35 ms.
        harness.executor().post([&] {
            stamp("reload");
            harness.scheduler().after(0ms, [&] { stamp("follow-up"); });
        });
    });
    harness.scheduler().after(20ms, [&] { stamp("hover"); });
    harness.scheduler().after(900ms, [&] { stamp("prune"); });
    harness.executor().post([&] { stamp("posted"); });
    // Counts the timers fired: hover, activation and the 0 ms follow-up created at 35 ms. The two
    // posted actions are not included.
    EXPECT_EQ(harness.advance(100ms), 3u);
    EXPECT_EQ(log, (Log{"posted@0", "hover@20", "activation@35", "reload@35", "follow-up@35"}));
    EXPECT_NEAR(harness.elapsedSeconds(), 0.1, 1e-12);
    // 100 + 800 reaches 900 ms exactly, and a timer due at the very end of the step still fires.
    harness.advance(800ms);
    EXPECT_EQ(log.back(), "prune@900");
}

TEST(RuntimeHarness, RunAllWorkAlternatesPoolJobsAndMainThreadWorkButLeavesTimersAlone) {
    RuntimeHarness harness;
    Log log;
    harness.pool().submit(WorkPriority::userInitiated, [&] {
        log.push_back("read");
        harness.executor().post([&] {
            log.push_back("apply");
            harness.pool().submit(WorkPriority::utility, [&] { log.push_back("prefetch"); });
            harness.scheduler().after(10ms, [&] { log.push_back("timer"); });
        });
    });
    // Counts the pool jobs "read" and "prefetch"; "apply" ran on the executor and is not included.
    EXPECT_EQ(harness.runAllWork(), 2u);
    EXPECT_EQ(log, (Log{"read", "apply", "prefetch"}));
    harness.advance(10ms);
    EXPECT_EQ(log.back(), "timer");
}

}  // namespace
}  // namespace zantoro
