#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zantoro {

// Hand-offs between the owner thread and the audio thread that never wait: each side only swaps an index,
// so a preempted owner cannot hold the audio thread up. Values are copied into storage fixed at
// construction: nothing allocates.

// The newest value from one producer to one consumer (a triple buffer): the producer may post as often as
// it likes, the consumer sees the latest value once. T is copied, so keep it plain.
template <class T>
class RealtimeMailbox {
public:
    // Producer. A value not yet taken is replaced by this one.
    void post(const T& value) {
        slots_[back_] = value;
        back_ = middle_.exchange(static_cast<uint8_t>(back_ | kFresh), std::memory_order_acq_rel) & kIndex;
    }

    // Consumer. The newest value posted since the last take, or null. The pointer stays valid until the
    // next take.
    const T* take() {
        if ((middle_.load(std::memory_order_acquire) & kFresh) == 0) return nullptr;
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
        return &slots_[front_];
    }

private:
    static constexpr uint8_t kIndex = 3;
    static constexpr uint8_t kFresh = 4;
    std::array<T, 3> slots_{};
    uint8_t back_ = 0;  // the producer's
    std::atomic<uint8_t> middle_{1};
    uint8_t front_ = 2;  // the consumer's
};

// A first-in first-out queue of at most Capacity - 1 values from one producer to one consumer.
template <class T, std::size_t Capacity>
class RealtimeQueue {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    // Producer. False when full (the value is not queued).
    bool push(const T& value) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = (tail + 1) & (Capacity - 1);
        if (next == head_.load(std::memory_order_acquire)) return false;
        slots_[tail] = value;
        tail_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer. False when empty.
    bool pop(T& value) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        value = slots_[head];
        head_.store((head + 1) & (Capacity - 1), std::memory_order_release);
        return true;
    }

private:
    std::array<T, Capacity> slots_{};
    std::atomic<std::size_t> head_{0};  // next to pop; written by the consumer
    std::atomic<std::size_t> tail_{0};  // next to fill; written by the producer
};

}  // namespace zantoro
