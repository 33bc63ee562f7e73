#include "views/qt/qt_worker_pool.h"

#include <pthread.h>

#include <QDeadlineTimer>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/thread_priority.h"

namespace zantoro {
namespace {

// Linux keeps a nice value per thread; the first job on a pool thread lowers that thread's.
void lowerThisThreadOnce(int niceness) {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    lowerCallingThreadPriority(niceness);
}

// Named once, so that a profile or a debugger tells the studio's work threads from Qt's own pool threads.
void nameThisThreadOnce(const char* name) {
    thread_local bool named = false;
    if (named) return;
    named = true;
    ::pthread_setname_np(::pthread_self(), name);
}

void runGuarded(const WorkerPool::Job& job) {
    // A job's own errors must reach its owner through the executor; one that escapes would end the
    // process from a pool thread, so it is reported and dropped here.
    try {
        job.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Zantoro: background job %s failed: %s\n", job.label.c_str(), error.what());
    } catch (...) {
        std::fprintf(stderr, "Zantoro: background job %s failed\n", job.label.c_str());
    }
}

}  // namespace

QtWorkerPool::QtWorkerPool(int userInitiatedThreads, int utilityThreads) {
    userInitiated_.setMaxThreadCount(userInitiatedThreads > 0 ? userInitiatedThreads
                                                              : std::max(2, QThread::idealThreadCount()));
    utility_.setMaxThreadCount(std::max(1, utilityThreads));
    // Idle pool threads end after a while; the next job starts a fresh one.
    userInitiated_.setExpiryTimeout(30'000);
    utility_.setExpiryTimeout(30'000);
}

QtWorkerPool::~QtWorkerPool() {
    userInitiated_.waitForDone();
    utility_.waitForDone();
}

int QtWorkerPool::maxThreadCount(WorkPriority priority) const {
    return priority == WorkPriority::utility ? utility_.maxThreadCount() : userInitiated_.maxThreadCount();
}

void QtWorkerPool::enqueue(Job job) {
    if (job.priority == WorkPriority::utility) {
        utility_.start([job = std::move(job)] {
            lowerThisThreadOnce(workPriorityNiceness(WorkPriority::utility));
            nameThisThreadOnce("zantoro-utility");
            runGuarded(job);
        });
    } else {
        // The pool makes its threads on the submitting thread, and a thread inherits its creator's nice
        // value for good: what a utility job hands on must not start below the studio's priority.
        startAtStudioPriority([&] {
            userInitiated_.start([job = std::move(job)] {
                lowerThisThreadOnce(workPriorityNiceness(WorkPriority::userInitiated));
                nameThisThreadOnce("zantoro-work");
                runGuarded(job);
            });
        });
    }
}

bool QtWorkerPool::waitForIdle(std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit.count());
    const bool user =
        userInitiated_.waitForDone(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    const bool utility =
        utility_.waitForDone(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    return user && utility;
}

}  // namespace zantoro
