#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/worker_pool.h"

namespace zantoro {

// Jobs that must not overtake one another (the library's file work: an import's source before the master
// rendered from it, a snapshot before the next one) run one at a time, in submission order, on the worker
// pool. At most one pool job stands for the queue at a time, so a ManualWorkerPool shows at most one of
// them; it takes the oldest waiting job when it runs. submit() is safe from any thread. A job already
// running outlives the queue; those still waiting when the queue goes are dropped.
class SerialWorkQueue {
public:
    SerialWorkQueue(WorkerPool& pool, WorkPriority priority, std::string label);
    ~SerialWorkQueue();
    SerialWorkQueue(const SerialWorkQueue&) = delete;
    SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

    void submit(std::function<void()> job, std::string label = {});

    // Runs every waiting job on the calling thread, in order, after waiting for the one a worker is
    // running; returns when none is left. For the end of the process, which must not leave library
    // files half done. Jobs that post results leave them to the caller's executor.
    void finishAllHere();

private:
    struct Pending {
        std::function<void()> job;
        std::string label;
    };
    struct State {
        WorkerPool* pool = nullptr;
        WorkPriority priority = WorkPriority::userInitiated;
        std::string label;
        std::mutex mutex;
        std::condition_variable finished;
        std::deque<Pending> waiting;
        bool dispatched = false;  // a pool job stands for the queue
        bool executing = false;   // a job runs now (on a worker, or in finishAllHere)
        bool closed = false;
    };
    // With the lock held: hands the queue to the pool when jobs wait and nothing stands for it.
    static void dispatchIfNeeded(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock);
    static void runOne(const std::shared_ptr<State>& state);
    // Runs the front job with the lock released; holds the lock again when it returns.
    static void runFront(State& state, std::unique_lock<std::mutex>& lock);

    std::shared_ptr<State> state_;
};

}  // namespace zantoro
