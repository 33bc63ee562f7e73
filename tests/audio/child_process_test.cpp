#include "audio/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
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

TEST(ChildProcess, StartsWithDefaultSignalsAndReportsAMissingFolderAsALaunchError) {
    // This thread blocks SIGUSR1 and the process ignores SIGPIPE: the child must start with neither, or an
    // encoder writing to a closed pipe would never end.
    sigset_t usr1, previousMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &previousMask), 0);
    struct sigaction ignore {
    }, previousPipe{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);
    const ChildProcessResult status = runChildProcess("/bin/cat", {"/proc/self/status"}, shellOptions());
    // The runner blocks every signal in this thread while the child starts; this thread's own mask is
    // back as it was afterwards.
    sigset_t after;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    EXPECT_TRUE(sigismember(&after, SIGUSR1));
    EXPECT_FALSE(sigismember(&after, SIGUSR2));
    EXPECT_FALSE(sigismember(&after, SIGTERM));
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    EXPECT_EQ(status.terminationStatus, 0);
    EXPECT_THAT(status.standardOutput, ::testing::HasSubstr("SigBlk:\t0000000000000000\n"));
    EXPECT_THAT(status.standardOutput, ::testing::HasSubstr("SigIgn:\t0000000000000000\n"));

    // A working folder that is gone fails the start with its own error, not as the tool's exit status.
    ChildProcessOptions options = shellOptions();
    options.currentDirectory = "/nonexistent/zantoro-work";
    EXPECT_EQ(posixCodeOf([&] { runChildProcess("/bin/true", {}, options); }), ENOENT);
    EXPECT_EQ(liveChildProcessCount(), 0u);
}

// Whether `pid` still runs (a zombie waiting for its new parent to reap it has ended).
bool isRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ChildProcess, AChildDiesWithTheProcessThatStartedIt) {
    // An intermediate process starts a long child through the runner and is then killed with SIGKILL, as a
    // studio may be: it runs no clean-up, yet its child must not go on running. The intermediate is a
    // program of its own, started by exec straight after the fork: between the two only async-signal-safe
    // calls are allowed, since another thread of this program may hold the allocator's lock at the fork.
    int pidPipe[2];
    ASSERT_EQ(::pipe2(pidPipe, O_CLOEXEC), 0);
    const std::string program = ZANTORO_CHILD_PROCESS_PARENT;
    const std::string reportFd = std::to_string(pidPipe[1]);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(reportFd.c_str()), nullptr};
    const pid_t intermediate = ::fork();
    ASSERT_GE(intermediate, 0);
    if (intermediate == 0) {
        ::close(pidPipe[0]);
        if (::fcntl(pidPipe[1], F_SETFD, 0) == 0) ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(pidPipe[1]);
    std::string text;
    char buffer[64];
    ssize_t n = 0;
    while (text.find('\n') == std::string::npos && (n = ::read(pidPipe[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pidPipe[0]);
    const pid_t grandchild = static_cast<pid_t>(std::atol(text.c_str()));
    ASSERT_GT(grandchild, 0) << "the intermediate process reported no child: \"" << text << "\"";
    ASSERT_TRUE(isRunning(grandchild));

    ASSERT_EQ(::kill(intermediate, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(intermediate, &status, 0), intermediate);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (isRunning(grandchild) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool survived = isRunning(grandchild);
    if (survived) ::kill(grandchild, SIGKILL);
    EXPECT_FALSE(survived) << "the child outlived the killed process that started it";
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
