/*
 * Exercises the executor and the worker pools, first the hand-driven kind and then the one with
 * real threads. The manual classes run work when the test asks for it, so whole sequences can be
 * compared. Jobs on the threaded pool report back through atomics or by posting to a
 * ManualExecutor, which the test thread drains. The niceness test asks the kernel for the priority
 * of the very thread a job runs on.
 */
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/main_executor.h"
#include "runtime/worker_pool.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

TEST(ManualExecutor, RunsInPostOrderAndRunsWhatActionsPostInTheSameDrain) {
    ManualExecutor executor;
    std::vector<std::string> log;
    executor.post([&] {
        log.push_back("a");
        executor.post([&] { log.push_back("c"); });
    });
    executor.post([&] { log.push_back("b"); });
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(executor.pendingCount(), 2u);
    // The count includes the action posted during the drain: "a" and "b" were pending, "c" joined
    // the queue behind "b", which makes 3.
    EXPECT_EQ(executor.runUntilIdle(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(executor.runOne());
}

TEST(ManualExecutor, PostIsSafeFromOtherThreadsAndKeepsEachThreadsOrder) {
    ManualExecutor executor;
    constexpr int kPerThread = 500;
    std::vector<std::vector<int>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Several threads call post(), but the posted actions run on the draining thread, so
            // the vectors in seen need no lock.
            for (int i = 0; i < kPerThread; ++i) executor.post([&seen, t, i] { seen[t].push_back(i); });
        });
    }
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        for (auto& thread : threads) thread.join();
        joined = true;
        // Setting the flag does not touch the queue, so an empty action follows it for a
        // runUntil() that may be waiting for work.
        executor.post([] {});
    });
    // Drains while the threads post: the main thread's view of the queue stays consistent.
    ASSERT_TRUE(executor.runUntil([&] { return joined.load(); }, 20s));
    joiner.join();
    // The flag can turn true while actions are still queued; the rest must run before the lists
    // are counted.
    executor.runUntilIdle();
    for (const auto& list : seen) {
        ASSERT_EQ(list.size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(list[i], i);
    }
}

TEST(ManualExecutor, DiscardingDropsActionsAndWhatTheirCapturesPostWhileTheyGo) {
    struct PostsOnDestruction {
        PostsOnDestruction(ManualExecutor* e, int* d) : executor(e), destroyed(d) {}
        ManualExecutor* executor;
        int* destroyed;
        ~PostsOnDestruction() {
            ++*destroyed;
            // Posts into an executor that is itself being destroyed. That late action has to be
            // dropped like the others, and FAIL reports it if it runs.
            executor->post([] { FAIL() << "a discarded action ran"; });
        }
    };
    int destroyed = 0;
    {
        ManualExecutor executor;
        auto capture = std::make_shared<PostsOnDestruction>(&executor, &destroyed);
        executor.post([capture] {});
        // From here the queued action holds the last reference, so the destructor runs when the
        // executor discards that action and not earlier.
        capture.reset();
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(ManualWorkerPool, JobsRunOnlyWhenTheTestSaysInTheOrderItChooses) {
    ManualWorkerPool pool;
    std::vector<std::string> log;
    pool.submit(
        WorkPriority::utility, [&] { log.push_back("hover"); }, "hover window");
    pool.submit(
        WorkPriority::userInitiated, [&] { log.push_back("main"); }, "main window");
    pool.submit(
        WorkPriority::userInitiated,
        [&] {
            log.push_back("hydrate");
            pool.submit(
                WorkPriority::utility, [&] { log.push_back("follow-up"); }, "follow-up");
        },
        "hydration");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(pool.pendingCount(), 3u);
    EXPECT_EQ(pool.pendingCount(WorkPriority::utility), 1u);

    // Of the two waiting userInitiated jobs the older one, "main window", is taken; the utility
    // job submitted before it is passed over.
    EXPECT_TRUE(pool.runNext(WorkPriority::userInitiated));
    EXPECT_TRUE(pool.runNextLabelled("hydration"));
    EXPECT_FALSE(pool.runNextLabelled("export"));
    // "hydration" has submitted "follow-up" while running, which now stands behind "hover window".
    ASSERT_EQ(pool.pending().size(), 2u);
    EXPECT_EQ(pool.pending()[0].label, "hover window");
    EXPECT_EQ(pool.pending()[1].priority, WorkPriority::utility);
    EXPECT_TRUE(
        pool.runNext([](const ManualWorkerPool::PendingJob& job) { return job.label == "follow-up"; }));
    EXPECT_EQ(pool.runAll(), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"main", "hydrate", "follow-up", "hover"}));
    EXPECT_FALSE(pool.runNext());
}

TEST(ThreadWorkerPool, RunsEveryJobOfBothPrioritiesOffTheCallingThread) {
    ManualExecutor main;
    std::atomic<int> done{0};
    std::atomic<int> onCaller{0};
    const auto caller = std::this_thread::get_id();
    {
        ThreadWorkerPool pool(2, 1);
        for (int i = 0; i < 40; ++i) {
            // Of the 40 jobs, 14 (i = 0, 3, ... 39) are utility and 26 userInitiated. A job is
            // counted by an action on main, so done rises on the test thread.
            pool.submit(i % 3 == 0 ? WorkPriority::utility : WorkPriority::userInitiated, [&] {
                if (std::this_thread::get_id() == caller) ++onCaller;
                main.post([&] { ++done; });
            });
        }
        pool.waitForIdle();
        EXPECT_TRUE(main.runUntil([&] { return done == 40; }, 20s));
        // Jobs still queued when the pool goes are finished first.
        for (int i = 0; i < 10; ++i) pool.submit(WorkPriority::utility, [&] { main.post([&] { ++done; }); });
    }
    // The pool's destructor has finished the last ten jobs, and their posts still wait here. main
    // is declared outside the pool's scope so that it outlives those jobs.
    main.runUntilIdle();
    EXPECT_EQ(done, 50);
    EXPECT_EQ(onCaller, 0);
}

// On Linux the nice value belongs to a thread, and PRIO_PROCESS accepts a thread ID, so this reads
// the calling thread's own value.
int threadNiceness() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// Work the user waits for competes with other programs at the studio's own priority; only utility work
// (prefetches, background reads) yields to them.
TEST(ThreadWorkerPool, UserInitiatedWorkRunsAtTheStudiosPriorityUtilityWorkNicer) {
    const int studio = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    // -100 lies outside the nice range of -20 to 19, so a job that did not run cannot pass for a
    // match.
    std::atomic<int> user{-100};
    std::atomic<int> utility{-100};
    {
        ThreadWorkerPool pool(1, 1);
        pool.submit(WorkPriority::userInitiated, [&] { user = threadNiceness(); });
        pool.submit(WorkPriority::utility, [&] { utility = threadNiceness(); });
        pool.waitForIdle();
    }
    EXPECT_EQ(user.load(), studio);
    EXPECT_EQ(workPriorityNiceness(WorkPriority::userInitiated), 0);
    // Nice values stop at 19, so a process started with a high value ends at the limit instead of
    // the sum.
    EXPECT_EQ(utility.load(), std::min(19, studio + workPriorityNiceness(WorkPriority::utility)));
    EXPECT_GT(utility.load(), studio);
}

TEST(ThreadWorkerPool, AUtilityJobThatWaitsDoesNotHoldBackUserInitiatedWork) {
    ThreadWorkerPool pool(1, 1);
    std::atomic<bool> release{false};
    std::atomic<bool> userRan{false};
    pool.submit(WorkPriority::utility, [&] {
        // The bound of 20000 sleeps of 1 ms ends the job after some 20 s even if release is never
        // set, so a failure does not hang the test.
        for (int i = 0; i < 20000 && !release; ++i) std::this_thread::sleep_for(1ms);
    });
    pool.submit(WorkPriority::userInitiated, [&] { userRan = true; });
    for (int i = 0; i < 20000 && !userRan; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(userRan);
    // Must come before waitForIdle(), which would otherwise sit out the utility job's full loop.
    release = true;
    pool.waitForIdle();
}

}  // namespace
}  // namespace zantoro
