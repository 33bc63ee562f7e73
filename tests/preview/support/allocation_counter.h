#pragma once

#include <atomic>
#include <cstddef>

namespace zantoro::test {

// Counts heap allocations made on threads that opted in. The test program replaces the global
// operator new (support/allocation_counter.cpp); only threads inside a CountAllocationsOnThisThread
// scope are counted, so the test framework's own allocations never interfere.
std::size_t allocationsCounted();
// Frees of non-null pointers on counting threads: the audio thread must not free either (objects it lets
// go of are retired to the owner's thread).
std::size_t freesCounted();
void release(void* p) noexcept;
void setCountingOnThisThread(bool enabled);
bool isCountingOnThisThread();

class AllocationCounter {
public:
    AllocationCounter() : start_(allocationsCounted()) {}
    std::size_t count() const { return allocationsCounted() - start_; }

private:
    std::size_t start_;
};

class FreeCounter {
public:
    FreeCounter() : start_(freesCounted()) {}
    std::size_t count() const { return freesCounted() - start_; }

private:
    std::size_t start_;
};

class CountAllocationsOnThisThread {
public:
    CountAllocationsOnThisThread() : previous_(isCountingOnThisThread()) { setCountingOnThisThread(true); }
    ~CountAllocationsOnThisThread() { setCountingOnThisThread(previous_); }

private:
    bool previous_;
};

}  // namespace zantoro::test
