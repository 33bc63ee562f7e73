/*
 * Follows coroutines through their life as tasks: start, suspension, cancellation, result and the
 * release of their frames, then the OneShot and the future bridge that wake them from outside.
 * Tasks start and resume through the executor, so the tests move them step by step: runUntilIdle()
 * for posted work, advance() for sleeps and runAllWork() for pool jobs. Cancellation reaches a
 * task where it is suspended and leaves the co_await as an error, so the lines after it do not
 * run. Logs therefore show how far a coroutine came.
 */
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/future_bridge.h"
#include "runtime/one_shot.h"
#include "runtime/task.h"
#include "runtime/testing/runtime_harness.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Coroutine bodies are named functions taking their parameters by value (see task.h).

Task<int> addAfterYield(Log* log, int a, int b) {
    log->push_back("start");
    co_await yieldNow();
    log->push_back("resumed");
    co_return a + b;
}

TEST(Task, ASpawnedTaskStartsWhenTheExecutorRunsAndYieldLetsQueuedWorkGoFirst) {
    RuntimeHarness harness;
    Log log;
    auto handle = spawn(harness.runtime(), addAfterYield(&log, 2, 3));
    EXPECT_TRUE(log.empty());
    harness.executor().post([&] { log.push_back("queued before"); });
    // The first call runs the task up to its yield, which puts the resumption behind "queued
    // before". The second call runs that entry, and "resumed" is still waiting.
    harness.executor().runOne();
    harness.executor().runOne();
    EXPECT_EQ(log, (Log{"start", "queued before"}));
    EXPECT_FALSE(handle.isFinished());
    harness.runUntilIdle();
    EXPECT_EQ(log, (Log{"start", "queued before", "resumed"}));
    EXPECT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.error(), nullptr);
}

Task<> showBanner(Log* log, std::string text, RuntimeHarness* harness) {
    log->push_back(text + " shown");
    co_await sleepFor(2600ms);
    log->push_back(text + " dismissed at " + std::to_string(harness->elapsedSeconds()));
}

TEST(Task, SleepEndsAtTheExactVirtualTimeAndCancellingWakesAndEndsTheTaskAtOnce) {
    RuntimeHarness harness;
    Log log;
    AnyTaskHandle banner = spawn(harness.runtime(), showBanner(&log, "first", &harness));
    harness.advance(1s);
    // Giving up a handle does not end its task, as the tests that ignore spawn()'s result rely on,
    // so the cancel must come before the handle is overwritten.
    banner.cancel();  // a newer banner replaces the first one
    banner = spawn(harness.runtime(), showBanner(&log, "second", &harness));
    harness.runUntilIdle();
    EXPECT_EQ(harness.scheduler().pendingCount(), 1u);  // the first sleep's timer is gone
    // The second banner began at 1 s and is due at 1 + 2.6 = 3.6 s; this step stops at 3.599 s.
    harness.advance(2599ms);
    EXPECT_EQ(log, (Log{"first shown", "second shown"}));
    harness.advance(1ms);
    EXPECT_EQ(log, (Log{"first shown", "second shown", "second dismissed at 3.600000"}));
}

TEST(Task, ACancelledSleepEndsWithACancellationError) {
    RuntimeHarness harness;
    Log log;
    auto handle = spawn(harness.runtime(), showBanner(&log, "b", &harness));
    harness.runUntilIdle();
    handle.cancel();
    harness.runUntilIdle();
    ASSERT_TRUE(handle.isFinished());
    EXPECT_TRUE(isCancellationError(handle.error()));
    EXPECT_EQ(log, (Log{"b shown"}));
    // The clock has not moved: the cancellation ended the sleep, not the passing of 2.6 s.
    EXPECT_NEAR(harness.elapsedSeconds(), 0.0, 1e-12);
}

std::string readWindow(int generation) {
    // A negative generation is the tests' way to make a read fail. The error is thrown inside the
    // pool job and comes out of the co_await in loadWindow().
    if (generation < 0) throw Error("Zantoro.LibraryAudio", 7, "The window could not be read.");
    return "window " + std::to_string(generation);
}

Task<> loadWindow(Log* log, int generation, bool* onMain, std::thread::id mainThread) {
    try {
        std::string window = co_await onPool(
            WorkPriority::userInitiated, [generation] { return readWindow(generation); }, "window");
        *onMain = std::this_thread::get_id() == mainThread;
        // Reached only with a window in hand. A cancelled load gets neither here nor into the
        // catch below, so it logs nothing and the task ends with the cancellation error.
        log->push_back("applied " + window);
    } catch (const Error& error) {
        log->push_back("failed " + error.description);
    }
}

TEST(Task, OnPoolRunsTheWorkWhenThePoolDoesAndResumesOnTheMainThreadWithItsResultOrError) {
    RuntimeHarness harness;
    Log log;
    bool onMain = false;
    spawn(harness.runtime(), loadWindow(&log, 4, &onMain, std::this_thread::get_id()));
    spawn(harness.runtime(), loadWindow(&log, -1, &onMain, std::this_thread::get_id()));
    harness.runUntilIdle();
    ASSERT_EQ(harness.pool().pendingCount(WorkPriority::userInitiated), 2u);
    EXPECT_TRUE(log.empty());
    // The second read finishes first.
    int seen = 0;
    // The predicate is asked about the jobs in queue order, so counting the calls picks the second
    // one, the read of generation -1. Results are then applied in order of completion, not of
    // spawning.
    ASSERT_TRUE(harness.pool().runNext([&seen](const ManualWorkerPool::PendingJob&) { return seen++ == 1; }));
    harness.runUntilIdle();
    harness.runAllWork();
    EXPECT_EQ(log, (Log{"failed The window could not be read.", "applied window 4"}));
    EXPECT_TRUE(onMain);
}

TEST(Task, AResultThatArrivesAfterCancellationIsDroppedButTheWorkStillRunsToTheEnd) {
    RuntimeHarness harness;
    Log log;
    bool onMain = false;
    auto handle = spawn(harness.runtime(), loadWindow(&log, 1, &onMain, std::this_thread::get_id()));
    harness.runUntilIdle();
    handle.cancel();  // the generation moved on while the read was running
    harness.runUntilIdle();
    // Unlike a sleep, a wait for the pool does not end at once on cancellation. The task stays
    // unfinished until its job has run, and only then reports the cancellation.
    EXPECT_FALSE(handle.isFinished());
    EXPECT_EQ(harness.pool().pendingCount(), 1u);
    harness.runAllWork();
    EXPECT_TRUE(handle.isFinished());
    EXPECT_TRUE(isCancellationError(handle.error()));
    EXPECT_TRUE(log.empty());
}

Task<std::string> renderWithProbe(Log* log) {
    // Work that takes a CancellationToken is given the token of the awaiting task, so a long job
    // can notice a cancellation and stop by itself.
    std::string result = co_await onPool(WorkPriority::utility, [](CancellationToken token) {
        return std::string(token.probe()() ? "stopped early" : "rendered");
    });
    log->push_back(result);
    co_return result;
}

Task<int> child(Log* log, int value) {
    // The suspension comes before the throw and the log entry, so a child cancelled here leaves no
    // trace in the log.
    co_await yieldNow();
    if (value < 0) throw std::runtime_error("child failed");
    log->push_back("child " + std::to_string(value));
    co_return value * 10;
}

Task<int> parent(Log* log) {
    int total = co_await child(log, 1);
    total += co_await child(log, 2);
    std::string rendered = co_await renderWithProbe(log);
    try {
        // The child's exception surfaces at this co_await as if from a plain call. total is not
        // touched and stays 10 + 20 = 30.
        co_await child(log, -1);
    } catch (const std::runtime_error& error) {
        log->push_back(error.what());
    }
    log->push_back("total " + std::to_string(total));
    co_return total;
}

// The handle is taken by value and lives in this coroutine's frame, so the waiter does not depend
// on the caller's copy.
Task<> waitForResult(Log* log, TaskHandle<int> handle, std::string name) {
    int value = co_await handle.result();
    log->push_back(name + " got " + std::to_string(value));
}

TEST(Task, AwaitedTasksRunAsPartOfTheAwaitingTaskAndSeveralTasksMayAwaitOneResult) {
    RuntimeHarness harness;
    Log log;
    auto handle = spawn(harness.runtime(), parent(&log));
    spawn(harness.runtime(), waitForResult(&log, handle, "first waiter"));
    spawn(harness.runtime(), waitForResult(&log, handle, "second waiter"));
    harness.runAllWork();
    // Both waiters began before the result existed; they are resumed after the parent's last
    // entry, in the order in which they started waiting.
    EXPECT_EQ(log, (Log{"child 1", "child 2", "rendered", "child failed", "total 30", "first waiter got 30",
                        "second waiter got 30"}));
    // A waiter that comes after the end gets the result at once.
    spawn(harness.runtime(), waitForResult(&log, handle, "late waiter"));
    harness.runUntilIdle();
    EXPECT_EQ(log.back(), "late waiter got 30");
}

TEST(Task, CancellingTheParentReachesTheAwaitedTaskAndTheWorkSeesItsToken) {
    RuntimeHarness harness;
    Log log;
    auto handle = spawn(harness.runtime(), renderWithProbe(&log));
    harness.runUntilIdle();
    handle.cancel();
    // The job starts after the cancellation, so its probe already returns true when it is asked.
    harness.runAllWork();
    EXPECT_TRUE(log.empty());  // "stopped early" was computed on the pool, then dropped
    EXPECT_TRUE(isCancellationError(handle.error()));

    Log other;
    auto parentTask = spawn(harness.runtime(), parent(&other));
    harness.executor().runOne();  // runs up to the first child's yield
    parentTask.cancel();
    harness.runAllWork();
    // The first child is cancelled at its yield, before it logs. The error passes through the
    // parent, whose try block surrounds a later await, and ends it too.
    EXPECT_TRUE(other.empty());
    EXPECT_TRUE(isCancellationError(parentTask.error()));
}

// Stands as a local in a coroutine, so the counter shows whether that coroutine's frame has been
// destroyed.
struct CountsDestruction {
    int* count;
    explicit CountsDestruction(int* c) : count(c) {}
    ~CountsDestruction() { ++*count; }
};

Task<> sleepsForever(int* destroyed) {
    CountsDestruction local(destroyed);
    // The test does not advance the clock, so this timer is still waiting when the harness goes.
    co_await sleepFor(24h);
}

Task<> waitsOnPool(int* destroyed) {
    CountsDestruction local(destroyed);
    co_await onPool(WorkPriority::utility, [] { return 1; });
}

Task<int> nestedSleeper(int* destroyed) {
    CountsDestruction local(destroyed);
    co_await sleepFor(1h);
    co_return 1;
}

Task<> awaitsNested(int* destroyed) {
    CountsDestruction local(destroyed);
    // Contributes two to the count, its own local and the one in the nested frame it is waiting
    // for.
    co_await nestedSleeper(destroyed);
}

Task<> waitsForOneShot(OneShot<int>* slot, int* destroyed) {
    CountsDestruction local(destroyed);
    // Nothing uses the slot pointer after the wait, so the coroutine may resume when the slot no
    // longer exists.
    co_await slot->wait();
}

TEST(Task, TasksWhoseWakeUpIsDroppedAreFreedWhereTheyWait) {
    // The counter and the handle are declared outside the harness's scope: frames destroyed with
    // the harness write to the one, and the other is read afterwards.
    int destroyed = 0;
    TaskHandle<> handle;
    {
        RuntimeHarness harness;
        spawn(harness.runtime(), sleepsForever(&destroyed));
        spawn(harness.runtime(), waitsOnPool(&destroyed));
        handle = spawn(harness.runtime(), awaitsNested(&destroyed));
        harness.runUntilIdle();
        // All three tasks are suspended now, on a timer, a pool job and a nested sleep. The
        // harness's end drops these wake-ups, which must destroy 1 + 1 + 2 = 4 locals.
        EXPECT_EQ(destroyed, 0);
    }
    // Each frame with its locals is gone (LeakSanitizer would report a frame that is not).
    EXPECT_EQ(destroyed, 4);
    // The handle can still be read after its runtime is gone and reports the dropped task as
    // cancelled, so code holding one does not see it as running forever.
    EXPECT_TRUE(handle.isFinished());
    EXPECT_TRUE(isCancellationError(handle.error()));
}

Task<> chooseFormat(Log* log, OneShot<std::string>* slot, std::string name) {
    // An empty optional means that the wait ended without a value, either because a newer wait
    // took its place or because the slot was destroyed.
    std::optional<std::string> format = co_await slot->wait();
    log->push_back(name + ": " + format.value_or("nothing"));
}

TEST(OneShot, ResumesExactlyOnceAndANewWaitResolvesTheOlderOneWithNothing) {
    RuntimeHarness harness;
    Log log;
    OneShot<std::string> slot(harness.executor());
    spawn(harness.runtime(), chooseFormat(&log, &slot, "first"));
    harness.runUntilIdle();
    EXPECT_TRUE(slot.isWaiting());
    // The slot holds one waiter, so this second wait pushes out the first, which resumes with an
    // empty value and logs "nothing".
    spawn(harness.runtime(), chooseFormat(&log, &slot, "second"));
    harness.runUntilIdle();
    EXPECT_EQ(log, (Log{"first: nothing"}));
    EXPECT_TRUE(slot.resolve(std::string("wav")));
    EXPECT_FALSE(slot.resolve(std::string("mp3")));  // taken out already
    EXPECT_TRUE(log.size() == 1u);                   // resumes through the executor, not inside resolve
    harness.runUntilIdle();
    EXPECT_EQ(log, (Log{"first: nothing", "second: wav"}));
    EXPECT_FALSE(slot.isWaiting());
}

TEST(OneShot, CancellingTheWaitingTaskResolvesOnlyItsOwnWait) {
    RuntimeHarness harness;
    Log log;
    OneShot<std::string> slot(harness.executor());
    auto first = spawn(harness.runtime(), chooseFormat(&log, &slot, "first"));
    harness.runUntilIdle();
    // Takes effect through the executor, which has not run yet, so the old wait's clean-up is
    // still to come when the new wait is registered.
    first.cancel();
    // A newer wait comes in before the cancellation's resolve runs; it must survive it.
    const uint64_t id = slot.wait(
        [&](std::optional<std::string> value) { log.push_back("newer: " + value.value_or("nothing")); });
    harness.runUntilIdle();
    EXPECT_TRUE(isCancellationError(first.error()));
    EXPECT_TRUE(slot.isWaiting());
    // An ID that is not the current wait's is refused and leaves the waiter in place. The same
    // check keeps a late cancellation from ending somebody else's wait.
    EXPECT_FALSE(slot.resolveWait(id + 1, std::string("m4a")));
    EXPECT_TRUE(slot.resolveWait(id, std::string("m4a")));
    harness.runUntilIdle();
    EXPECT_EQ(log, (Log{"newer: m4a"}));

    int destroyed = 0;
    {
        OneShot<int> gone(harness.executor());
        spawn(harness.runtime(), waitsForOneShot(&gone, &destroyed));
        harness.runUntilIdle();
    }
    harness.runUntilIdle();  // the slot's end resolves its waiter with nothing
    EXPECT_EQ(destroyed, 1);
}

// A std::future can only be moved, so it is taken by value and the frame owns it until it is
// handed on.
Task<> masterTrack(Log* log, std::future<std::string> render) {
    try {
        std::string result = co_await awaitFuture(std::move(render));
        log->push_back("stored " + result);
    } catch (const Error& error) {
        log->push_back("failed " + std::to_string(error.code));
    }
}

TEST(FutureBridge, AFuturesValueOrErrorReachesTheMainThread) {
    RuntimeHarness harness;
    Log log;
    std::promise<std::string> ok;
    std::promise<std::string> failing;
    spawn(harness.runtime(), masterTrack(&log, ok.get_future()));
    spawn(harness.runtime(), masterTrack(&log, failing.get_future()));
    // Both promises are filled before any work runs, so nothing on this single thread has to wait
    // for a value.
    ok.set_value("master");
    failing.set_exception(std::make_exception_ptr(Error("Zantoro.Mastering", 20, "failed")));
    harness.runAllWork();
    EXPECT_EQ(log, (Log{"stored master", "failed 20"}));

    std::promise<int> render;
    std::optional<int> delivered;
    deliverOnMain<int>(harness.runtime(), render.get_future(),
                       [&](Outcome<int> outcome) { delivered = outcome.get(); });
    render.set_value(42);
    // Setting the promise does not call back by itself; delivery needs the harness to run its
    // work.
    EXPECT_FALSE(delivered);
    harness.runAllWork();
    EXPECT_EQ(delivered, 42);

    std::promise<void> write;
    bool failed = false;
    deliverOnMain<void>(harness.runtime(), write.get_future(), [&](Outcome<void> outcome) {
        // The error must arrive as a failure of its own kind: a runtime_error leaves the outcome
        // without a value but does not count as a cancellation.
        failed = !outcome.hasValue() && !outcome.isCancellation();
    });
    write.set_exception(std::make_exception_ptr(std::runtime_error("disk full")));
    harness.runAllWork();
    EXPECT_TRUE(failed);
}

TEST(FutureBridge, WorksWithRealThreadsAndARealRender) {
    ManualExecutor main;
    // Declared after main and so destroyed before it: jobs the pool still finishes in its
    // destructor can post to an executor that exists.
    ThreadWorkerPool pool(2, 1);
    VirtualClock clock;
    ManualScheduler scheduler(clock);
    Runtime runtime{main, scheduler, pool, clock};
    auto future = std::async(std::launch::async, [] { return 7; });
    std::optional<int> delivered;
    deliverOnMain<int>(runtime, std::move(future), [&](Outcome<int> outcome) { delivered = outcome.get(); });
    // The executor is driven by hand even here. The callback runs on this thread inside
    // runUntil(), so delivered needs no lock.
    EXPECT_TRUE(main.runUntil([&] { return delivered.has_value(); }, 20s));
    EXPECT_EQ(delivered, 7);
}

TEST(FutureBridge, ProgressFromAnotherThreadRunsOnTheMainThreadWhileTheOwnerLives) {
    RuntimeHarness harness;
    std::vector<std::string> reports;
    auto owner = std::make_unique<LifetimeGuard>();
    // The text parameter is a copy. The strings made for the calls on the render thread are gone
    // by the time the report runs on the main thread.
    std::function<void(int, const std::string&, double)> progress = postingToMain(
        harness.executor(), owner->lifetime(), [&](int stage, std::string text, double fraction) {
            reports.push_back(std::to_string(stage) + " " + text + " " + std::to_string(fraction));
        });
    std::thread render([&] {
        progress(1, "Queued for local mastering", 0.04);
        progress(5, "Float32 master ready", 1.0);
    });
    render.join();
    // Both calls have returned and the thread has ended, yet nothing was reported: calling
    // progress only posts.
    EXPECT_TRUE(reports.empty());
    harness.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<std::string>{"1 Queued for local mastering 0.040000",
                                                 "5 Float32 master ready 1.000000"}));
    // Posted while the owner is alive but run after its end, so the lifetime has to be checked
    // when the action runs; a check at the time of posting would let this report through.
    progress(2, "late", 0.5);
    owner.reset();  // the view model went away before the report reached the main thread
    harness.runUntilIdle();
    EXPECT_EQ(reports.size(), 2u);
}

}  // namespace
}  // namespace zantoro
