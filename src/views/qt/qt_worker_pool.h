#pragma once

#include <QThreadPool>

#include <chrono>

#include "runtime/worker_pool.h"

namespace zantoro {

// The application's WorkerPool: one QThreadPool per priority, so utility work (hover and switch
// prefetch, background source reads) never holds up what the user waits for. Utility threads run niced,
// so they also yield the processor to the audio and the interface.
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

    // The nice value utility threads run at.
    static constexpr int kUtilityNiceness = 10;

protected:
    void enqueue(Job job) override;

private:
    QThreadPool userInitiated_;
    QThreadPool utility_;
};

}  // namespace zantoro
