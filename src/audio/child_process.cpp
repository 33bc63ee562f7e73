#include "audio/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/child_signal.h"
#include "platform/error.h"

namespace zantoro {
namespace {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A close-on-exec pipe whose ends lie above the standard descriptors, so that the child's dup2 calls onto
// 1 and 2 can never overwrite one of them (a parent started with closed standard streams would otherwise
// get descriptors 0-2 from pipe2).
void makePipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw posixError(errno, "Creating a pipe failed");
    Descriptor raw[2] = {Descriptor(fds[0]), Descriptor(fds[1])};
    Descriptor* ends[2] = {&readEnd, &writeEnd};
    for (int i = 0; i < 2; ++i) {
        const int moved = ::fcntl(raw[i].get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) throw posixError(errno, "Creating a pipe failed");
        *ends[i] = Descriptor(moved);
    }
}

// Everything the child needs between its start and exec, prepared beforehand. The child shares the
// studio's memory and stack until exec (see startChild), so it reads this and may write nothing the parent
// owns.
struct ChildLaunch {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* directory = nullptr;
    int outWrite = -1;
    int errWrite = -1;
    // Close-on-exec: the child writes its errno here when it cannot become the program; exec closes it.
    int reportWrite = -1;
    pid_t parent = 0;
};

// The child runs on the studio's memory with the studio's thread-local state, between vfork and exec.
// Nothing in it may touch the allocator, a lock, errno-reading library code or a sanitizer's bookkeeping
// (an intercepted call would update the parent's records): it makes raw system calls only, and the
// sanitizers leave these functions alone. (ThreadSanitizer turns vfork into fork; the same code serves.)
#define ZANTORO_CHILD_CODE __attribute__((noinline, no_sanitize("address", "thread", "undefined")))

// The kernel's own signal action (rt_sigaction does not take the C library's struct).
struct KernelSignalAction {
    void (*handler)(int) = SIG_DFL;
    unsigned long flags = 0;
    void (*restorer)() = nullptr;
    unsigned long mask = 0;
};

ZANTORO_CHILD_CODE long childCall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    long result = 0;
    do {
        result = ::syscall(number, a, b, c, d);
    } while (result == -1 && errno == EINTR);
    return result == -1 ? -errno : result;
}

[[noreturn]] ZANTORO_CHILD_CODE void childFail(const ChildLaunch& launch, long error) {
    const int code = static_cast<int>(-error);
    // Nothing more can be done if this write fails: the parent then sees exit 127 without a reason.
    childCall(SYS_write, launch.reportWrite, reinterpret_cast<long>(&code), sizeof code);
    for (;;) ::syscall(SYS_exit_group, 127);
}

// The child ends with the studio: a studio killed with SIGKILL runs no clean-up, and a tool left behind
// would go on encoding into a work folder nobody reads. The death signal is set before anything else, and
// a parent that died before that point is seen by the changed parent pid.
[[noreturn]] ZANTORO_CHILD_CODE void becomeChild(const ChildLaunch& launch) {
    long result = childCall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (result < 0) childFail(launch, result);
    if (childCall(SYS_getppid) != launch.parent)
        for (;;) ::syscall(SYS_exit_group, 127);

    // Default handling and no blocked signals. Every handler goes (it is the studio's code, on the
    // studio's memory), and these signals return to their default even when the studio ignores them (a
    // tool must see SIGPIPE, for one); other ignored signals stay ignored, as across any exec. Signals are
    // blocked since before the start, so none runs a handler in here.
    constexpr long kSignalSetSize = 8;
    const int resetEvenIfIgnored[] = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM, SIGHUP,
                                      SIGCHLD, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2};
    for (int sig = 1; sig < 65; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        KernelSignalAction current;
        if (childCall(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(&current), kSignalSetSize) < 0)
            continue;
        if (current.handler == SIG_DFL) continue;
        bool listed = false;
        for (int each : resetEvenIfIgnored) listed = listed || each == sig;
        if (current.handler == SIG_IGN && !listed) continue;
        KernelSignalAction defaults;
        result = childCall(SYS_rt_sigaction, sig, reinterpret_cast<long>(&defaults), 0, kSignalSetSize);
        if (result < 0) childFail(launch, result);
    }
    const unsigned long noSignals = 0;
    result =
        childCall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&noSignals), 0, kSignalSetSize);
    if (result < 0) childFail(launch, result);

    // Never the terminal: a key press must not stop an encode early, and a background job must not stop on
    // SIGTTIN waiting for input.
    const long input =
        childCall(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDONLY | O_CLOEXEC);
    if (input < 0) childFail(launch, input);
    result = input == STDIN_FILENO ? childCall(SYS_fcntl, input, F_SETFD, 0)
                                   : childCall(SYS_dup3, input, STDIN_FILENO, 0);
    if (result < 0) childFail(launch, result);
    // The pipe ends lie above the standard descriptors, so neither is overwritten here (and dup3 never
    // sees equal descriptors).
    if ((result = childCall(SYS_dup3, launch.outWrite, STDOUT_FILENO, 0)) < 0) childFail(launch, result);
    if ((result = childCall(SYS_dup3, launch.errWrite, STDERR_FILENO, 0)) < 0) childFail(launch, result);
    if (launch.directory && (result = childCall(SYS_chdir, reinterpret_cast<long>(launch.directory))) < 0)
        childFail(launch, result);
    result = childCall(SYS_execve, reinterpret_cast<long>(launch.path), reinterpret_cast<long>(launch.argv),
                       reinterpret_cast<long>(launch.envp));
    childFail(launch, result);
}

// Starts the child as vfork does, sharing the studio's memory until exec with this thread waiting: a fork
// would copy the page tables of a process that holds whole songs in memory (tens of milliseconds with the
// address space locked against every other thread's page faults) and leave every page of it
// copy-on-write, so each thread's next write to each page faults. posix_spawn cannot ask for the
// parent-death signal. Every signal is blocked across the start, so no handler of the studio's runs in the
// child. Returns the pid, or throws.
// Not inlined: vfork returns twice, which makes the compiler give up on the caller's locals.
__attribute__((noinline)) pid_t startChild(const ChildLaunch& launch, const std::string& path) {
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::vfork();
    if (pid == 0) becomeChild(launch);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) throw posixError(error, path);
    return pid;
}

// The errno the child reported before it could become the program, or 0 once exec closed the report pipe.
int launchError(int reportRead) {
    int error = 0;
    std::size_t got = 0;
    while (got < sizeof error) {
        const ssize_t n = ::read(reportRead, reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof error ? error : 0;
}

int terminationStatusOf(int status, bool& wasSignaled) {
    if (WIFSIGNALED(status)) {
        wasSignaled = true;
        return WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : status;
}

// The children started and not yet reaped. A pid stays listed until its run has seen it exit but before
// the run reaps it (waitid with WNOWAIT first), so a listed pid always names our own child, never a
// process that reused the number.
struct ChildRegistry {
    std::mutex lock;
    std::condition_variable changed;
    std::set<pid_t> live;
    bool refusing = false;
};

ChildRegistry& registry() {
    static ChildRegistry* instance = new ChildRegistry;  // used until the very end of the process
    return *instance;
}

void forget(pid_t pid) {
    ChildRegistry& children = registry();
    {
        std::lock_guard guard(children.lock);
        children.live.erase(pid);
    }
    children.changed.notify_all();
}

// Waits until the child has ended, takes it off the registry and reaps it. Returns the wait status;
// throws a "POSIX" error when the child cannot be waited for.
int reap(pid_t pid, const std::string& path) {
    int waitError = 0;
    siginfo_t info{};
    while (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            waitError = errno;
            break;
        }
    }
    forget(pid);
    int status = 0;
    if (waitError == 0) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                waitError = errno;
                break;
            }
        }
    }
    if (waitError != 0) throw posixError(waitError, "Waiting for " + path + " failed");
    return status;
}

// Ends and reaps a child whose run leaves early by an exception, so it neither outlives the run nor
// stays a zombie in the registry.
class ChildGuard {
public:
    ChildGuard(pid_t pid, std::string path) : pid_(pid), path_(std::move(path)) {}
    ~ChildGuard() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        try {
            reap(pid_, path_);
        } catch (...) {
        }
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    int reapNow() {
        const pid_t pid = std::exchange(pid_, 0);
        return reap(pid, path_);
    }

private:
    pid_t pid_;
    std::string path_;
};

}  // namespace

std::string terminationDescription(const ChildProcessResult& result) {
    if (!result.wasSignaled) return "exit code " + std::to_string(result.terminationStatus);
    std::string text = "signal " + std::to_string(result.terminationStatus);
    if (const char* name = ::sigabbrev_np(result.terminationStatus))
        text += std::string(" (SIG") + name + ")";
    return text;
}

std::size_t endAllChildProcesses(std::chrono::milliseconds grace) {
    ChildRegistry& children = registry();
    std::unique_lock guard(children.lock);
    children.refusing = true;
    const std::set<pid_t> ending = children.live;
    const auto allEnded = [&] {
        return std::none_of(ending.begin(), ending.end(),
                            [&](pid_t pid) { return children.live.count(pid); });
    };
    // Signalled under the lock: a listed pid is not reaped yet, so it is still our child.
    for (pid_t pid : ending) ::kill(pid, SIGTERM);
    if (!children.changed.wait_for(guard, grace, allEnded)) {
        for (pid_t pid : ending) {
            if (children.live.count(pid)) ::kill(pid, SIGKILL);
        }
        children.changed.wait_for(guard, std::chrono::seconds(5), allEnded);
    }
    return ending.size();
}

void allowChildProcesses() {
    std::lock_guard guard(registry().lock);
    registry().refusing = false;
}

bool childProcessesRefused() {
    std::lock_guard guard(registry().lock);
    return registry().refusing;
}

std::size_t liveChildProcessCount() {
    std::lock_guard guard(registry().lock);
    return registry().live.size();
}

ChildProcessResult runChildProcess(const std::filesystem::path& executable,
                                   const std::vector<std::string>& arguments,
                                   const ChildProcessOptions& options) {
    Descriptor outRead, outWrite, errRead, errWrite;
    makePipe(outRead, outWrite);
    makePipe(errRead, errWrite);

    const std::string path = executable.string();
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : options.environment) envStrings.push_back(name + "=" + value);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    Descriptor reportRead, reportWrite;
    makePipe(reportRead, reportWrite);
    ChildLaunch launch;
    launch.path = path.c_str();
    launch.argv = argv.data();
    launch.envp = envp.data();
    const std::string directory =
        options.currentDirectory ? options.currentDirectory->string() : std::string();
    launch.directory = options.currentDirectory ? directory.c_str() : nullptr;
    launch.outWrite = outWrite.get();
    launch.errWrite = errWrite.get();
    launch.reportWrite = reportWrite.get();
    launch.parent = ::getpid();

    pid_t pid = 0;
    {
        // Started under the registry's lock, so a child is either listed before endAllChildProcesses()
        // looks or refused.
        ChildRegistry& children = registry();
        std::lock_guard guard(children.lock);
        if (children.refusing) throw posixError(ECANCELED, "Not starting " + path + " while quitting");
        restoreDefaultChildSignal();
        pid = startChild(launch, path);
        children.live.insert(pid);
    }
    ChildGuard child(pid, path);
    outWrite.reset();
    errWrite.reset();
    reportWrite.reset();
    if (const int error = launchError(reportRead.get())) throw posixError(error, path);
    reportRead.reset();

    ChildProcessResult result;
    std::exception_ptr callbackError;
    const auto deadline =
        options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout) : std::nullopt;
    std::array<char, 65536> chunk;
    while (outRead.get() >= 0 || errRead.get() >= 0) {
        pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
        int waitMs = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::kill(pid, SIGKILL);
                result.timedOut = true;
                break;
            }
            waitMs = static_cast<int>(std::min<int64_t>(left.count() + 1, 60000));
        }
        const int ready = ::poll(fds, 2, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // poll cannot fail otherwise with valid descriptors; stop reading but still reap the child.
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            Descriptor& descriptor = i == 0 ? outRead : errRead;
            const ssize_t n = ::read(descriptor.get(), chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                descriptor.reset();
                continue;
            }
            if (n == 0) {
                descriptor.reset();
                continue;
            }
            const std::string_view bytes(chunk.data(), static_cast<std::size_t>(n));
            std::string& kept = i == 0 ? result.standardOutput : result.standardError;
            if (kept.size() < options.keptOutputLimit) {
                kept.append(bytes.substr(0, options.keptOutputLimit - kept.size()));
            }
            const auto& callback = i == 0 ? options.onStandardOutput : options.onStandardError;
            // A failing callback must not leave the child unreaped: keep draining, rethrow afterwards.
            if (callback && !callbackError) {
                try {
                    callback(bytes);
                } catch (...) {
                    callbackError = std::current_exception();
                }
            }
        }
    }
    outRead.reset();
    errRead.reset();

    if (deadline && !result.timedOut) {
        // The time limit also covers a child that closed its pipes but keeps running.
        while (true) {
            siginfo_t info{};
            const int polled = ::waitid(P_PID, pid, &info, WEXITED | WNOWAIT | WNOHANG);
            if (polled == 0 && info.si_pid == pid) break;  // ended; reaped below
            if (polled != 0 && errno != EINTR) break;      // the reaping wait reports it
            if (polled == 0 && std::chrono::steady_clock::now() >= *deadline) {
                ::kill(pid, SIGKILL);
                result.timedOut = true;
                break;
            }
            if (polled == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const int status = child.reapNow();
    result.terminationStatus = terminationStatusOf(status, result.wasSignaled);
    if (callbackError) std::rethrow_exception(callbackError);
    return result;
}

}  // namespace zantoro
