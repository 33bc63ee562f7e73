#include "platform/thread_priority.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace zantoro {
namespace {

// One thread for the whole process, never joined: it may be needed until the very end, and a thread that
// waits for work holds nothing at exit.
class StudioPriorityThread {
public:
    static StudioPriorityThread& instance() {
        static auto* const thread = new StudioPriorityThread;
        return *thread;
    }

    // Returns once the thread waits for work: a thread still starting holds the allocator's locks now and
    // then, and a process forked at that moment (a test forks to run a body as another user) would
    // deadlock on its first allocation.
    void start() {
        std::call_once(started_, [this] {
            std::thread([this] { serve(); }).detach();
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return serving_; });
        });
    }

    void run(const std::function<void()>& job) {
        start();
        std::packaged_task<void()> task([&job] { job(); });
        std::future<void> done = task.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(task));
        }
        wake_.notify_one();
        done.get();
    }

private:
    void serve() {
        ::pthread_setname_np(::pthread_self(), "zantoro-studio");
        for (;;) {
            std::packaged_task<void()> job;
            {
                std::unique_lock lock(mutex_);
                if (!std::exchange(serving_, true)) ready_.notify_all();
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::once_flag started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ready_;
    bool serving_ = false;
    std::deque<std::packaged_task<void()>> jobs_;
};

}  // namespace

void lowerCallingThreadPriority(int niceness) {
    if (niceness <= 0) return;
    // Measured from the process's first thread, not from this one: a pool thread started by a lowered
    // render thread inherits that render's nice value, and would otherwise sink further with every hop.
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0) return;
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    const int wanted = std::min(19, base + niceness);
    if (current < wanted) (void)::setpriority(PRIO_PROCESS, tid, wanted);
}

void runAtStudioPriority(const std::function<void()>& job) {
    StudioPriorityThread::instance().run(job);
}

void startStudioPriorityThread() {
    StudioPriorityThread::instance().start();
}

bool callingThreadIsLowered() {
    errno = 0;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (base == -1 && errno != 0) return false;
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    if (current == -1 && errno != 0) return false;
    return current > base;
}

void startAtStudioPriority(const std::function<void()>& start) {
    if (callingThreadIsLowered())
        runAtStudioPriority(start);
    else
        start();
}

}  // namespace zantoro
