#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tool_run.h"

namespace zantoro {

struct SourceMetadata {
    int sampleRate = 0;
    int channelCount = 0;  // 0 when the probe names none
    double durationSeconds = 0;

    bool operator==(const SourceMetadata&) const = default;
};

// Reads ffprobe's JSON answer (first audio stream's sample_rate as a text, the container's duration as a
// text). Throws engine error 203 for any shape it does not expect (also a rate of 0 or below, and a
// duration that is negative or not finite), and a decoding error for text that is not JSON.
SourceMetadata parseSourceMetadata(std::string_view json);

// Runs ffprobe on the file and reads its answer.
SourceMetadata probeSourceMetadata(const std::filesystem::path& ffprobe, const std::filesystem::path& source,
                                   const ToolRunner& runner = defaultToolRunner());

// The pack's FIR pad for a render rate: the low-rate pad at 44100 and 48000 Hz, the high-rate pad at 88200
// and 96000 Hz; any other rate fails with engine error 204.
int validateFIRSampleRate(int renderRate, int lowRatePad, int highRatePad);

// A run whose whole standard output is wanted as bytes (raw PCM). Both pipes are drained while the tool
// runs.
struct CapturedRun {
    std::string standardOutput;  // bytes
    std::string standardError;   // lossy UTF-8 text
};

// Throws an engine error whose code is the tool's exit status and whose message is "Command failed: ",
// the command line, a line feed and the trimmed error output (or "exit code N", "signal N (SIGNAME)").
CapturedRun runFFmpegCapturingOutput(const std::filesystem::path& executable,
                                     const std::vector<std::string>& arguments);

}  // namespace zantoro
