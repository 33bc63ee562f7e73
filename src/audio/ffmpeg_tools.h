#pragma once

#include <filesystem>
#include <vector>

#include "audio/child_process.h"
#include "platform/resource_bundle.h"

namespace zantoro {

// Where ffmpeg may live, in order: four places in the executable's folder ("engine/linux-<arch>/bin/ffmpeg",
// "ffmpeg-custom/linux-<arch>/bin/ffmpeg", "engine/bin/ffmpeg", "ffmpeg-custom/bin/ffmpeg"), the same four
// in the resource folder, then Debian's /usr/bin/ffmpeg. Nothing is examined here.
std::vector<std::filesystem::path> bundledFFmpegCandidates();
std::vector<std::filesystem::path> bundledFFmpegCandidates(const ResourceBundle& bundle);

// True when the candidate runs "-version" with exit status 0 (within 10 s; a candidate that hangs is
// killed and disqualified). Never throws.
bool canRunFFmpeg(const std::filesystem::path& candidate);

// The first candidate that is an executable regular file and passes the self-test; searched anew on every
// call. Throws "Zantoro.Export" 20 when none does.
std::filesystem::path locateBundledFFmpeg();
std::filesystem::path locateBundledFFmpeg(const std::vector<std::filesystem::path>& candidates);

// ffprobe from the same folder as the ffmpeg found.
std::filesystem::path ffprobeBeside(const std::filesystem::path& ffmpeg);

// Exactly PATH, HOME, TMPDIR and LC_ALL=C. PATH starts with the tool's own folder, then "/usr/bin", "/bin",
// "/usr/sbin", "/sbin" (FFmpeg runs) or "/usr/bin", "/bin" (self-test and export transcode).
ProcessEnvironment makeFFmpegEnvironment(const std::filesystem::path& executable);
ProcessEnvironment makeEngineProcessEnvironment(const std::filesystem::path& executable);

// Removes a folder and everything in it; every error is ignored.
void removeExportWorkDirectory(const std::filesystem::path& folder) noexcept;

}  // namespace zantoro
