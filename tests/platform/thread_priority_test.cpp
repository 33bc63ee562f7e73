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

}  // namespace
}  // namespace zantoro
