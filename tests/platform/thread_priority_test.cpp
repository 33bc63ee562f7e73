#include "platform/thread_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace zantoro {
namespace {

int ownNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// The nice value a fresh thread ends with after `setup` ran on it.
template <class Setup>
int niceOnAThread(Setup setup) {
    int value = -100;
    std::thread([&] {
        setup();
        value = ownNice();
    }).join();
    return value;
}

TEST(ThreadPriority, LowersOnlyTheCallingThreadMeasuredFromTheProcess) {
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    ASSERT_EQ(ownNice(), base) << "the test runs on the process's first thread";

    EXPECT_EQ(niceOnAThread([] { lowerCallingThreadPriority(5); }), std::min(19, base + 5));
    EXPECT_EQ(niceOnAThread([] { lowerCallingThreadPriority(0); }), base);
    EXPECT_EQ(niceOnAThread([] { lowerCallingThreadPriority(40); }), 19);
    // A thread started by a lowered thread inherits its value; lowering it again does not sink it further.
    const int nested = niceOnAThread([] {
        lowerCallingThreadPriority(12);
        int inner = -100;
        std::thread([&] {
            lowerCallingThreadPriority(5);
            inner = ownNice();
        }).join();
        EXPECT_EQ(inner, std::min(19, ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid())) + 12));
    });
    EXPECT_EQ(nested, std::min(19, base + 12));
    EXPECT_EQ(ownNice(), base);
}

// A lowered thread (a utility job) that starts work the user waits for: the new thread begins at the
// studio's priority, not at the creator's, which it could never leave again.
TEST(ThreadPriority, WorkStartedFromALoweredThreadBeginsAtTheStudiosPriority) {
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    struct Seen {
        bool lowered = false;
        int direct = -100;
        int started = -100;
    } seen;
    std::thread([&] {
        lowerCallingThreadPriority(10);
        seen.lowered = callingThreadIsLowered();
        std::thread([&] { seen.direct = ownNice(); }).join();
        startAtStudioPriority([&] { std::thread([&] { seen.started = ownNice(); }).join(); });
    }).join();
    EXPECT_TRUE(seen.lowered);
    EXPECT_EQ(seen.direct, std::min(19, base + 10)) << "a thread inherits its creator's nice value";
    EXPECT_EQ(seen.started, base);
    EXPECT_FALSE(callingThreadIsLowered());
    // From a thread at the studio's priority the start runs in place.
    std::thread::id ranOn;
    startAtStudioPriority([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace zantoro
