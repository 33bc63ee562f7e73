/*
 * Two pools share one job type: the first holds jobs in a queue until the caller runs them, the
 * second runs them on threads split into one lane per priority. In both, a mutex guards the queues
 * but is released before a job runs, so a job may submit more work without deadlock. The threaded
 * pool takes a job and counts it as running under one hold of that mutex, which its idle check
 * relies on.
 */
#include "runtime/worker_pool.h"

#include <algorithm>
#include <utility>

#include "platform/thread_priority.h"

namespace zantoro {

std::string_view workPriorityName(WorkPriority priority) {
    return priority == WorkPriority::userInitiated ? "user-initiated" : "utility";
}

int workPriorityNiceness(WorkPriority priority) {
    // What the user waits for (a decode, the playing window, an export's write) runs at the studio's own
    // priority: below it, any program at normal priority would take the processor from it. The window
    // stays responsive by doing no such work on its thread, not by starving this work.
    return priority == WorkPriority::utility ? 10 : 0;
}

// --- ManualWorkerPool ---

ManualWorkerPool::~ManualWorkerPool() {
    discardAll();
}

void ManualWorkerPool::enqueue(Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
}

bool ManualWorkerPool::runFirstMatching(const Filter& filter) {
    Job job;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& candidate) {
            // An empty filter accepts any job, so runNext() takes the oldest. The filter runs with
            // the mutex held and must not call back into this pool.
            return !filter || filter(PendingJob{candidate.priority, candidate.label});
        });
        if (it == jobs_.end()) return false;
        job = std::move(*it);
        jobs_.erase(it);
    }
    // A job without a function is still removed and reported as run.
    if (job.run) job.run();
    return true;
}

bool ManualWorkerPool::runNext() {
    return runFirstMatching({});
}

bool ManualWorkerPool::runNext(WorkPriority priority) {
    return runFirstMatching([priority](const PendingJob& job) { return job.priority == priority; });
}

bool ManualWorkerPool::runNext(const Filter& filter) {
    return runFirstMatching(filter);
}

bool ManualWorkerPool::runNextLabelled(std::string_view text) {
    // An empty text is found in any label, so it picks the oldest job.
    return runFirstMatching(
        [text](const PendingJob& job) { return job.label.find(text) != std::string::npos; });
}

std::size_t ManualWorkerPool::runAll() {
    std::size_t ran = 0;
    while (runNext()) ++ran;
    return ran;
}

std::size_t ManualWorkerPool::pendingCount() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

std::size_t ManualWorkerPool::pendingCount(WorkPriority priority) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(jobs_.begin(), jobs_.end(), [&](const Job& job) { return job.priority == priority; }));
}

std::vector<ManualWorkerPool::PendingJob> ManualWorkerPool::pending() const {
    std::lock_guard lock(mutex_);
    std::vector<PendingJob> result;
    result.reserve(jobs_.size());
    for (const Job& job : jobs_) result.push_back(PendingJob{job.priority, job.label});
    return result;
}

void ManualWorkerPool::discardAll() {
    // Captures destroyed in one round may submit new jobs, so only finding the queue empty ends
    // the loop.
    for (;;) {
        std::deque<Job> dropped;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return;
            dropped.swap(jobs_);
        }
        dropped.clear();  // outside the lock: captures may submit or post while they go
    }
}

// --- ThreadWorkerPool ---

ThreadWorkerPool::ThreadWorkerPool(unsigned userInitiatedThreads, unsigned utilityThreads) {
    // hardware_concurrency() may return 0 when the count is unknown; max() then still gives 2
    // threads, as it does for 1.
    if (userInitiatedThreads == 0) userInitiatedThreads = std::max(2u, std::thread::hardware_concurrency());
    // A lane without threads would never run its jobs, and waitForIdle() would block for good once
    // one was queued.
    if (utilityThreads == 0) utilityThreads = 1;
    for (unsigned i = 0; i < userInitiatedThreads; ++i)
        userInitiated_.threads.emplace_back([this] { work(userInitiated_, WorkPriority::userInitiated); });
    for (unsigned i = 0; i < utilityThreads; ++i)
        utility_.threads.emplace_back([this] { work(utility_, WorkPriority::utility); });
}

ThreadWorkerPool::~ThreadWorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex: otherwise a worker that has just found nothing to do could miss the
        // wake-up before it sleeps, and join() would never return.
        stopping_ = true;
    }
    userInitiated_.wake.notify_all();
    utility_.wake.notify_all();
    for (auto* lane : {&userInitiated_, &utility_})
        for (auto& thread : lane->threads) thread.join();
}

void ThreadWorkerPool::enqueue(Job job) {
    Lane& lane = job.priority == WorkPriority::utility ? utility_ : userInitiated_;
    {
        std::lock_guard lock(mutex_);
        lane.jobs.push_back(std::move(job));
    }
    lane.wake.notify_one();
}

void ThreadWorkerPool::waitForIdle() {
    // Empty queues are not enough, since a job already taken may still run. A job must not call
    // this itself: it counts in running_ and would wait for its own end.
    std::unique_lock lock(mutex_);
    idle_.wait(lock,
               [this] { return running_ == 0 && userInitiated_.jobs.empty() && utility_.jobs.empty(); });
}

void ThreadWorkerPool::work(Lane& lane, WorkPriority priority) {
    lowerCallingThreadPriority(workPriorityNiceness(priority));
    std::unique_lock lock(mutex_);
    for (;;) {
        lane.wake.wait(lock, [&] { return stopping_ || !lane.jobs.empty(); });
        if (lane.jobs.empty()) return;  // stopping, and everything queued has run
        Job job = std::move(lane.jobs.front());
        lane.jobs.pop_front();
        // Counted before the unlock, so no waiter can see empty queues while this job is neither
        // queued nor counted.
        ++running_;
        lock.unlock();
        if (job.run) job.run();
        job = {};  // captures go before the pool counts the job done
        lock.lock();
        --running_;
        // Both lanes count. If the last utility job brings running_ from 1 to 0 while a
        // user-initiated job is queued, nobody is told; the end of that job does it.
        if (running_ == 0 && userInitiated_.jobs.empty() && utility_.jobs.empty()) idle_.notify_all();
    }
}

}  // namespace zantoro
