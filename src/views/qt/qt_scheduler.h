#pragma once

#include <QObject>

#include <atomic>
#include <unordered_map>

#include "runtime/scheduler.h"

class QTimer;

namespace zantoro {

// The application's Scheduler: one precise single-shot QTimer per action on the thread that owns the
// scheduler (the main thread). Coarse Qt timers may fire up to 5 % early or late, which the player's
// 0.05 s tick and the view model's debounces would notice. Calls from other threads are handed to the
// owner thread; the id is valid at once, so a cancel may follow from anywhere.
class QtScheduler final : public QObject, public Scheduler {
    Q_OBJECT
public:
    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;

    TaskID after(std::chrono::nanoseconds delay, std::function<void()> action) override;
    void cancel(TaskID task) noexcept override;

    // Actions waiting to run (owner thread only).
    std::size_t pendingCount() const { return timers_.size(); }

    // Whole milliseconds a delay waits: rounded up, so an action never runs before its time.
    static int timerMilliseconds(std::chrono::nanoseconds delay);

private:
    void start(TaskID id, std::chrono::nanoseconds delay, std::function<void()> action);
    void stop(TaskID id);

    std::atomic<TaskID> nextID_{1};
    std::unordered_map<TaskID, QTimer*> timers_;  // owner thread only
};

}  // namespace zantoro
