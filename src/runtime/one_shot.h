#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/cancellation.h"
#include "runtime/main_executor.h"
#include "runtime/task.h"

namespace zantoro {

// A slot for one pending continuation that resumes with an optional value (the export flow's format
// choice). Exactly-once: resolve() takes the waiter out of the slot before it runs it, so a second
// resolve finds nothing. A new wait resolves an older one with nothing. The waiter runs through the main
// executor, never inside resolve(). Destroying the slot resolves its waiter with nothing. Main thread.
template <class T>
class OneShot {
public:
    using Continuation = std::function<void(std::optional<T>)>;

    explicit OneShot(MainExecutor& executor) : slot_(std::make_shared<Slot>()) {
        slot_->executor = &executor;
    }
    ~OneShot() { resolve(std::nullopt); }
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    bool isWaiting() const { return static_cast<bool>(slot_->continuation); }

    // Installs `continuation` as the waiter and returns its id.
    uint64_t wait(Continuation continuation) {
        resolve(std::nullopt);
        slot_->continuation = std::move(continuation);
        slot_->waitID = ++slot_->lastID;
        return slot_->waitID;
    }

    // Resumes the waiter with `value`; false when none waits.
    bool resolve(std::optional<T> value) { return resolveSlot(slot_, std::move(value), 0); }
    // Resolves only while the waiter `waitID` is the one waiting.
    bool resolveWait(uint64_t waitID, std::optional<T> value) {
        return resolveSlot(slot_, std::move(value), waitID);
    }

    class Awaiter;
    // `co_await slot.wait()` inside a Task: the value, or nothing. Cancelling the task resolves this wait
    // (and only this one) with nothing, and the resume then throws CancellationError.
    Awaiter wait();

private:
    struct Slot {
        MainExecutor* executor = nullptr;
        Continuation continuation;
        uint64_t waitID = 0;
        uint64_t lastID = 0;
    };

    static bool resolveSlot(const std::shared_ptr<Slot>& slot, std::optional<T> value, uint64_t onlyID) {
        if (!slot->continuation) return false;
        if (onlyID != 0 && slot->waitID != onlyID) return false;
        Continuation continuation = std::move(slot->continuation);
        slot->continuation = nullptr;
        slot->waitID = 0;
        slot->executor->post([continuation = std::move(continuation), value = std::move(value)]() mutable {
            continuation(std::move(value));
        });
        return true;
    }

    std::shared_ptr<Slot> slot_;
};

template <class T>
class OneShot<T>::Awaiter : public detail::SuspendingAwaiter {
public:
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> frame) {
        auto resumption = suspend(frame);
        std::optional<T>* target = &value_;
        const uint64_t id = owner_->wait([resumption, target](std::optional<T> result) {
            *target = std::move(result);
            resumption->resume();
        });
        std::weak_ptr<Slot> weak = slot_;
        MainExecutor* executor = slot_->executor;
        onCancel_ = CancellationRegistration(core_->cancellation.token(), [weak, id, executor] {
            executor->post([weak, id] {
                if (auto alive = weak.lock()) OneShot::resolveSlot(alive, std::nullopt, id);
            });
        });
    }
    std::optional<T> await_resume() {
        onCancel_ = {};
        checkCancellation();
        return std::move(value_);
    }

private:
    friend class OneShot;
    std::shared_ptr<Slot> slot_;
    OneShot* owner_ = nullptr;
    std::optional<T> value_;
    CancellationRegistration onCancel_;
};

template <class T>
typename OneShot<T>::Awaiter OneShot<T>::wait() {
    Awaiter awaiter;
    awaiter.slot_ = slot_;
    awaiter.owner_ = this;
    return awaiter;
}

}  // namespace zantoro
