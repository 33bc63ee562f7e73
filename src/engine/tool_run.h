#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zantoro {

// Every render run (see the argument builders) keeps its filters on one thread. By default FFmpeg hands each
// channel of a filter such as acrossover or equalizer to a thread per core, frame by frame: on audio frames
// of a few thousand samples the hand-offs cost more than the work, two to three times the run's time on a
// 2-core machine. The render runs its passes side by side instead.
inline constexpr const char* kFilterThreads[2] = {"-filter_complex_threads", "1"};

// Put before a work WAV's "-i". FFmpeg's WAV reader hands on 4 KB packets (512 frames of float stereo), and
// every filter of a run pays per frame as well as per sample: read in 64 KB packets, a run over a whole song
// takes a third less CPU. Filters that work sample by sample give the same samples either way; the FIR
// equalizer does not (its blocks follow the frames), so the body's runs, whose output is the master, keep
// the reader's own packets ahead of it.
inline constexpr const char* kWavInputPacket[2] = {"-max_size", "65536"};

// The two texts of a finished tool run (lossy UTF-8).
struct ToolOutput {
    std::string standardOutput;
    std::string standardError;
};

// Runs a tool to completion without progress and returns its texts; throws the runner's error for a
// non-zero exit and the launch error when it cannot start. The engine's probes take one of these so
// tests can count and script the runs.
using ToolRunner = std::function<ToolOutput(const std::filesystem::path& executable,
                                            const std::vector<std::string>& arguments)>;

// The shared FFmpeg runner with its default environment and no working folder.
ToolOutput runTool(const std::filesystem::path& executable, const std::vector<std::string>& arguments);
ToolRunner defaultToolRunner();

// The same runner with a progress request: `onProgress` receives the run's fraction 0...1 of
// `durationSeconds` (from the runner's reading thread).
ToolOutput runToolWithProgress(const std::filesystem::path& executable,
                               const std::vector<std::string>& arguments, double durationSeconds,
                               std::function<void(double)> onProgress);

}  // namespace zantoro
