#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zantoro {

// The main thread's queue. post() is the one call that is safe from any thread: worker results, progress
// reports and a coroutine's yield hop back to the main thread through it, and run there in FIFO order.
// The application posts into its event loop; tests use ManualExecutor.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    virtual void post(std::function<void()> action) = 0;
};

// Runs posted actions only when the test (or a plain-C++ main loop) says so, on the calling thread.
// Actions posted while draining run in the same drain, after those already queued.
class ManualExecutor final : public MainExecutor {
public:
    ManualExecutor() = default;
    ~ManualExecutor() override;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    void post(std::function<void()> action) override;

    // Runs the oldest action; false when the queue was empty.
    bool runOne();
    // Runs actions until the queue is empty. Returns how many ran.
    std::size_t runUntilIdle();
    // Waits (with a bound) until something is queued by another thread; true when something is.
    bool waitForWork(std::chrono::nanoseconds timeout);
    // Drains and waits alternately until `done()` holds after a drain or the timeout passes; returns
    // done(). For tests and programs that run real threads without Qt.
    bool runUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout);
    std::size_t pendingCount() const;
    // Destroys every queued action without running it (also those that destroying an action posts).
    void discardAll();

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace zantoro
