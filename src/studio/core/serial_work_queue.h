#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/worker_pool.h"

namespace zantoro {

// Jobs that must not overtake one another (the library's audio writes: an import's source before the
// master rendered from it) run one at a time, in submission order, on the worker pool. Each job goes to
// the pool only when the one before it has finished, so a ManualWorkerPool shows at most one of them.
// submit() is safe from any thread. Jobs already handed out outlive the queue; those still waiting when
// the queue goes are dropped.
class SerialWorkQueue {
public:
    SerialWorkQueue(WorkerPool& pool, WorkPriority priority, std::string label);
    ~SerialWorkQueue();
    SerialWorkQueue(const SerialWorkQueue&) = delete;
    SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

    void submit(std::function<void()> job, std::string label = {});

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
        std::deque<Pending> waiting;
        bool running = false;
        bool closed = false;
    };
    static void startNext(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace zantoro
