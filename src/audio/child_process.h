#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantoro {

// The complete environment of a child: name -> value. Nothing of the parent's environment is added.
using ProcessEnvironment = std::map<std::string, std::string>;

struct ChildProcessOptions {
    // The child's working folder; none: the parent's.
    std::optional<std::filesystem::path> currentDirectory;
    ProcessEnvironment environment;
    // Called on the calling thread with each chunk read from the pipe, in order, while the child runs.
    std::function<void(std::string_view)> onStandardOutput;
    std::function<void(std::string_view)> onStandardError;
    // Only the tools' self-test uses this: after the time the child is killed and reported as timed out.
    // Every other run waits for the child however long it takes.
    std::optional<std::chrono::milliseconds> timeout;
    // Bytes kept per pipe in the result; the rest is still drained (and passed to the callbacks).
    std::size_t keptOutputLimit = static_cast<std::size_t>(-1);
};

struct ChildProcessResult {
    // The exit status, or the number of the signal that ended the child.
    int terminationStatus = 0;
    bool wasSignaled = false;
    bool timedOut = false;
    // Raw bytes as the child wrote them.
    std::string standardOutput;
    std::string standardError;
};

// The one place that starts a process. The child gets the argument vector as given (no shell; argv[0] is
// the executable's path), standard input from /dev/null, fresh close-on-exec pipes for standard output and
// standard error, exactly `environment`, and default signal handling. Both pipes are drained with poll()
// while the child runs, so a child writing more than a pipe holds never blocks; then that child alone is
// reaped with waitpid(). While it runs the child is in the registry that endAllChildProcesses() ends.
// The child gets SIGKILL when the thread that started it goes away, the whole process killed included, so
// no tool outlives a studio that could not clean up (the calling thread stays in this call until then).
// Throws a "POSIX" error when the child cannot be launched (for example ENOENT or EACCES from exec or
// chdir, or ECANCELED once endAllChildProcesses() was called) and when it cannot be waited for (ECHILD when
// something else reaped it): a run whose end is unknown never counts as a success.
ChildProcessResult runChildProcess(const std::filesystem::path& executable,
                                   const std::vector<std::string>& arguments,
                                   const ChildProcessOptions& options);

// How the child ended, for error texts: "exit code 3" or "signal 15 (SIGTERM)".
std::string terminationDescription(const ChildProcessResult& result);

// For quitting: sends SIGTERM to every child the runner has running, SIGKILL to any still running after
// `grace`, and returns once each of them has been reaped by its run (waiting at most `grace` and then
// a few seconds more for killed ones). From then on the runner starts no child: runs fail with a "POSIX"
// ECANCELED error, so a job that would go on to its next tool run ends instead. Each interrupted run
// reports a failure (a non-zero exit or the signal) to its caller, whose work folder goes with it.
// Returns the number of children it signalled. Call it from the thread that quits, never from a run's
// output callback (that run could not reap its child while the call waits for it).
std::size_t endAllChildProcesses(std::chrono::milliseconds grace = std::chrono::seconds(2));

// Lets the runner start children again after endAllChildProcesses() (tests; quitting is for good).
void allowChildProcesses();

// Whether endAllChildProcesses() was called: a failure seen now says nothing about the tool itself.
bool childProcessesRefused();

// The number of children started by the runner that have not ended yet.
std::size_t liveChildProcessCount();

}  // namespace zantoro
