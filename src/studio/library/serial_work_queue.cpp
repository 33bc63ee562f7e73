#include "studio/library/serial_work_queue.h"

namespace zantoro {

namespace {

void runQuietly(std::function<void()>& job) {
    try {
        job();
    } catch (...) {
        // A job reports its own failures; one that throws must not stall the jobs behind it.
    }
    job = nullptr;
}

}  // namespace

SerialWorkQueue::SerialWorkQueue(WorkerPool& pool, WorkPriority priority, std::string label)
    : state_(std::make_shared<State>()) {
    state_->pool = &pool;
    state_->priority = priority;
    state_->label = std::move(label);
}

SerialWorkQueue::~SerialWorkQueue() {
    std::deque<Pending> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        dropped.swap(state_->waiting);
        // The job a worker was already given still runs.
        if (state_->dispatched && !dropped.empty()) {
            state_->waiting.push_back(std::move(dropped.front()));
            dropped.pop_front();
        }
    }
}

void SerialWorkQueue::submit(std::function<void()> job, std::string label) {
    std::unique_lock lock(state_->mutex);
    if (state_->closed) return;
    state_->waiting.push_back({std::move(job), std::move(label)});
    dispatchIfNeeded(state_, lock);
}

void SerialWorkQueue::dispatchIfNeeded(const std::shared_ptr<State>& state,
                                       std::unique_lock<std::mutex>& lock) {
    if (state->dispatched || state->executing || state->closed || state->waiting.empty()) return;
    state->dispatched = true;
    const std::string& next = state->waiting.front().label;
    std::string label = next.empty() ? state->label : state->label + ": " + next;
    lock.unlock();
    state->pool->submit(
        state->priority, [state] { runOne(state); }, std::move(label));
    lock.lock();
}

void SerialWorkQueue::runOne(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    state->dispatched = false;
    // The jobs may have been run by finishAllHere meanwhile, or one may be running there now (which
    // hands the queue on when it ends).
    if (state->executing || state->waiting.empty()) return;
    runFront(*state, lock);
    dispatchIfNeeded(state, lock);
}

void SerialWorkQueue::runFront(State& state, std::unique_lock<std::mutex>& lock) {
    Pending next = std::move(state.waiting.front());
    state.waiting.pop_front();
    state.executing = true;
    lock.unlock();
    runQuietly(next.job);
    lock.lock();
    state.executing = false;
    state.finished.notify_all();
}

void SerialWorkQueue::finishAllHere() {
    const std::shared_ptr<State> state = state_;
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->executing) {
            state->finished.wait(lock, [&] { return !state->executing; });
            continue;
        }
        if (state->waiting.empty() || state->closed) break;
        runFront(*state, lock);
    }
    dispatchIfNeeded(state, lock);
}

}  // namespace zantoro
