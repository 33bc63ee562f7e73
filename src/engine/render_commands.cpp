/*
 * Builds the FFmpeg argument lists and the small graph pieces of a render; nothing is run here.
 * Each graph ends in a labelled stream that a -map argument picks by name, so the label in a graph
 * and the one in its command have to agree. Position matters as well: options before an -i belong
 * to that input, and those after the inputs belong to the next output file named. Audio leaves
 * either as raw float on a pipe or FIFO or as a file, and progress goes to standard output only
 * where no audio does.
 */
#include "engine/render_commands.h"

#include "engine/analysis/source_analysis.h"
#include "engine/graph/ambience_convolution_graph.h"
#include "engine/graph/filter_graph_text.h"
#include "engine/graph/source_repair_graph.h"
#include "engine/tool_run.h"

namespace zantoro {

// Reads the first input's audio and leaves it as [inspect], the label inspectionArguments maps.
std::string inspectionGraph() {
    return labelledFilterChain("0:a", "inspect",
                               {aresampleFilter(24000, 24), std::string(kStereoFloatFormat)});
}

// The raw output has no header, so the reader must already know that it is 24 kHz stereo float.
// Logging is cut to errors.
std::vector<std::string> inspectionArguments(const std::filesystem::path& source) {
    return {"-hide_banner",
            kFilterThreads[0],
            kFilterThreads[1],
            "-loglevel",
            "error",
            "-nostdin",
            kWavInputPacket[0],
            kWavInputPacket[1],
            "-i",
            source.string(),
            "-filter_complex",
            inspectionGraph(),
            "-map",
            "[inspect]",
            "-f",
            "f32le",
            "pipe:1"};
}

// Only the branch for the copy is resampled; the meter reads the decoded stream as it is. The
// copy's filters must stay equal to those of inspectionGraph for both runs to give the same
// samples. With framelog=verbose the per-frame readings are logged at the verbose level, leaving
// the summary at the info level.
std::string meteredInspectionGraph() {
    return joinGraphStatements(
        {decodedSourceHead(), "[decoded]asplit[inspect_src][lufs_src]",
         labelledFilterChain("inspect_src", "analysis",
                             {aresampleFilter(24000, 24), std::string(kStereoFloatFormat)}),
         "[lufs_src]ebur128=framelog=verbose[lufs]"});
}

// The outputs are those of the analysis pass: the copy on standard output, the meter on standard error.
std::vector<std::string> meteredInspectionArguments(const std::filesystem::path& source) {
    return sourceAnalysisArguments(source.string(), meteredInspectionGraph());
}

namespace {

// Renders one labelled output of a filter graph over the source into a float WAV file, reporting progress.
std::vector<std::string> graphToFloatWavArguments(const std::filesystem::path& source,
                                                  const std::string& graph, const std::string& outputLabel,
                                                  const std::filesystem::path& output) {
    // Standard output is free for the progress reports, four a second, because the audio goes to a
    // file. As -nostdin rules out answering a prompt, -y is what lets an existing output be
    // replaced.
    return {"-hide_banner",
            kFilterThreads[0],
            kFilterThreads[1],
            "-nostats",
            "-stats_period",
            "0.25",
            "-progress",
            "pipe:1",
            "-nostdin",
            "-y",
            "-i",
            source.string(),
            "-filter_complex",
            graph,
            "-map",
            "[" + outputLabel + "]",
            "-c:a",
            "pcm_f32le",
            output.string()};
}

}  // namespace

// The repair graph must end in [work], the label repairedSourceHead also produces, so later chains
// can follow either one unchanged.
std::vector<std::string> repairPassArguments(const std::filesystem::path& source,
                                             const std::string& repairGraph,
                                             const std::filesystem::path& repaired) {
    return graphToFloatWavArguments(source, repairGraph, "work", repaired);
}

std::vector<std::string> channelDeclipArguments(const std::filesystem::path& source, const std::string& graph,
                                                const std::filesystem::path& channel) {
    return graphToFloatWavArguments(source, graph, "declipped", channel);
}

// Input order carries the channels: the graph sees the left file as input 0 and the right one as
// input 1. This run logs errors only and reports no progress.
std::vector<std::string> joinedRepairArguments(const std::filesystem::path& left,
                                               const std::filesystem::path& right, const std::string& graph,
                                               const std::filesystem::path& repaired) {
    return {"-hide_banner",
            kFilterThreads[0],
            kFilterThreads[1],
            "-loglevel",
            "error",
            "-nostdin",
            "-y",
            "-i",
            left.string(),
            "-i",
            right.string(),
            "-filter_complex",
            graph,
            "-map",
            "[work]",
            "-c:a",
            "pcm_f32le",
            repaired.string()};
}

// Only fixes the sample format and layout; no resampling, as the repaired file is already at the
// render rate.
std::string repairedSourceHead() {
    return labelledFilterChain("0:a", "work", {std::string(kStereoFloatFormat)});
}

// The order of the inputs sets the numbers by which the graph addresses them, so it must match the
// graph's references.
std::vector<std::string> pipelineStageArguments(const std::vector<FFmpegAdditionalInput>& inputs,
                                                const std::string& graph,
                                                const std::vector<StageOutput>& outputs,
                                                bool reportsProgress) {
    std::vector<std::string> args = {"-hide_banner", kFilterThreads[0], kFilterThreads[1], "-nostats"};
    if (reportsProgress) {
        args.insert(args.end(), {"-stats_period", "0.25", "-progress", "pipe:1"});
    } else {
        args.insert(args.end(), {"-loglevel", "error"});
    }
    // A FIFO exists before the tool opens it, so without -y the run would refuse to write to it.
    args.insert(args.end(), {"-nostdin", "-y"});
    for (const FFmpegAdditionalInput& input : inputs) {
        // Kept ahead of -i so that they apply to this input alone; a raw FIFO could not be read
        // without them.
        args.insert(args.end(), input.inputOptions.begin(), input.inputOptions.end());
        args.insert(args.end(), {"-i", input.url.string()});
    }
    args.insert(args.end(), {"-filter_complex", graph});
    for (const StageOutput& output : outputs) {
        // Opens the group of one output, which ends with its file name. A raw output labelled a
        // gives -map [a] -flush_packets 0 -f f32le -c:a pcm_f32le and the path; without raw, the
        // container follows from the file's extension.
        args.insert(args.end(), {"-map", "[" + output.label + "]"});
        // A raw output feeds a FIFO: written in the muxer's whole buffers (32 KB) instead of a write, and a
        // wake-up of the reader, per 8 KB packet (0.6 CPU-s less for 5.5 minutes of 48 kHz stereo).
        if (output.raw) args.insert(args.end(), {"-flush_packets", "0", "-f", "f32le"});
        args.insert(args.end(), {"-c:a", "pcm_f32le", output.file.string()});
    }
    return args;
}

// Raw samples carry no description of themselves, so format, rate and channel count are stated
// here and must match what the writing stage sends. A wrong rate raises no error but changes speed
// and pitch: 48 kHz audio declared as 24000 plays at half speed.
FFmpegAdditionalInput rawFloatInput(const std::filesystem::path& fifo, int sampleRate) {
    return {fifo, {"-f", "f32le", "-ar", std::to_string(sampleRate), "-ac", "2"}};
}

// The encoder arguments stand between the input and the output name, so they act as output options
// and decide the sample format written.
std::vector<std::string> wavTranscodeArguments(const std::filesystem::path& input,
                                               const std::vector<std::string>& encoderArguments,
                                               const std::filesystem::path& output) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-i", input.string()};
    args.insert(args.end(), encoderArguments.begin(), encoderArguments.end());
    args.push_back(output.string());
    return args;
}

}  // namespace zantoro
