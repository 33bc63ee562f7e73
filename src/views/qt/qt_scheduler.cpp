/*
 * Turns delayed actions into single-shot timers, kept in a map by id until they fire or are
 * cancelled. after() hands out the id at once; start() and stop() touch the map and run on the
 * owner thread, directly or through a queued call. On timeout the entry is removed before its
 * action runs.
 */
#include "views/qt/qt_scheduler.h"

#include <QThread>
#include <QTimer>

#include <limits>

namespace zantoro {

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) {}

QtScheduler::~QtScheduler() {
    // Deleting a timer also drops its connection and the action held in it, so waiting actions
    // never run.
    for (auto& [id, timer] : timers_) delete timer;
}

int QtScheduler::timerMilliseconds(std::chrono::nanoseconds delay) {
    if (delay.count() <= 0) return 0;
    // 1,200,000 ns becomes 2 ms. Delays beyond what an int holds, about 24.8 days, are cut to that
    // maximum.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

Scheduler::TaskID QtScheduler::after(std::chrono::nanoseconds delay, std::function<void()> action) {
    // Relaxed order is enough: the counter only has to give distinct ids.
    TaskID id = nextID_.fetch_add(1, std::memory_order_relaxed);
    if (QThread::currentThread() == thread()) {
        start(id, delay, std::move(action));
    } else {
        QMetaObject::invokeMethod(
            this,
            [this, id, delay, action = std::move(action)]() mutable { start(id, delay, std::move(action)); },
            Qt::QueuedConnection);
    }
    return id;
}

void QtScheduler::cancel(TaskID task) noexcept {
    if (QThread::currentThread() == thread()) {
        stop(task);
    } else {
        // Queued after a start posted from the same thread, so it finds the timer it cancels.
        QMetaObject::invokeMethod(
            this, [this, task] { stop(task); }, Qt::QueuedConnection);
    }
}

void QtScheduler::start(TaskID id, std::chrono::nanoseconds delay, std::function<void()> action) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timers_.emplace(id, timer);
    connect(timer, &QTimer::timeout, this, [this, id, action = std::move(action)]() mutable {
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        // Deleted later because this runs inside the timer's own signal.
        it->second->deleteLater();
        timers_.erase(it);
        // Moved out first: the action may schedule or cancel anything, itself included.
        auto run = std::move(action);
        run();
    });
    timer->start(timerMilliseconds(delay));
}

void QtScheduler::stop(TaskID id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

}  // namespace zantoro
