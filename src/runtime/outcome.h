#pragma once

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace zantoro {

// The result of work that ran elsewhere: a value, or the exception it threw. get() returns the value or
// rethrows. Outcome<void> holds only the error.
template <class T>
class Outcome {
public:
    Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Outcome(std::exception_ptr error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const noexcept { return state_.index() == 0; }
    std::exception_ptr error() const noexcept { return hasValue() ? nullptr : std::get<1>(state_); }
    // True when the work ended by cancellation (a CancellationError).
    bool isCancellation() const;

    T& get() & {
        rethrowIfError();
        return std::get<0>(state_);
    }
    T&& get() && {
        rethrowIfError();
        return std::get<0>(std::move(state_));
    }
    const T& get() const& {
        rethrowIfError();
        return std::get<0>(state_);
    }

private:
    void rethrowIfError() const {
        if (!hasValue()) std::rethrow_exception(std::get<1>(state_));
    }
    std::variant<T, std::exception_ptr> state_;
};

template <>
class Outcome<void> {
public:
    Outcome() = default;
    Outcome(std::exception_ptr error) : error_(std::move(error)) {}

    bool hasValue() const noexcept { return error_ == nullptr; }
    std::exception_ptr error() const noexcept { return error_; }
    bool isCancellation() const;
    void get() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::exception_ptr error_;
};

bool isCancellationError(const std::exception_ptr& error);

template <class T>
bool Outcome<T>::isCancellation() const {
    return !hasValue() && isCancellationError(std::get<1>(state_));
}

inline bool Outcome<void>::isCancellation() const {
    return isCancellationError(error_);
}

// Runs `work` and captures what it returns or throws.
template <class F>
auto captureOutcome(F&& work) -> Outcome<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    try {
        if constexpr (std::is_void_v<R>) {
            work();
            return Outcome<void>();
        } else {
            return Outcome<R>(work());
        }
    } catch (...) {
        return Outcome<R>(std::current_exception());
    }
}

}  // namespace zantoro
