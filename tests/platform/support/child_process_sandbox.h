#pragma once

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace zantoro::testing {

// Error paths that need a folder the process cannot write, a file it cannot read or a disk that is full or
// read-only. CI runs as root, which writes and reads everything: these helpers run the test's body in a
// forked child that can meet those errors. The child's failed expectations are printed by the child and
// reported through its exit status; the body must not leave the child's state to the parent (a fork
// shares nothing after it). Header-only so every layer's tests can use it.
enum class ChildRun { passed, failed, notPossible };

namespace detail {
constexpr int kNotPossibleStatus = 77;

inline ChildRun waitForChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return ChildRun::failed;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNotPossibleStatus) return ChildRun::notPossible;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildRun::passed : ChildRun::failed;
}

template <class Prepare>
ChildRun runInChild(Prepare prepare, const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) return ChildRun::notPossible;
    if (child == 0) {
        if (!prepare()) {
            std::fflush(stdout);
            ::_exit(kNotPossibleStatus);
        }
        body();
        const bool failed = ::testing::Test::HasFailure();
        std::fflush(stdout);
        std::fflush(stderr);
        // No destructors, no exit handlers: the parent owns everything the child copied.
        ::_exit(failed ? 1 : 0);
    }
    return waitForChild(child);
}
}  // namespace detail

inline constexpr uid_t kUnprivilegedID = 65534;  // nobody / nogroup

// Runs `body` as a user without privileges: as root, in a child that drops to uid and gid 65534 first
// (files the test made must be reachable by that user); as anyone else, in a child as that user.
inline ChildRun runAsUnprivilegedUser(const std::function<void()>& body) {
    return detail::runInChild(
        [] {
            if (::geteuid() != 0) return true;
            return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedID) == 0 &&
                   ::setuid(kUnprivilegedID) == 0 && ::geteuid() == kUnprivilegedID;
        },
        body);
}

// Runs `body` in a child of its own mount namespace with a tmpfs of `bytes` mounted on `folder`: `fill`
// (if any) lays out its content, then it is made read-only when asked. Needs the right to mount (root);
// otherwise notPossible and the body never runs.
inline ChildRun runOnSmallDisk(const std::filesystem::path& folder, std::size_t bytes, bool readOnly,
                               const std::function<void()>& fill, const std::function<void()>& body) {
    return detail::runInChild(
        [&] {
            if (::unshare(CLONE_NEWNS) != 0) return false;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
            std::error_code ignored;
            std::filesystem::create_directories(folder, ignored);
            const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
            if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
            if (fill) fill();
            if (readOnly && ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return false;
            return true;
        },
        body);
}

// The outcome of a child run as the test's own: a failed child fails the test, an impossible one skips.
#define ZANTORO_EXPECT_CHILD_RUN(run)                                                              \
    do {                                                                                           \
        const ::zantoro::testing::ChildRun zantoroChildRun = (run);                                \
        if (zantoroChildRun == ::zantoro::testing::ChildRun::notPossible)                          \
            GTEST_SKIP() << "this process may neither drop its privileges nor mount a small disk"; \
        EXPECT_EQ(zantoroChildRun, ::zantoro::testing::ChildRun::passed)                           \
            << "the child's failures are above";                                                   \
    } while (false)

}  // namespace zantoro::testing
