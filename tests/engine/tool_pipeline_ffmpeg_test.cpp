// A graph cut into tool runs joined by FIFOs: the same output as one run, and every failure or quit ends
// every stage and reports the stage that caused it, leaving no FIFO behind.
#include "engine/tool_pipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "audio/child_process.h"
#include "engine/graph/ambience_convolution_graph.h"
#include "engine/render_commands.h"
#include "engine/support/engine_fixtures.h"
#include "platform/error.h"

namespace zantoro {
namespace {

const std::string kSine = "sine=frequency=440:sample_rate=48000:duration=";
const std::string kStereo = "aformat=sample_fmts=flt:channel_layouts=stereo";

std::vector<std::string> lavfiStage(const std::string& source, const std::string& graph,
                                    const std::filesystem::path& fifo) {
    return {"-hide_banner", "-loglevel", "error",           "-nostdin",   "-y",   "-f",    "lavfi",
            "-i",           source,      "-filter_complex", graph,        "-map", "[out]", "-f",
            "f32le",        "-c:a",      "pcm_f32le",       fifo.string()};
}

std::vector<std::string> fifoStage(const std::filesystem::path& fifo, const std::string& graph,
                                   const std::filesystem::path& output, bool raw) {
    return pipelineStageArguments({rawFloatInput(fifo, 48000)}, graph, {{"out", output, raw}}, !raw);
}

bool anyFifoLeft(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_fifo()) return true;
    return false;
}

Error pipelineError(const ToolPipeline& pipeline) {
    try {
        runToolPipeline(pipeline, 2, {});
    } catch (const Error& e) {
        return e;
    }
    return Error("none", 0, "no error");
}

TEST(ToolPipeline, ThreeStagesWriteWhatOneRunWrites) {
    testing::ScopedTemporaryFolder folder;
    const auto a = folder.path() / "a.fifo", b = folder.path() / "b.fifo";
    const auto piped = folder.path() / "piped.wav", whole = folder.path() / "whole.wav";
    const std::string first = "[0:a]" + kStereo + ",volume=0.5[out]";
    const std::string second = "[0:a]" + kStereo + ",highpass=f=300[out]";
    const std::string third = "[0:a]" + kStereo + ",acompressor=threshold=0.1:ratio=3[out]";
    std::vector<double> fractions;
    runToolPipeline({testing::systemFFmpeg(),
                     {lavfiStage(kSine + "3", first, a), fifoStage(a, second, b, true),
                      fifoStage(b, third, piped, false)},
                     {a, b}},
                    3, [&](double f) { fractions.push_back(f); });

    const std::string oneGraph = "[0:a]" + kStereo + ",volume=0.5," + kStereo + ",highpass=f=300," + kStereo +
                                 ",acompressor=threshold=0.1:ratio=3[out]";
    runTool(testing::systemFFmpeg(),
            {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", kSine + "3",
             "-filter_complex", oneGraph, "-map", "[out]", "-c:a", "pcm_f32le", whole.string()});
    const auto pipedClip = Float32AudioClip::loadFloat32Wav(piped, "wav", false);
    const auto wholeClip = Float32AudioClip::loadFloat32Wav(whole, "wav", false);
    EXPECT_EQ(pipedClip->pcmBuffer().frameLength(), 3u * 48000u);
    EXPECT_EQ(*pipedClip->canonicalFloat32WavData(), *wholeClip->canonicalFloat32WavData());
    ASSERT_FALSE(fractions.empty());
    EXPECT_GE(fractions.back(), 0.99);
    EXPECT_FALSE(anyFifoLeft(folder.path()));
}

// The last stage's output read by the caller as it comes: the bytes the one-run file holds after its header,
// every stage ended and no FIFO left.
TEST(ToolPipeline, ASinkReadsTheLastStageToTheEnd) {
    testing::ScopedTemporaryFolder folder;
    const auto a = folder.path() / "a.fifo", sinkFifo = folder.path() / "sink.fifo";
    const auto whole = folder.path() / "whole.wav";
    const std::string first = "[0:a]" + kStereo + ",volume=0.5[out]";
    const std::string second = "[0:a]" + kStereo + ",highpass=f=300[out]";
    std::string streamed;
    runToolPipeline({testing::systemFFmpeg(),
                     {lavfiStage(kSine + "2", first, a), fifoStage(a, second, sinkFifo, true)},
                     {a}},
                    2, {}, {sinkFifo, [&](int fd) {
                                char chunk[4096];
                                ssize_t got;
                                while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
                                    streamed.append(chunk, got);
                            }});
    runTool(testing::systemFFmpeg(),
            {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i", kSine + "2",
             "-filter_complex", "[0:a]" + kStereo + ",volume=0.5," + kStereo + ",highpass=f=300[out]", "-map",
             "[out]", "-f", "f32le", "-c:a", "pcm_f32le", whole.string()});
    std::ifstream file(whole, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(streamed.size(), 2u * 48000u * 8u);
    EXPECT_EQ(streamed, expected);
    EXPECT_EQ(liveChildProcessCount(), 0u);
    EXPECT_FALSE(anyFifoLeft(folder.path()));
}

// A sink that fails (it stops reading) fails the run with its own error, not the last stage's broken pipe; a
// last stage that fails before it opens the sink's FIFO releases the sink waiting there.
TEST(ToolPipeline, ASinkThatFailsOrIsNeverWrittenEndsTheRun) {
    testing::ScopedTemporaryFolder folder;
    const auto a = folder.path() / "a.fifo", sinkFifo = folder.path() / "sink.fifo";
    const std::string good = "[0:a]" + kStereo + "[out]";
    const ToolPipeline longRun{testing::systemFFmpeg(),
                               {lavfiStage(kSine + "600", good, a), fifoStage(a, good, sinkFifo, true)},
                               {a}};
    try {
        runToolPipeline(longRun, 600, {}, {sinkFifo, [](int fd) {
                                               char chunk[4096];
                                               (void)::read(fd, chunk, sizeof chunk);
                                               throw Error("Sink", 7, "sink-gave-up");
                                           }});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.description, "sink-gave-up");
    }
    EXPECT_EQ(liveChildProcessCount(), 0u);
    EXPECT_FALSE(anyFifoLeft(folder.path()));

    bool sinkRan = false;
    const ToolPipeline broken{
        testing::systemFFmpeg(),
        {lavfiStage(kSine + "2", good, a), fifoStage(a, "[0:a]nosuchfilter[out]", sinkFifo, true)},
        {a}};
    try {
        runToolPipeline(broken, 2, {}, {sinkFifo, [&](int fd) {
                                            char chunk[4096];
                                            while (::read(fd, chunk, sizeof chunk) > 0) {
                                            }
                                            sinkRan = true;
                                        }});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(e.description.find("nosuchfilter"), std::string::npos) << e.description;
    }
    EXPECT_TRUE(sinkRan);
    EXPECT_EQ(liveChildProcessCount(), 0u);
    EXPECT_FALSE(anyFifoLeft(folder.path()));
}

// Each stage failing on its own: the error is that stage's, and no stage is left waiting on a FIFO. A graph
// that does not parse fails before its run opens a FIFO, so its neighbours wait in opening theirs; the
// shell stages fail with their stream half written or half read.
struct FailureCase {
    const char* name;
    int failingStage;
    bool shell;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolPipelineFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ToolPipelineFailure, ReportsTheStageThatFailedAndEndsTheOthers) {
    const FailureCase& c = GetParam();
    testing::ScopedTemporaryFolder folder;
    const auto a = folder.path() / "a.fifo", b = folder.path() / "b.fifo";
    const auto output = folder.path() / "out.wav";
    const std::string good = "[0:a]" + kStereo + "[out]";
    const std::string broken = "[0:a]nosuchfilter[out]";
    ToolPipeline pipeline{testing::systemFFmpeg(),
                          {lavfiStage(kSine + "2", c.failingStage == 0 ? broken : good, a),
                           fifoStage(a, c.failingStage == 1 ? broken : good, b, true),
                           fifoStage(b, c.failingStage == 2 ? broken : good, output, false)},
                          {a, b}};
    std::string mark = "nosuchfilter";
    if (c.shell) {
        // The tool runs its arguments: a stage can then be a shell that writes or reads part of a stream.
        const auto tool = folder.path() / "tool";
        std::ofstream(tool) << "#!/bin/sh\nexec \"$@\"\n";
        ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
        pipeline.executable = tool;
        for (auto& stage : pipeline.stages) stage.insert(stage.begin(), testing::systemFFmpeg().string());
        pipeline.stages[0][9] = kSine + "600";  // long enough to meet a reader that went away
        mark = "stage-" + std::to_string(c.failingStage) + "-broke";
        const std::string& in =
            c.failingStage > 0 ? pipeline.fifos[c.failingStage - 1].string() : "/dev/zero";
        const std::string& out = c.failingStage < 2 ? pipeline.fifos[c.failingStage].string() : "/dev/null";
        pipeline.stages[c.failingStage] = {
            "/bin/sh", "-c", "head -c 65536 " + in + " > " + out + "; echo " + mark + " >&2; exit 3"};
    }
    const Error e = pipelineError(pipeline);
    EXPECT_NE(e.domain, "none");
    EXPECT_NE(e.description.find(mark), std::string::npos) << e.description;
    EXPECT_EQ(liveChildProcessCount(), 0u);
    EXPECT_FALSE(anyFifoLeft(folder.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ToolPipelineFailure,
    ::testing::Values(FailureCase{"firstGraph", 0, false}, FailureCase{"middleGraph", 1, false},
                      FailureCase{"lastGraph", 2, false}, FailureCase{"firstMidStream", 0, true},
                      FailureCase{"middleMidStream", 1, true}, FailureCase{"lastMidStream", 2, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// An output that cannot be written, in the last stage (its neighbour is then left writing to a FIFO nobody
// reads) or beside the FIFO in the first (its neighbour waits on a stream that never comes): an error that
// names the file, never a wait for good.
TEST(ToolPipeline, AnUnwritableOutputFailsTheRun) {
    testing::ScopedTemporaryFolder folder;
    const auto a = folder.path() / "a.fifo";
    const auto unwritable = folder.path() / "missing" / "out.wav";
    const std::string good = "[0:a]" + kStereo + "[out]";
    for (const bool inFirstStage : {false, true}) {
        SCOPED_TRACE(inFirstStage ? "first stage" : "last stage");
        std::vector<std::string> first = lavfiStage(kSine + "600", good, a);
        if (inFirstStage) {
            first[10] = "[0:a]" + kStereo + ",asplit=2[out][kept]";
            first.insert(first.end(), {"-map", "[kept]", "-c:a", "pcm_f32le", unwritable.string()});
        }
        const auto output = inFirstStage ? folder.path() / "out.wav" : unwritable;
        auto run = std::async(std::launch::async, [&] {
            return pipelineError({testing::systemFFmpeg(), {first, fifoStage(a, good, output, false)}, {a}});
        });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the run hangs";
        const Error e = run.get();
        EXPECT_NE(e.domain, "none");
        EXPECT_NE(e.description.find("missing"), std::string::npos) << e.description;
        EXPECT_EQ(liveChildProcessCount(), 0u);
        EXPECT_FALSE(anyFifoLeft(folder.path()));
    }
}

TEST(ToolPipeline, QuittingEndsEveryStage) {
    struct AllowChildrenAfterwards {
        ~AllowChildrenAfterwards() { allowChildProcesses(); }
    } allowAgain;
    testing::ScopedTemporaryFolder folder;
    const auto a = folder.path() / "a.fifo";
    const std::string good = "[0:a]" + kStereo + "[out]";
    // Real time at the source: the stages run until they are ended.
    std::vector<std::string> first = lavfiStage(kSine + "600", good, a);
    first.insert(first.begin() + 5, "-re");
    auto run = std::async(std::launch::async, [&] {
        runToolPipeline(
            {testing::systemFFmpeg(), {first, fifoStage(a, good, folder.path() / "out.wav", false)}, {a}},
            600, {});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (liveChildProcessCount() < 2 && std::chrono::steady_clock::now() < deadline &&
           run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    ASSERT_EQ(liveChildProcessCount(), 2u);
    EXPECT_EQ(endAllChildProcesses(), 2u);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_THROW(run.get(), Error);
    EXPECT_EQ(liveChildProcessCount(), 0u);
    EXPECT_FALSE(anyFifoLeft(folder.path()));
}

}  // namespace
}  // namespace zantoro
