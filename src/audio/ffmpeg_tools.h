#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/child_process.h"
#include "platform/resource_bundle.h"

namespace zantoro {

// Where ffmpeg may live, in order: four places in the executable's folder ("engine/linux-<arch>/bin/ffmpeg",
// "ffmpeg-custom/linux-<arch>/bin/ffmpeg", "engine/bin/ffmpeg", "ffmpeg-custom/bin/ffmpeg"), the same four
// in the resource folder, then Debian's /usr/bin/ffmpeg. Nothing is examined here.
std::vector<std::filesystem::path> bundledFFmpegCandidates();
std::vector<std::filesystem::path> bundledFFmpegCandidates(const ResourceBundle& bundle);

// How long the self-test waits for "-version". Generous: on a machine whose cores are all busy even a
// healthy ffmpeg takes seconds to start, and many more at a lowered priority.
inline constexpr std::chrono::milliseconds kFFmpegCheckLimit = std::chrono::seconds(60);

enum class FFmpegCheck {
    passed,
    cannotRun,    // absent, not startable (exec failed) or "-version" failed or crashed
    notAnswered,  // too slow, killed from outside, or the system could not start a process just now
};

// Runs the candidate with "-version" on the calling thread and says how that went. Never throws.
FFmpegCheck checkFFmpeg(const std::filesystem::path& candidate,
                        std::chrono::milliseconds limit = kFFmpegCheckLimit);
// True when the self-test passes. Never throws.
bool canRunFFmpeg(const std::filesystem::path& candidate);

// The first candidate that is an executable regular file and passes the self-test, searched anew. Throws
// "Zantoro.Export" 20 (missing) when every candidate is absent or cannot run, and "Zantoro.Export" 21 (a
// retry may pass) when none passed but one did not answer.
std::filesystem::path locateBundledFFmpeg(const std::vector<std::filesystem::path>& candidates,
                                          std::chrono::milliseconds limit = kFFmpegCheckLimit);

// The tool search of one process: it searches once and keeps what it found, and searches again only after
// a failed search (or when the file found is gone). Callers arriving during a search wait for it and share
// its outcome. The self-tests run at the studio's own priority (runAtStudioPriority), not at the lowered
// priority of the render that asks: at nice 15 on busy cores "-version" alone took up to 24 s.
class FFmpegLocator {
public:
    using Candidates = std::function<std::vector<std::filesystem::path>()>;
    explicit FFmpegLocator(Candidates candidates, std::chrono::milliseconds limit = kFFmpegCheckLimit);

    std::filesystem::path locate();
    void setCheckLimit(std::chrono::milliseconds limit);

private:
    Candidates candidates_;
    std::mutex mutex_;
    std::condition_variable searched_;
    std::chrono::milliseconds limit_;
    std::optional<std::filesystem::path> found_;
    std::exception_ptr lastFailure_;
    bool searching_ = false;
    unsigned searches_ = 0;
};

// The process's own search over bundledFFmpegCandidates().
std::filesystem::path locateBundledFFmpeg();

// ffprobe from the same folder as the ffmpeg found.
std::filesystem::path ffprobeBeside(const std::filesystem::path& ffmpeg);

// Exactly PATH, HOME, TMPDIR and LC_ALL=C. PATH starts with the tool's own folder, then "/usr/bin", "/bin",
// "/usr/sbin", "/sbin" (FFmpeg runs) or "/usr/bin", "/bin" (self-test and export transcode).
ProcessEnvironment makeFFmpegEnvironment(const std::filesystem::path& executable);
ProcessEnvironment makeEngineProcessEnvironment(const std::filesystem::path& executable);

// Removes a folder and everything in it; every error is ignored.
void removeExportWorkDirectory(const std::filesystem::path& folder) noexcept;

}  // namespace zantoro
