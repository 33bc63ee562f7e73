#include "audio/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/child_signal.h"
#include "platform/error.h"

namespace zantoro {
namespace {

ChildProcessOptions shellOptions() {
    ChildProcessOptions options;
    options.environment = {{"PATH", "/usr/bin:/bin"}};
    return options;
}

int64_t posixCodeOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "POSIX");
        return error.code;
    }
    ADD_FAILURE() << "no error thrown";
    return 0;
}

// Waits, for a bound of seconds, until the runner lists `count` live children.
bool awaitLiveChildren(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (liveChildProcessCount() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Quitting refuses new children for good; every test that quits lets them start again.
struct AllowChildrenAfterwards {
    ~AllowChildrenAfterwards() { allowChildProcesses(); }
};

TEST(ChildSignal, IgnoredChildSignalIsRestoredAndRunsStillSeeTheirStatus) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, nullptr), 0);
    restoreDefaultChildSignal();
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);

    // The runner mends an ignored SIGCHLD by itself before it starts a child: a failing tool still fails.
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, nullptr), 0);
    const ChildProcessResult result = runChildProcess("/bin/sh", {"-c", "exit 3"}, shellOptions());
    EXPECT_EQ(result.terminationStatus, 3);
    ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(ChildProcess, AChildReapedElsewhereIsAnErrorNotASuccess) {
    // Something else in the process reaps the child (as the kernel does when SIGCHLD is ignored): the run
    // cannot know how it ended and must not report exit 0.
    ChildProcessOptions options = shellOptions();
    int reapedStatus = -1;
    options.onStandardOutput = [&](std::string_view) { ::waitpid(-1, &reapedStatus, 0); };
    EXPECT_EQ(posixCodeOf([&] { runChildProcess("/bin/sh", {"-c", "echo go; exit 7"}, options); }), ECHILD);
    ASSERT_TRUE(WIFEXITED(reapedStatus));
    EXPECT_EQ(WEXITSTATUS(reapedStatus), 7);
    EXPECT_EQ(liveChildProcessCount(), 0u);
}

TEST(ChildProcess, ASignalledChildReportsItsSignal) {
    const ChildProcessResult result = runChildProcess("/bin/sh", {"-c", "kill -TERM $$"}, shellOptions());
    EXPECT_TRUE(result.wasSignaled);
    EXPECT_EQ(result.terminationStatus, SIGTERM);
    EXPECT_EQ(terminationDescription(result), "signal 15 (SIGTERM)");
    EXPECT_EQ(terminationDescription(ChildProcessResult{3, false, false, {}, {}}), "exit code 3");
}

TEST(EndAllChildProcesses, TerminatesKillsWhenIgnoredAndRefusesNewChildren) {
    AllowChildrenAfterwards allowAgain;
    EXPECT_EQ(endAllChildProcesses(std::chrono::milliseconds(100)), 0u);
    allowChildProcesses();

    // One child that ends on SIGTERM, one that ignores it (set up before it says it is ready).
    auto polite =
        std::async(std::launch::async, [] { return runChildProcess("/bin/sleep", {"30"}, shellOptions()); });
    std::promise<void> ready;
    auto stubborn = std::async(std::launch::async, [&] {
        ChildProcessOptions options = shellOptions();
        bool said = false;
        options.onStandardOutput = [&](std::string_view) {
            if (!std::exchange(said, true)) ready.set_value();
        };
        return runChildProcess("/bin/sh", {"-c", "trap '' TERM; echo ready; exec sleep 30"}, options);
    });
    ASSERT_EQ(ready.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(awaitLiveChildren(2));

    EXPECT_EQ(endAllChildProcesses(std::chrono::milliseconds(300)), 2u);
    // Each child has been reaped when the call returns.
    EXPECT_EQ(liveChildProcessCount(), 0u);
    ASSERT_EQ(polite.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(stubborn.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const ChildProcessResult ended = polite.get();
    EXPECT_TRUE(ended.wasSignaled);
    EXPECT_EQ(ended.terminationStatus, SIGTERM);
    const ChildProcessResult killed = stubborn.get();
    EXPECT_TRUE(killed.wasSignaled);
    EXPECT_EQ(killed.terminationStatus, SIGKILL);

    // While quitting nothing new starts, and the refusal is an error the callers already handle.
    EXPECT_EQ(posixCodeOf([] { runChildProcess("/bin/true", {}, shellOptions()); }), ECANCELED);
    allowChildProcesses();
    EXPECT_EQ(runChildProcess("/bin/sh", {"-c", "exit 4"}, shellOptions()).terminationStatus, 4);
}

}  // namespace
}  // namespace zantoro
