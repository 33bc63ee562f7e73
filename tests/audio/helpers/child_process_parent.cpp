// A stand-in for a studio that is killed while one of its tools runs: it starts a long child through the
// runner, reports the child's pid on the descriptor it was given, and waits. The test kills it with
// SIGKILL. It is a program of its own because a forked copy of a test program may not run C++ code: the
// test program has other threads, and one of them may hold the allocator's lock at the fork.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "audio/child_process.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int report = std::atoi(argv[1]);
    // Not for the grandchild: the test reads the pid until this process's end of the pipe is gone.
    if (::fcntl(report, F_SETFD, FD_CLOEXEC) != 0) return 2;
    zantoro::ChildProcessOptions options;
    options.environment = {{"PATH", "/usr/bin:/bin"}};
    options.onStandardOutput = [report](std::string_view bytes) {
        [[maybe_unused]] const ssize_t written = ::write(report, bytes.data(), bytes.size());
    };
    try {
        zantoro::runChildProcess("/bin/sh", {"-c", "echo $$; exec sleep 60"}, options);
    } catch (...) {
        return 1;
    }
    return 0;
}
