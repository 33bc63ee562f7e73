#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "runtime/cancellation.h"
#include "runtime/outcome.h"
#include "runtime/runtime.h"

namespace zantoro {

// Delivers the result of a std::future (the mastering service's render, an export write) to the main
// thread: a pool job waits for it (the job blocks a pool thread while it waits) and posts `done` with the
// value or the error. With a ManualWorkerPool the test decides when the result arrives; a fake service
// should then hand out a future that is ready by the time the test runs the pool.
template <class T>
void deliverOnMain(Runtime& runtime, std::future<T> future, std::function<void(Outcome<T>)> done,
                   WorkPriority priority = WorkPriority::userInitiated, std::string label = "future") {
    auto shared = std::make_shared<std::future<T>>(std::move(future));
    MainExecutor* executor = &runtime.executor;
    runtime.pool.submit(
        priority,
        [shared, executor, done = std::move(done)]() mutable {
            auto outcome = std::make_shared<Outcome<T>>(captureOutcome([&]() -> T { return shared->get(); }));
            executor->post([outcome, done = std::move(done)]() mutable { done(std::move(*outcome)); });
        },
        std::move(label));
}

// Wraps a main-thread callback for callers on other threads (the mastering service's progress reports):
// each call copies its arguments and posts the callback to the main executor, where it runs only while
// `life` is alive. The returned callable is safe to call from any thread.
template <class F>
auto postingToMain(MainExecutor& executor, Lifetime life, F action) {
    auto shared = std::make_shared<F>(std::move(action));
    MainExecutor* target = &executor;
    return [target, life, shared](auto... args) {
        target->post([life, shared, args...]() mutable {
            if (life.isAlive()) (*shared)(std::move(args)...);
        });
    };
}

}  // namespace zantoro
