#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "platform/error.h"

namespace zantoro {

// A read-only view of a cancellation request. Cheap to copy, safe from any thread. A default token is
// never cancelled. probe() adapts it to the `std::function<bool()>` cancellation probe the audio clip and
// preview-waveform renders take.
class CancellationToken {
public:
    CancellationToken() = default;
    explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}

    bool isCancelled() const noexcept { return token_.stop_requested(); }
    bool canBeCancelled() const noexcept { return token_.stop_possible(); }
    void throwIfCancelled() const {
        if (isCancelled()) throw CancellationError();
    }
    std::function<bool()> probe() const {
        return [token = token_] { return token.stop_requested(); };
    }
    const std::stop_token& stopToken() const noexcept { return token_; }

private:
    std::stop_token token_;
};

// Runs `action` once when the token is cancelled (at once, on this thread, when it already is), on the
// thread that cancels. Destroying the registration unregisters it, waiting for a running action.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(const CancellationToken& token, std::function<void()> action)
        : callback_(std::make_unique<std::stop_callback<std::function<void()>>>(token.stopToken(),
                                                                                std::move(action))) {}

private:
    std::unique_ptr<std::stop_callback<std::function<void()>>> callback_;
};

// The owner of a cancellation request: the task handle or the view model keeps it, passes token() to the
// work. cancel() is idempotent and safe from any thread.
class CancellationSource {
public:
    CancellationSource() = default;

    void cancel() noexcept { source_.request_stop(); }
    bool isCancelled() const noexcept { return source_.stop_requested(); }
    CancellationToken token() const { return CancellationToken(source_.get_token()); }

private:
    std::stop_source source_;
};

// Replaces a weak capture of the owner: the owner keeps a LifetimeGuard (declared last, or invalidated
// first thing in its destructor); callbacks hold a Lifetime and do nothing once the owner is gone.
// Check isAlive() only on the owner's (main) thread: that is where the owner is destroyed.
class Lifetime {
public:
    Lifetime() = default;
    bool isAlive() const noexcept { return !alive_.expired(); }

private:
    friend class LifetimeGuard;
    explicit Lifetime(std::weak_ptr<const char> alive) : alive_(std::move(alive)) {}
    std::weak_ptr<const char> alive_;
};

class LifetimeGuard {
public:
    LifetimeGuard() : alive_(std::make_shared<const char>(0)) {}
    LifetimeGuard(const LifetimeGuard&) = delete;
    LifetimeGuard& operator=(const LifetimeGuard&) = delete;

    Lifetime lifetime() const { return Lifetime(alive_); }
    bool isAlive() const noexcept { return alive_ != nullptr; }
    // Every Lifetime handed out so far (and later) reports the owner gone.
    void invalidate() noexcept { alive_.reset(); }

    // Wraps a callable so it runs only while the owner lives: `player.handler = guard.wrap([this](double t)
    // { ... })`. The wrapper returns nothing.
    template <class F>
    auto wrap(F action) const {
        return [life = lifetime(), action = std::move(action)](auto&&... args) mutable {
            if (life.isAlive()) action(std::forward<decltype(args)>(args)...);
        };
    }

private:
    std::shared_ptr<const char> alive_;
};

}  // namespace zantoro
