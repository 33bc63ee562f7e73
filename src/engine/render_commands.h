#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zantoro {

struct FFmpegAdditionalInput;

// The render's own command lines and graph joins (the filter chains come from the builders).

// Source at 24 kHz stereo float for the inspection:
// "[0:a]aresample=osr=24000:...:precision=24,aformat=...[inspect]".
std::string inspectionGraph();
// The 13 arguments of the inspection run (raw f32le PCM on standard output).
std::vector<std::string> inspectionArguments(const std::filesystem::path& source);

// The inspection run that also meters the source: the source decoded as every repair graph decodes it,
// split into the same 24 kHz copy "[analysis]" (raw f32le on standard output) and the loudness meter
// "[lufs]" (its summary on standard error), with the analysis pass's arguments. Where the source needs no
// repair at its own rate, this is the copy and the meter the analysis pass reads, so the render takes its
// analysis from this run.
std::string meteredInspectionGraph();
std::vector<std::string> meteredInspectionArguments(const std::filesystem::path& source);

// A declipped source is repaired once into the work folder ([work] of the repair graph as float32 WAV at
// the render rate); later graphs then start with repairedSourceHead() on that file.
std::vector<std::string> repairPassArguments(const std::filesystem::path& source,
                                             const std::string& repairGraph,
                                             const std::filesystem::path& repaired);
std::string repairedSourceHead();
// A heavily clipped source is declipped channel by channel, concurrently ("[declipped]" of the channel
// graph as mono float32 WAV), then joined and finished into the repaired file ("[work]").
std::vector<std::string> channelDeclipArguments(const std::filesystem::path& source, const std::string& graph,
                                                const std::filesystem::path& channel);
std::vector<std::string> joinedRepairArguments(const std::filesystem::path& left,
                                               const std::filesystem::path& right, const std::string& graph,
                                               const std::filesystem::path& repaired);

// The body and taming passes (and each stage of one cut into several tool runs, see ToolPipeline): the
// inputs, each with its own options first (the source or a FIFO, then the impulse responses); the graph; the
// outputs, each a labelled stream into a file: raw float for a FIFO, else a float WAV. Only the last stage of
// a pipeline reports progress.
struct StageOutput {
    std::string label;
    std::filesystem::path file;
    bool raw = false;
};
std::vector<std::string> pipelineStageArguments(const std::vector<FFmpegAdditionalInput>& inputs,
                                                const std::string& graph,
                                                const std::vector<StageOutput>& outputs,
                                                bool reportsProgress);
// A FIFO carrying raw stereo float at `sampleRate` as an input.
FFmpegAdditionalInput rawFloatInput(const std::filesystem::path& fifo, int sampleRate);

// The integer-WAV transcode of the export writer.
std::vector<std::string> wavTranscodeArguments(const std::filesystem::path& input,
                                               const std::vector<std::string>& encoderArguments,
                                               const std::filesystem::path& output);

}  // namespace zantoro
