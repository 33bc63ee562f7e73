#pragma once

#include <QThreadPool>

#include <chrono>

#include "runtime/worker_pool.h"

namespace zantoro {

// The application's WorkerPool: one QThreadPool per priority, so utility work (hover and switch
// prefetch, background source reads) never holds up what the user waits for. Each thread runs at its
// priority's niceness (workPriorityNiceness): user-initiated work at the studio's own priority, utility
// work nicer, so that it yields to the window, the audio and what the user waits for.
class QtWorkerPool final : public WorkerPool {
public:
    // 0 user-initiated threads: one per processor.
    explicit QtWorkerPool(int userInitiatedThreads = 0, int utilityThreads = 2);
    ~QtWorkerPool() override;
    QtWorkerPool(const QtWorkerPool&) = delete;
    QtWorkerPool& operator=(const QtWorkerPool&) = delete;

    // Waits until every job has finished or the limit passed; true when all finished. Jobs are never
    // interrupted, so quitting waits here with a bound.
    bool waitForIdle(std::chrono::milliseconds limit);

    int maxThreadCount(WorkPriority priority) const;

protected:
    void enqueue(Job job) override;

private:
    QThreadPool userInitiated_;
    QThreadPool utility_;
};

}  // namespace zantoro
