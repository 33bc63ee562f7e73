/*
 * Replaces the program's global operator new and delete with versions built on malloc,
 * aligned_alloc and free, which add to two running totals while the calling thread has counting
 * switched on. The totals are shared by the threads and are not reset, so a caller takes the
 * difference between two readings.
 */
#include "preview/support/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace zantoro::test {
namespace {
std::atomic<std::size_t> gCount{0};
std::atomic<std::size_t> gFrees{0};
// Each thread starts with counting off and switches it for itself alone, so work on another thread
// leaves the totals as they are.
thread_local bool tCounting = false;
}  // namespace

std::size_t allocationsCounted() {
    return gCount.load();
}
std::size_t freesCounted() {
    return gFrees.load();
}
void release(void* p) noexcept {
    // A block counts for the thread that frees it, whichever thread allocated it.
    if (p != nullptr && tCounting) gFrees.fetch_add(1);
    std::free(p);
}
void setCountingOnThisThread(bool enabled) {
    tCounting = enabled;
}
bool isCountingOnThisThread() {
    return tCounting;
}

namespace {
void* allocate(std::size_t size) {
    // Counted before malloc runs, so a failed attempt counts too.
    if (tCounting) gCount.fetch_add(1);
    // malloc(0) may return null, which would be taken for exhausted memory below.
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (tCounting) gCount.fetch_add(1);
    const std::size_t a = static_cast<std::size_t>(alignment);
    if (size == 0) size = a;
    // Rounds up to a multiple of the alignment, as aligned_alloc may require: 100 bytes at
    // alignment 64 become 128.
    size = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, size)) return p;
    throw std::bad_alloc();
}
}  // namespace
}  // namespace zantoro::test

void* operator new(std::size_t size) {
    return zantoro::test::allocate(size);
}
void* operator new[](std::size_t size) {
    return zantoro::test::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return zantoro::test::allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return zantoro::test::allocateAligned(size, a);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The nothrow form reports failure as null, so the bad_alloc must not leave this noexcept
    // function.
    try {
        return zantoro::test::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return zantoro::test::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    zantoro::test::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    zantoro::test::release(p);
}
void operator delete(void* p) noexcept {
    zantoro::test::release(p);
}
void operator delete[](void* p) noexcept {
    zantoro::test::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    zantoro::test::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    zantoro::test::release(p);
}
// Memory from aligned_alloc goes back through plain free, so the alignment is not needed here.
void operator delete(void* p, std::align_val_t) noexcept {
    zantoro::test::release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    zantoro::test::release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    zantoro::test::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    zantoro::test::release(p);
}
