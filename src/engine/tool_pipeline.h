#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/tool_run.h"

namespace zantoro {

// One filter graph cut into stages, each its own tool run: stage i writes raw PCM to `fifos[i]`, which stage
// i + 1 reads. An FFmpeg graph runs on one core; a chain of runs keeps one core per stage busy with the
// same arithmetic.
struct ToolPipeline {
    std::filesystem::path executable;
    std::vector<std::vector<std::string>> stages;  // each stage's arguments, naming its FIFOs
    std::vector<std::filesystem::path> fifos;      // stages.size() - 1 of them, created and removed here
};

// A further FIFO, created and removed by the run, that the last stage writes and `read` reads (given its
// open descriptor, on a thread of its own) while the stages run, to the end of the stream.
struct PipelineSink {
    std::filesystem::path fifo;
    std::function<void(int fd)> read;
};

// Runs every stage at once (the last on this thread, reporting progress from its output like
// runToolWithProgress) and returns the last stage's texts. When one stage fails, its neighbours are
// released from their FIFOs, every stage is waited for, and the failure that caused the others is thrown:
// the first stage that did not fail for a broken pipe (a stage downstream gone). A stage that fails for any
// reason fails the whole run, also when the last stage ended well on a cut-short stream. Quitting
// (endAllChildProcesses) ends every stage, as each is a run of its own. Throws a "POSIX" error when a FIFO
// cannot be made. A sink that fails fails the run with its own error (the last stage then fails for a
// broken pipe); a sink still waiting for its FIFO when the last stage ends is released and waited for.
ToolOutput runToolPipeline(const ToolPipeline& pipeline, double durationSeconds,
                           std::function<void(double)> onProgress, const PipelineSink& sink = {});

}  // namespace zantoro
