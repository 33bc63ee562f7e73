/*
 * Adapts the shared FFmpeg runner to the engine's ToolOutput, moving its two texts across. Errors
 * it throws pass through unchanged to the caller.
 */
#include "engine/tool_run.h"

#include "audio/ffmpeg_runner.h"

namespace zantoro {

ToolOutput runTool(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    FFmpegOutput output = runFFmpeg(executable, arguments);
    return {std::move(output.standardOutput), std::move(output.standardError)};
}

ToolRunner defaultToolRunner() {
    return &runTool;
}

ToolOutput runToolWithProgress(const std::filesystem::path& executable,
                               const std::vector<std::string>& arguments, double durationSeconds,
                               std::function<void(double)> onProgress) {
    FFmpegProgress progress;
    progress.durationSeconds = durationSeconds;
    progress.onProgress = std::move(onProgress);
    // The two empty optionals keep this run on the same defaults as runTool, so the progress
    // request is the only difference between them.
    FFmpegOutput output = runFFmpeg(executable, arguments, std::nullopt, std::nullopt, progress);
    return {std::move(output.standardOutput), std::move(output.standardError)};
}

}  // namespace zantoro
