#pragma once

#include "runtime/clock.h"
#include "runtime/main_executor.h"
#include "runtime/scheduler.h"
#include "runtime/worker_pool.h"

namespace zantoro {

// The four seams through which the view model reaches time and threads. The application passes its
// event-loop implementations; tests pass a RuntimeHarness's doubles. Everything the view model does runs
// on the main thread, except work handed to the pool and post() calls that come back from it.
struct Runtime {
    MainExecutor& executor;
    Scheduler& scheduler;
    WorkerPool& pool;
    const Clock& clock;
};

}  // namespace zantoro
