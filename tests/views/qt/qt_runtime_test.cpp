#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "views/qt/qt_main_executor.h"
#include "views/qt/qt_worker_pool.h"
#include "views/support/run_events.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

TEST(QtMainExecutor, RunsPostsFromAnyThreadOnTheMainThreadInOrder) {
    QtMainExecutor executor;
    std::vector<int> ran;
    QThread* main = QThread::currentThread();
    bool allOnMain = true;
    executor.post([&] {
        ran.push_back(1);
        // Posted from inside an action: runs after this one, not within it.
        executor.post([&] { ran.push_back(3); });
        ran.push_back(2);
    });
    std::thread worker([&] {
        for (int i = 4; i <= 6; ++i)
            executor.post([&, i] {
                allOnMain = allOnMain && QThread::currentThread() == main;
                ran.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(ran.empty()) << "nothing runs before the event loop turns";
    ASSERT_TRUE(runEventsUntil([&] { return ran.size() == 6; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 4, 5, 6, 3}));
    EXPECT_TRUE(allOnMain);
}

TEST(QtMainExecutor, ActionsLeftWhenItGoesAwayAreDestroyedUnrun) {
    auto alive = std::make_shared<int>(0);
    bool ran = false;
    {
        QtMainExecutor executor;
        executor.post([&ran, alive] { ran = true; });
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(alive.use_count(), 1);
}

// The work the user waits for (decodes, the playing window, export writes) runs at the studio's own
// priority, so other programs at normal priority cannot starve it; utility work runs nicer.
TEST(QtWorkerPool, RunsJobsOffTheMainThreadUserWorkAtTheStudiosPriorityUtilityNicer) {
    QtWorkerPool pool(2, 1);
    EXPECT_EQ(pool.maxThreadCount(WorkPriority::userInitiated), 2);
    EXPECT_EQ(pool.maxThreadCount(WorkPriority::utility), 1);
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::atomic<int> utilityNice{-100};
    std::atomic<int> userNice{-100};
    const int baseNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    for (int i = 0; i < 4; ++i)
        pool.submit(WorkPriority::userInitiated, [&] {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
            userNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
        });
    pool.submit(
        WorkPriority::utility,
        [&] { utilityNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); },
        "probe");
    // An escaping error is reported, not fatal.
    pool.submit(
        WorkPriority::utility, [] { throw std::runtime_error("broken job"); }, "broken");
    ASSERT_TRUE(pool.waitForIdle(10s));
    ASSERT_EQ(threads.size(), 4u);
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(userNice.load(), baseNice);
    EXPECT_EQ(utilityNice.load(), std::min(19, baseNice + workPriorityNiceness(WorkPriority::utility)));
    EXPECT_GT(utilityNice.load(), baseNice);
}

// The pool makes its threads lazily, on the thread that submits: user work handed on by a utility job (a
// background read that asks for the song's window) must still run at the studio's priority, not on a pool
// thread that inherited the utility job's nice value for good.
TEST(QtWorkerPool, UserWorkHandedOnByAUtilityJobRunsAtTheStudiosPriority) {
    QtWorkerPool pool(1, 1);
    const int baseNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    std::atomic<int> handingNice{-100};
    std::atomic<int> userNice{-100};
    pool.submit(
        WorkPriority::utility,
        [&] {
            handingNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
            pool.submit(WorkPriority::userInitiated, [&] {
                userNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
            });
        },
        "hands on");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (userNice.load() == -100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(pool.waitForIdle(10s));
    EXPECT_GT(handingNice.load(), baseNice);  // the premise: the handing thread is lowered
    EXPECT_EQ(userNice.load(), baseNice);
}

TEST(QtWorkerPool, WaitingIsBounded) {
    QtWorkerPool pool(1, 1);
    std::atomic<bool> release{false};
    pool.submit(WorkPriority::userInitiated, [&] {
        while (!release) std::this_thread::sleep_for(1ms);
    });
    EXPECT_FALSE(pool.waitForIdle(20ms));
    release = true;
    EXPECT_TRUE(pool.waitForIdle(10s));
}

}  // namespace
}  // namespace zantoro
