/*
 * Finds an ffmpeg that really works and builds the environments its processes run in. Candidate
 * paths are listed in order of preference, and the first one that is an executable file and
 * answers "-version" is taken. FFmpegLocator wraps this search for callers on several threads: one
 * of them searches with the mutex released, the others wait, and the outcome is stored under the
 * mutex for all of them.
 */
#include "audio/ffmpeg_tools.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "audio/audio_errors.h"
#include "platform/thread_priority.h"
#include "platform/user_folders.h"

namespace zantoro {
namespace {

#if defined(__x86_64__)
constexpr const char* kPlatformFolder = "linux-x86_64";
#elif defined(__aarch64__)
constexpr const char* kPlatformFolder = "linux-aarch64";
#else
constexpr const char* kPlatformFolder = "linux";
#endif

// The order matters: the search stops at the first candidate that passes, so a folder for this
// processor goes before the general one.
std::vector<std::filesystem::path> relativeCandidates() {
    return {std::filesystem::path("engine") / kPlatformFolder / "bin/ffmpeg",
            std::filesystem::path("ffmpeg-custom") / kPlatformFolder / "bin/ffmpeg", "engine/bin/ffmpeg",
            "ffmpeg-custom/bin/ffmpeg"};
}

// The size test keeps the root folder "/" from becoming an empty string.
std::string withoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Made absolute because this folder goes into PATH, where a relative entry would be looked up from
// the child's own working directory. "/opt/tool/bin/ffmpeg" gives "/opt/tool/bin".
std::string toolFolder(const std::filesystem::path& executable) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(executable, ignored);
    // std::filesystem::absolute returns an empty path on an error; the path as given is then the
    // best left.
    if (absolute.empty()) absolute = executable;
    return withoutTrailingSeparator(absolute.parent_path().string());
}

ProcessEnvironment baseEnvironment(std::string path) {
    ProcessEnvironment environment;
    environment["PATH"] = std::move(path);
    try {
        environment["HOME"] = withoutTrailingSeparator(userHomeDirectory().string());
    } catch (const Error&) {
        // HOME is set even when the home folder cannot be found, so the child has the same four
        // variables either way.
        environment["HOME"] = "/";
    }
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    environment["TMPDIR"] = error ? std::string("/tmp") : withoutTrailingSeparator(temporary.string());
    // Keeps the child's messages and number format independent of the user's language settings.
    environment["LC_ALL"] = "C";
    return environment;
}

// access() also grants X_OK for folders that can be entered, hence the test for a regular file. An
// error while looking counts as no.
bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::filesystem::path> bundledFFmpegCandidates(const ResourceBundle& bundle) {
    std::vector<std::filesystem::path> candidates;
    for (const auto* root : {&bundle.executableDir(), &bundle.resourceRoot()}) {
        // An empty root would turn the candidates into relative paths, searched from whatever the
        // working directory happens to be.
        if (root->empty()) continue;
        for (const auto& relative : relativeCandidates()) candidates.push_back(*root / relative);
    }
    candidates.emplace_back("/usr/bin/ffmpeg");
    return candidates;
}

std::vector<std::filesystem::path> bundledFFmpegCandidates() {
    return bundledFFmpegCandidates(ResourceBundle::main());
}

FFmpegCheck checkFFmpeg(const std::filesystem::path& candidate, std::chrono::milliseconds limit) {
    ChildProcessOptions options;
    options.environment = makeEngineProcessEnvironment(candidate);
    options.timeout = limit;
    options.keptOutputLimit = 0;  // the answer is the exit status alone; a chatty candidate costs no memory
    try {
        const ChildProcessResult result = runChildProcess(candidate, {"-version"}, options);
        // Asked before the status is looked at: a run that reached the limit is unanswered,
        // however the child then ended.
        if (result.timedOut) return FFmpegCheck::notAnswered;
        if (!result.wasSignaled)
            return result.terminationStatus == 0 ? FFmpegCheck::passed : FFmpegCheck::cannotRun;
        // Ended from outside (the out-of-memory killer, a quitting session) says nothing about the tool; a
        // crash (an illegal instruction on another processor, a bad library) does.
        switch (result.terminationStatus) {
            case SIGKILL:
            case SIGTERM:
            case SIGINT:
            case SIGHUP:
                return FFmpegCheck::notAnswered;
            default:
                return FFmpegCheck::cannotRun;
        }
    } catch (const Error& error) {
        // exec's own refusals (no such file, no permission, not an executable) mean it cannot start; a
        // system out of processes or memory, or a studio that is quitting, may start it a moment later.
        if (error.domain == "POSIX") {
            switch (error.code) {
                case EAGAIN:
                case ENOMEM:
                case EMFILE:
                case ENFILE:
                case EINTR:
                case ECANCELED:
                case ETXTBSY:
                    return FFmpegCheck::notAnswered;
                default:
                    break;
            }
        }
        // Reached by errors of another domain and by the POSIX codes not listed above.
        return FFmpegCheck::cannotRun;
    } catch (...) {
        return FFmpegCheck::cannotRun;
    }
}

bool canRunFFmpeg(const std::filesystem::path& candidate) {
    return checkFFmpeg(candidate) == FFmpegCheck::passed;
}

std::filesystem::path locateBundledFFmpeg(const std::vector<std::filesystem::path>& candidates,
                                          std::chrono::milliseconds limit) {
    bool unanswered = false;
    for (const auto& candidate : candidates) {
        // A cheap test that spares starting a process for each place where nothing is installed.
        if (!isExecutableFile(candidate)) continue;
        switch (checkFFmpeg(candidate, limit)) {
            case FFmpegCheck::passed:
                return candidate;
            case FFmpegCheck::notAnswered:
                // Only remembered, since a later candidate may still pass; it decides which error
                // is thrown when none does.
                unanswered = true;
                break;
            case FFmpegCheck::cannotRun:
                break;
        }
    }
    throw unanswered ? audio_errors::ffmpegNotAnswering() : audio_errors::ffmpegMissing();
}

FFmpegLocator::FFmpegLocator(Candidates candidates, std::chrono::milliseconds limit)
    : candidates_(std::move(candidates)), limit_(limit) {}

// Takes effect with the next search, as one already under way works with its own copy.
void FFmpegLocator::setCheckLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
}

std::filesystem::path FFmpegLocator::locate() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Looked at again on each call and after each wait, so a file deleted meanwhile leads to a
        // new search. The self-test itself is not repeated.
        if (found_ && isExecutableFile(*found_)) return *found_;
        if (!searching_) break;
        // Somebody else's search is under way: its outcome is ours too, found or failed.
        const unsigned joined = searches_;
        // Waits for the counter and not for searching_, which could be true again by the time this
        // thread wakes because another caller has begun the next search.
        searched_.wait(lock, [&] { return searches_ != joined; });
        if (lastFailure_) std::rethrow_exception(lastFailure_);
    }
    found_.reset();
    searching_ = true;
    // Copied under the mutex, because setCheckLimit may change it once the search runs unlocked.
    // candidates_ needs no such copy: it is set in the constructor alone.
    const std::chrono::milliseconds limit = limit_;
    lock.unlock();

    std::optional<std::filesystem::path> found;
    std::exception_ptr failure;
    // Any exception is kept until the state below is updated. If it left from here, searching_
    // would stay true and later callers would wait forever.
    try {
        runAtStudioPriority([&] { found = locateBundledFFmpeg(candidates_(), limit); });
    } catch (...) {
        failure = std::current_exception();
    }

    // All four fields change within one hold of the mutex, so a woken caller sees the complete
    // outcome of a search.
    lock.lock();
    searching_ = false;
    ++searches_;
    found_ = found;
    lastFailure_ = failure;
    searched_.notify_all();
    if (failure) std::rethrow_exception(failure);
    return *found;
}

std::filesystem::path locateBundledFFmpeg() {
    // Initialised once, even when several threads arrive together, and shared by the whole
    // process.
    static FFmpegLocator locator([] { return bundledFFmpegCandidates(); });
    return locator.locate();
}

// Builds the path alone; whether the file exists is not looked at.
std::filesystem::path ffprobeBeside(const std::filesystem::path& ffmpeg) {
    return ffmpeg.parent_path() / "ffprobe";
}

ProcessEnvironment makeFFmpegEnvironment(const std::filesystem::path& executable) {
    return baseEnvironment(toolFolder(executable) + ":/usr/bin:/bin:/usr/sbin:/sbin");
}

ProcessEnvironment makeEngineProcessEnvironment(const std::filesystem::path& executable) {
    return baseEnvironment(toolFolder(executable) + ":/usr/bin:/bin");
}

void removeExportWorkDirectory(const std::filesystem::path& folder) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace zantoro
