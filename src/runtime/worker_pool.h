#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zantoro {

// How urgent detached work is: reads the user waits for (the playing window, hydration, export writes)
// go before utility work (hover and switch prefetch, the background scheduler's source read).
enum class WorkPriority { userInitiated, utility };

std::string_view workPriorityName(WorkPriority priority);

// How many steps nicer than the studio a pool thread of each priority runs (Linux keeps a nice value per
// thread, and what a thread starts inherits it). Every pool uses this, so a benchmark's pool competes for
// the processor as the application's does.
int workPriorityNiceness(WorkPriority priority);

// Runs jobs off the main thread. submit() is safe from any thread; a job reports back by posting to the
// MainExecutor. Jobs are never interrupted: whoever waits for a result checks cancellation afterwards.
// The label only names the job for tests and diagnostics.
class WorkerPool {
public:
    struct Job {
        WorkPriority priority = WorkPriority::userInitiated;
        std::string label;
        std::function<void()> run;
    };

    virtual ~WorkerPool() = default;

    void submit(WorkPriority priority, std::function<void()> run, std::string label = {}) {
        enqueue(Job{priority, std::move(label), std::move(run)});
    }

protected:
    virtual void enqueue(Job job) = 0;
};

// Jobs wait until a test runs them, on the test's thread, so a test decides the order of results
// (for example that a window read finishes after the generation moved on).
class ManualWorkerPool final : public WorkerPool {
public:
    struct PendingJob {
        WorkPriority priority;
        std::string label;
    };
    using Filter = std::function<bool(const PendingJob&)>;

    ManualWorkerPool() = default;
    ~ManualWorkerPool() override;
    ManualWorkerPool(const ManualWorkerPool&) = delete;
    ManualWorkerPool& operator=(const ManualWorkerPool&) = delete;

    // Runs the oldest job (of that priority, or the oldest the filter accepts); false when none waits.
    bool runNext();
    bool runNext(WorkPriority priority);
    bool runNext(const Filter& filter);
    // Runs the oldest job whose label contains `text`.
    bool runNextLabelled(std::string_view text);
    // Runs jobs, also those the jobs submit, until none waits. Returns how many ran.
    std::size_t runAll();
    std::size_t pendingCount() const;
    std::size_t pendingCount(WorkPriority priority) const;
    std::vector<PendingJob> pending() const;
    // Destroys every waiting job without running it.
    void discardAll();

protected:
    void enqueue(Job job) override;

private:
    bool runFirstMatching(const Filter& filter);

    mutable std::mutex mutex_;
    std::deque<Job> jobs_;
};

// A plain C++ pool on std::thread for programs without Qt (benchmarks, end-to-end tests): one set of
// threads per priority, so utility work never delays user-initiated work; each thread runs at its
// priority's niceness (workPriorityNiceness). The destructor finishes every queued job.
class ThreadWorkerPool final : public WorkerPool {
public:
    explicit ThreadWorkerPool(unsigned userInitiatedThreads = 0, unsigned utilityThreads = 1);
    ~ThreadWorkerPool() override;
    ThreadWorkerPool(const ThreadWorkerPool&) = delete;
    ThreadWorkerPool& operator=(const ThreadWorkerPool&) = delete;

    // Blocks until every submitted job has finished.
    void waitForIdle();

protected:
    void enqueue(Job job) override;

private:
    struct Lane {
        std::deque<Job> jobs;
        std::vector<std::thread> threads;
        // One job wakes one thread of its own lane: waking every thread for each job makes the submitting
        // (main) thread lose its processor to the woken ones on a busy machine.
        std::condition_variable wake;
    };
    void work(Lane& lane, WorkPriority priority);

    std::mutex mutex_;
    std::condition_variable idle_;
    Lane userInitiated_;
    Lane utility_;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace zantoro
