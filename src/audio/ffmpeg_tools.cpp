#include "audio/ffmpeg_tools.h"

#include <unistd.h>

#include "audio/audio_errors.h"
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

std::vector<std::filesystem::path> relativeCandidates() {
    return {std::filesystem::path("engine") / kPlatformFolder / "bin/ffmpeg",
            std::filesystem::path("ffmpeg-custom") / kPlatformFolder / "bin/ffmpeg", "engine/bin/ffmpeg",
            "ffmpeg-custom/bin/ffmpeg"};
}

std::string withoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string toolFolder(const std::filesystem::path& executable) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(executable, ignored);
    if (absolute.empty()) absolute = executable;
    return withoutTrailingSeparator(absolute.parent_path().string());
}

ProcessEnvironment baseEnvironment(std::string path) {
    ProcessEnvironment environment;
    environment["PATH"] = std::move(path);
    try {
        environment["HOME"] = withoutTrailingSeparator(userHomeDirectory().string());
    } catch (const Error&) {
        environment["HOME"] = "/";
    }
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    environment["TMPDIR"] = error ? std::string("/tmp") : withoutTrailingSeparator(temporary.string());
    environment["LC_ALL"] = "C";
    return environment;
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::filesystem::path> bundledFFmpegCandidates(const ResourceBundle& bundle) {
    std::vector<std::filesystem::path> candidates;
    for (const auto* root : {&bundle.executableDir(), &bundle.resourceRoot()}) {
        if (root->empty()) continue;
        for (const auto& relative : relativeCandidates()) candidates.push_back(*root / relative);
    }
    candidates.emplace_back("/usr/bin/ffmpeg");
    return candidates;
}

std::vector<std::filesystem::path> bundledFFmpegCandidates() {
    return bundledFFmpegCandidates(ResourceBundle::main());
}

bool canRunFFmpeg(const std::filesystem::path& candidate) {
    ChildProcessOptions options;
    options.environment = makeEngineProcessEnvironment(candidate);
    options.timeout = std::chrono::seconds(10);
    options.keptOutputLimit = 0;  // the answer is the exit status alone; a chatty candidate costs no memory
    try {
        const ChildProcessResult result = runChildProcess(candidate, {"-version"}, options);
        return !result.timedOut && !result.wasSignaled && result.terminationStatus == 0;
    } catch (...) {
        return false;
    }
}

std::filesystem::path locateBundledFFmpeg(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        if (isExecutableFile(candidate) && canRunFFmpeg(candidate)) return candidate;
    }
    throw audio_errors::ffmpegMissing();
}

std::filesystem::path locateBundledFFmpeg() {
    return locateBundledFFmpeg(bundledFFmpegCandidates());
}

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
