#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/child_process.h"

namespace zantoro {

// A progress request: the expected duration of the media (the fraction's denominator) and the callback.
// The callback runs on the thread that called runFFmpeg, one call at a time.
struct FFmpegProgress {
    double durationSeconds = 0;
    std::function<void(double fraction)> onProgress;
};

struct FFmpegOutput {
    std::string standardOutput;  // UTF-8; ill-formed bytes replaced by U+FFFD, never emptied
    std::string standardError;
};

// Runs ffmpeg or ffprobe to completion (no time limit; stopped early only by endAllChildProcesses() at
// quit). The environment replaces the child's whole environment; none gives
// makeFFmpegEnvironment(executable). Both pipes are drained while the child runs, with or without a
// progress request. Throws the launch or wait error unchanged ("POSIX"), or "Zantoro.FFmpeg" with code = the
// termination status (the exit status or the signal's number) and the description
// "Command failed: <path> <arguments...>\n<trimmed error text, else output text, else "exit code N" or
// "signal N (SIGNAME)">".
FFmpegOutput runFFmpeg(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                       const std::optional<std::filesystem::path>& currentDirectory = std::nullopt,
                       const std::optional<ProcessEnvironment>& environment = std::nullopt,
                       const std::optional<FFmpegProgress>& progress = std::nullopt);

// Turns ffmpeg's "-progress pipe:1" output into fractions 0...1. Lines are buffered across chunks; a
// fraction is reported when it is at least 0.999 or more than 0.002 above the last one reported.
class FFmpegProgressParser {
public:
    explicit FFmpegProgressParser(FFmpegProgress progress);

    // Feeds one chunk of standard output and calls onProgress with each new fraction (outside the lock).
    void consume(std::string_view chunk);
    // Appends text, splits off the complete lines and returns the fractions they yield.
    std::vector<double> takeProgressValues(std::string_view appending);
    // The fraction one line yields, if any (updates the last reported value).
    std::optional<double> progressFraction(std::string_view line);

private:
    std::mutex lock_;
    FFmpegProgress progress_;
    std::string bufferedText_;
    double latestProgress_ = 0;
};

// "h:m:s" (pieces split at ":" with empty pieces dropped; exactly three numbers) -> seconds.
std::optional<double> parseClockTime(std::string_view text);

}  // namespace zantoro
