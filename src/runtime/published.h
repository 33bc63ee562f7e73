#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zantoro {

// A published property of the view model. Every assignment, also of an equal value, first tells the
// will-change observers (the views' adapter marks itself dirty), stores the value, then runs the
// did-set observers synchronously with the old value (the view model's own property observers).
// setInitial() stores without telling anyone (initial values at start-up); mutate() changes the value in
// place as one change. Observers may assign again or unsubscribe while they run. Main thread only.
//
// Did-change observers run in the same turn as did-set observers (in the order all were added) but are
// not given the old value. mutate() keeps a copy of the old value only while a did-set observer is
// registered: for a large value (the library) that copy would be the whole cost of a small change.
template <class T>
class Published {
public:
    using ObserverID = uint64_t;
    using DidSet = std::function<void(const T& oldValue)>;
    using DidChange = std::function<void()>;
    using WillChange = std::function<void()>;

    Published() = default;
    explicit Published(T initial) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const noexcept { return value_; }
    const T& operator*() const noexcept { return value_; }
    const T* operator->() const noexcept { return &value_; }
    operator const T&() const noexcept { return value_; }

    void set(T value) {
        notifyWillChange();
        T old = std::exchange(value_, std::move(value));
        notifyDidSet(&old);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    void setInitial(T value) { value_ = std::move(value); }

    template <class F>
    void mutate(F&& change) {
        notifyWillChange();
        if (!wantsOldValue()) {
            std::forward<F>(change)(value_);
            notifyDidSet(nullptr);
            return;
        }
        T old = value_;
        std::forward<F>(change)(value_);
        notifyDidSet(&old);
    }

    ObserverID observeDidSet(DidSet observer) { return add(didSet_, DidSetCall{std::move(observer), {}}); }
    ObserverID observeDidChange(DidChange observer) {
        return add(didSet_, DidSetCall{{}, std::move(observer)});
    }
    ObserverID observeWillChange(WillChange observer) { return add(willChange_, std::move(observer)); }
    void removeObserver(ObserverID id) {
        erase(didSet_, id);
        erase(willChange_, id);
    }

private:
    // One of the two kinds of did-set observers: with the old value or without it.
    struct DidSetCall {
        DidSet withOldValue;
        DidChange withoutOldValue;
    };

    template <class Fn>
    struct Observer {
        Fn fn;
        bool active = true;  // cleared when removed, so a notification under way skips it
    };
    template <class Fn>
    struct Entry {
        ObserverID id;
        std::shared_ptr<Observer<Fn>> observer;
    };

    template <class Fn>
    ObserverID add(std::vector<Entry<Fn>>& list, Fn fn) {
        const ObserverID id = ++lastID_;
        list.push_back(Entry<Fn>{id, std::make_shared<Observer<Fn>>(Observer<Fn>{std::move(fn), true})});
        return id;
    }
    template <class Fn>
    static void erase(std::vector<Entry<Fn>>& list, ObserverID id) {
        for (auto& entry : list)
            if (entry.id == id) entry.observer->active = false;
        std::erase_if(list, [id](const Entry<Fn>& entry) { return entry.id == id; });
    }
    void notifyWillChange() {
        auto snapshot = willChange_;  // observers may subscribe or unsubscribe while they run
        for (auto& entry : snapshot)
            if (entry.observer->active) entry.observer->fn();
    }
    bool wantsOldValue() const {
        for (const auto& entry : didSet_)
            if (entry.observer->active && entry.observer->fn.withOldValue) return true;
        return false;
    }
    // `old` is null only when no observer wanted it as the notification began; an observer that
    // subscribes with the old value while others run is told from the next change on.
    void notifyDidSet(const T* old) {
        auto snapshot = didSet_;
        for (auto& entry : snapshot) {
            if (!entry.observer->active) continue;
            const DidSetCall& call = entry.observer->fn;
            if (call.withOldValue) {
                if (old) call.withOldValue(*old);
            } else {
                call.withoutOldValue();
            }
        }
    }

    T value_{};
    std::vector<Entry<WillChange>> willChange_;
    std::vector<Entry<DidSetCall>> didSet_;
    ObserverID lastID_ = 0;
};

// A suppress flag of the view model: raised around one assignment so its observer skips a side effect.
// raise() returns a guard that lowers it again, also when the assignment throws; nested raises nest.
class SuppressFlag {
public:
    class Raised {
    public:
        explicit Raised(SuppressFlag& flag) : flag_(&flag) { ++flag_->depth_; }
        Raised(Raised&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
        Raised(const Raised&) = delete;
        Raised& operator=(const Raised&) = delete;
        Raised& operator=(Raised&&) = delete;
        ~Raised() {
            if (flag_) --flag_->depth_;
        }

    private:
        SuppressFlag* flag_;
    };

    SuppressFlag() = default;
    SuppressFlag(const SuppressFlag&) = delete;
    SuppressFlag& operator=(const SuppressFlag&) = delete;

    [[nodiscard]] Raised raise() { return Raised(*this); }
    bool isRaised() const noexcept { return depth_ > 0; }
    explicit operator bool() const noexcept { return isRaised(); }

private:
    int depth_ = 0;
};

}  // namespace zantoro
