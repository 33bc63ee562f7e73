#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "runtime/cancellation.h"
#include "runtime/outcome.h"
#include "runtime/runtime.h"

// Main-thread coroutines for the view model's multi-step flows (load then master, the export attempt, the
// background scheduler loop). A `Task<T>` is a coroutine that starts only when spawned (a task of its
// own, on the main executor) or awaited by another task (then it runs as part of that task and shares its
// cancellation). Awaiters:
//   co_await yieldNow();                  -- one hop through the main executor
//   co_await sleepFor(35ms);              -- the Scheduler; cancelling the task wakes it at once
//   co_await onPool(priority, fn);        -- fn runs on the WorkerPool, the task resumes on the main thread
//   co_await awaitFuture(std::move(f));   -- a std::future's result, waited for on the pool
//   co_await oneShot.wait();              -- see OneShot
//   co_await handle.result();             -- another spawned task's result (any number of waiters)
// Every resume after a suspension checks the task's cancellation and throws CancellationError when it is
// set, so a body that just awaits ends quietly; work already handed to the pool still runs to the end
// (its result is dropped). A task whose wake-up can never come (the executor, scheduler or pool dropped
// it, as when a test ends) is destroyed where it waits.
// g++ 12: write bodies as named functions (no coroutine lambdas), take parameters by value, and keep no
// reference to a temporary across a co_await.

namespace zantoro {

template <class T = void>
class Task;
template <class T = void>
class TaskHandle;

namespace detail {

// Shared by every frame of one spawned task.
struct TaskCore {
    Runtime* runtime = nullptr;
    CancellationSource cancellation;
    std::coroutine_handle<> root;  // the spawned frame, until it finishes or is abandoned
    bool finished = false;
    std::exception_ptr error;
    std::vector<std::function<void()>> waiters;  // posted to the executor when the task finishes

    virtual ~TaskCore() = default;

    // Posts the waiters. Main thread.
    void finish() {
        finished = true;
        auto ready = std::move(waiters);
        waiters.clear();
        for (auto& waiter : ready) runtime->executor.post(std::move(waiter));
    }

    // Nothing will ever resume the task: destroy its frames (children go with their parent's frame).
    void abandon() {
        if (finished || !root) return;
        auto frame = root;
        root = {};
        finished = true;
        error = std::make_exception_ptr(CancellationError());
        frame.destroy();
        auto dropped = std::move(waiters);
        waiters.clear();
    }
};

template <class T>
struct TypedTaskCore : TaskCore {
    std::optional<T> value;
};
template <>
struct TypedTaskCore<void> : TaskCore {};

// One suspension point. Whoever may wake the task holds it; the first resume() wins. When the last holder
// lets go without resuming, nothing ever will, and the task is abandoned.
class Resumption {
public:
    Resumption(std::shared_ptr<TaskCore> core, std::coroutine_handle<> frame)
        : core_(std::move(core)), frame_(frame) {}
    ~Resumption() {
        if (!fired_.exchange(true)) core_->abandon();
    }
    Resumption(const Resumption&) = delete;
    Resumption& operator=(const Resumption&) = delete;

    void resume() {
        if (!fired_.exchange(true)) frame_.resume();
    }

private:
    std::shared_ptr<TaskCore> core_;
    std::coroutine_handle<> frame_;
    std::atomic<bool> fired_{false};
};

using ResumptionPtr = std::shared_ptr<Resumption>;

inline void throwIfTaskCancelled(const std::shared_ptr<TaskCore>& core) {
    if (core && core->cancellation.isCancelled()) throw CancellationError();
}

struct PromiseBase {
    std::shared_ptr<TaskCore> core;
    std::coroutine_handle<> continuation;  // the awaiting parent; none for a spawned task
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct TaskPromise;

template <class Promise>
struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> frame) noexcept {
        Promise& promise = frame.promise();
        if (promise.continuation) return promise.continuation;
        // A spawned task: hand the result to its handle, free the frame, wake the waiters.
        auto core = promise.core;
        promise.publish(*core);
        core->root = {};
        frame.destroy();
        core->finish();
        return std::noop_coroutine();
    }
    void await_resume() noexcept {}
};

template <class T>
struct TaskPromise : PromiseBase {
    std::optional<T> value;

    Task<T> get_return_object() noexcept;
    FinalAwaiter<TaskPromise> final_suspend() noexcept { return {}; }
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
    void publish(TaskCore& core) {
        auto& typed = static_cast<TypedTaskCore<T>&>(core);
        typed.error = error;
        if (value) typed.value = std::move(value);
    }
};

template <>
struct TaskPromise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    FinalAwaiter<TaskPromise> final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void take() {
        if (error) std::rethrow_exception(error);
    }
    void publish(TaskCore& core) { core.error = error; }
};

// Base of the awaiters: remembers the task it suspends and checks its cancellation on resume.
class SuspendingAwaiter {
protected:
    template <class P>
    ResumptionPtr suspend(std::coroutine_handle<P> frame) {
        core_ = frame.promise().core;
        return std::make_shared<Resumption>(core_, frame);
    }
    Runtime& runtime() const { return *core_->runtime; }
    void checkCancellation() const { throwIfTaskCancelled(core_); }

    std::shared_ptr<TaskCore> core_;
};

}  // namespace detail

// A coroutine of the main thread; see the top of this file.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle frame) noexcept : frame_(frame) {}
    Task(Task&& other) noexcept : frame_(std::exchange(other.frame_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (frame_) frame_.destroy();
            frame_ = std::exchange(other.frame_, {});
        }
        return *this;
    }
    ~Task() {
        if (frame_) frame_.destroy();
    }

    struct Awaiter {
        Handle child;
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            child.promise().core = parent.promise().core;
            child.promise().continuation = parent;
            return child;
        }
        T await_resume() { return child.promise().take(); }
    };

    // Awaiting runs the task as a part of the awaiting one (its cancellation included).
    Awaiter operator co_await() && noexcept { return Awaiter{frame_}; }

    Handle release() noexcept { return std::exchange(frame_, {}); }

private:
    Handle frame_;
};

template <class T>
Task<T> detail::TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> detail::TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

// A spawned task's handle: copyable, compared by identity. Dropping every handle does not stop the task
// (fire and forget); cancel() asks it to end at its next resume. Main thread, except cancel().
class AnyTaskHandle {
public:
    AnyTaskHandle() = default;

    bool isValid() const noexcept { return core_ != nullptr; }
    void cancel() const noexcept {
        if (core_) core_->cancellation.cancel();
    }
    bool isCancelled() const noexcept { return core_ && core_->cancellation.isCancelled(); }
    bool isFinished() const noexcept { return core_ && core_->finished; }
    CancellationToken token() const { return core_ ? core_->cancellation.token() : CancellationToken(); }
    // The error the task ended with (CancellationError when it ended by cancellation), after it finished.
    std::exception_ptr error() const { return core_ ? core_->error : nullptr; }
    // Posts `action` to the main executor once the task has finished (at once when it has).
    void whenFinished(std::function<void()> action) const {
        if (!core_) return;
        if (core_->finished) {
            core_->runtime->executor.post(std::move(action));
        } else {
            core_->waiters.push_back(std::move(action));
        }
    }

    friend bool operator==(const AnyTaskHandle& a, const AnyTaskHandle& b) noexcept {
        return a.core_ == b.core_;
    }

protected:
    explicit AnyTaskHandle(std::shared_ptr<detail::TaskCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::TaskCore> core_;
};

template <class T>
class TaskHandle : public AnyTaskHandle {
public:
    TaskHandle() = default;

    struct ResultAwaiter : detail::SuspendingAwaiter {
        std::shared_ptr<detail::TypedTaskCore<T>> awaited;
        bool suspended = false;
        bool await_ready() const noexcept { return awaited->finished; }
        template <class P>
        void await_suspend(std::coroutine_handle<P> frame) {
            suspended = true;
            auto resumption = suspend(frame);
            awaited->waiters.push_back([resumption] { resumption->resume(); });
        }
        T await_resume() {
            if (suspended) checkCancellation();
            if (awaited->error) std::rethrow_exception(awaited->error);
            if constexpr (!std::is_void_v<T>) return *awaited->value;
        }
    };

    // Awaits the task's result from another task: the value (copied for each waiter) or its error.
    ResultAwaiter result() const {
        ResultAwaiter awaiter;
        awaiter.awaited = std::static_pointer_cast<detail::TypedTaskCore<T>>(core_);
        return awaiter;
    }

private:
    template <class U>
    friend TaskHandle<U> spawn(Runtime& runtime, Task<U> task);
    explicit TaskHandle(std::shared_ptr<detail::TypedTaskCore<T>> core) : AnyTaskHandle(std::move(core)) {}
};

// Starts `task` as a task of its own: its body begins when the main executor next runs.
template <class T>
TaskHandle<T> spawn(Runtime& runtime, Task<T> task) {
    auto core = std::make_shared<detail::TypedTaskCore<T>>();
    core->runtime = &runtime;
    auto frame = task.release();
    frame.promise().core = core;
    core->root = frame;
    auto start = std::make_shared<detail::Resumption>(core, frame);
    runtime.executor.post([start] { start->resume(); });
    return TaskHandle<T>(std::move(core));
}

// --- Awaiters ---

namespace detail {

struct YieldAwaiter : SuspendingAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> frame) {
        auto resumption = suspend(frame);
        runtime().executor.post([resumption] { resumption->resume(); });
    }
    void await_resume() const { checkCancellation(); }
};

struct SleepAwaiter : SuspendingAwaiter {
    std::chrono::nanoseconds delay{0};
    std::optional<Scheduler::TaskID> timer;
    CancellationRegistration onCancel;

    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> frame) {
        auto resumption = suspend(frame);
        MainExecutor* executor = &runtime().executor;
        timer = runtime().scheduler.after(delay, [resumption] { resumption->resume(); });
        // Weak: only the timer keeps the task waiting; the cancellation merely wakes it early.
        onCancel = CancellationRegistration(core_->cancellation.token(),
                                            [weak = std::weak_ptr<Resumption>(resumption), executor] {
                                                if (auto early = weak.lock())
                                                    executor->post([early] { early->resume(); });
                                            });
    }
    void await_resume() {
        onCancel = {};
        if (timer) runtime().scheduler.cancel(*timer);  // harmless when it already fired
        checkCancellation();
    }
};

template <class F, class R>
struct PoolAwaiter : SuspendingAwaiter {
    WorkPriority priority = WorkPriority::userInitiated;
    std::optional<F> work;
    std::string label;
    std::optional<Outcome<R>> result;

    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> frame) {
        auto resumption = suspend(frame);
        MainExecutor* executor = &runtime().executor;
        CancellationToken token = core_->cancellation.token();
        std::optional<Outcome<R>>* slot = &result;
        runtime().pool.submit(
            priority,
            [work = std::move(*work), token, slot, executor, resumption]() mutable {
                if constexpr (std::is_invocable_v<F&, CancellationToken>) {
                    slot->emplace(captureOutcome([&] { return work(token); }));
                } else {
                    slot->emplace(captureOutcome(work));
                }
                // The resumption moves to the main thread: the frame is freed there, never here.
                executor->post([resumption = std::move(resumption)] { resumption->resume(); });
            },
            std::move(label));
    }
    R await_resume() {
        checkCancellation();
        if constexpr (std::is_void_v<R>) {
            result->get();
        } else {
            return std::move(*result).get();
        }
    }
};

struct TokenAwaiter {
    CancellationToken token;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> frame) noexcept {
        if (frame.promise().core) token = frame.promise().core->cancellation.token();
        return false;
    }
    CancellationToken await_resume() const { return token; }
};

struct CheckCancellationAwaiter {
    bool cancelled = false;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> frame) noexcept {
        cancelled = frame.promise().core && frame.promise().core->cancellation.isCancelled();
        return false;
    }
    void await_resume() const {
        if (cancelled) throw CancellationError();
    }
};

}  // namespace detail

// One hop through the main executor: what was posted before runs first.
inline detail::YieldAwaiter yieldNow() {
    return {};
}

// Sleeps on the Scheduler. Cancelling the task ends the sleep at once (then the resume throws).
inline detail::SleepAwaiter sleepFor(std::chrono::nanoseconds delay) {
    detail::SleepAwaiter awaiter;
    awaiter.delay = delay;
    return awaiter;
}

// Runs `work` on the pool and resumes on the main thread with its result (or rethrows its error). `work`
// may take a CancellationToken (the task's) to stop early, e.g. as a render's cancellation probe.
template <class F>
auto onPool(WorkPriority priority, F work, std::string label = {}) {
    using R =
        typename std::conditional_t<std::is_invocable_v<F&, CancellationToken>,
                                    std::invoke_result<F&, CancellationToken>, std::invoke_result<F&>>::type;
    detail::PoolAwaiter<F, R> awaiter;
    awaiter.priority = priority;
    awaiter.work.emplace(std::move(work));
    awaiter.label = std::move(label);
    return awaiter;
}

// A std::future's value (the mastering service's render), waited for on the pool.
template <class T>
auto awaitFuture(std::future<T> future, WorkPriority priority = WorkPriority::userInitiated,
                 std::string label = "future") {
    auto shared = std::make_shared<std::future<T>>(std::move(future));
    return onPool(
        priority, [shared]() -> T { return shared->get(); }, std::move(label));
}

// The running task's cancellation token, without suspending.
inline detail::TokenAwaiter currentCancellation() {
    return {};
}

// Throws CancellationError when the running task is cancelled, without suspending.
inline detail::CheckCancellationAwaiter checkCancellation() {
    return {};
}

}  // namespace zantoro
