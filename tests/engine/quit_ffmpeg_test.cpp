// Quitting during a render or an export: the runner ends the tool, the job reports an error (never a
// success) and its work folder goes with it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "audio/child_process.h"
#include "engine/encoded_delivery.h"
#include "engine/export_writer.h"
#include "engine/render_driver.h"
#include "engine/support/engine_fixtures.h"
#include "platform/error.h"

namespace zantoro {
namespace {

using testing::TestSignal;

// Quitting refuses new children for good; each test lets them start again at its end.
struct AllowChildrenAfterwards {
    ~AllowChildrenAfterwards() { allowChildProcesses(); }
};

// Waits, for a bound of seconds, until a tool runs or the job has finished.
template <class T>
bool awaitRunningTool(std::future<T>& job) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (liveChildProcessCount() == 0) {
        if (job.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
}

template <class T>
void expectFailure(std::future<T>& job) {
    ASSERT_EQ(job.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_THROW(job.get(), Error);
}

TEST(QuitDuringJobs, ARenderEndsWithAnErrorAndLeavesNoWorkFolder) {
    AllowChildrenAfterwards allowAgain;
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, 48000, 12);
    // The quit comes while one of the render's own ffmpeg runs reports progress, so it surely meets the
    // render in the middle, whatever the machine's speed.
    std::promise<void> toolRunning;
    std::atomic<bool> said{false};
    const MasteringProgressCallback progress = [&](int, const std::string&, double) {
        if (liveChildProcessCount() > 0 && !said.exchange(true)) toolRunning.set_value();
    };
    auto render = std::async(std::launch::async, [&] {
        return renderMaster(source, MasteringOptions{}, testing::shippedPack(), progress);
    });
    // Until a tool runs, or the render ends without one (a failure then shows here at once, not after the
    // bound, which only catches a hang on a loaded machine).
    std::future<void> running = toolRunning.get_future();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (running.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           render.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << (render.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                ? "the render ended before a tool of it ran"
                : "no tool of the render runs yet");
    endAllChildProcesses();
    expectFailure(render);
    EXPECT_EQ(liveChildProcessCount(), 0u);
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);

    // Nothing learnt while quitting sticks: the next start of the studio (here: of the runner) renders.
    allowChildProcesses();
    const Float32AudioClipPtr master = renderMaster(testing::clipOf(TestSignal::sine, 48000, 1),
                                                    MasteringOptions{}, testing::shippedPack(), {});
    EXPECT_GT(master->pcmBuffer().frameLength(), 0u);
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

TEST(QuitDuringJobs, ExportsEndWithAnErrorAndLeaveNoWorkFolder) {
    AllowChildrenAfterwards allowAgain;
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder folder;
    // A tool that runs until it is ended, standing in for a long encode.
    const auto tool = folder.path() / "ffmpeg";
    std::ofstream(tool) << "#!/bin/sh\nexec sleep 60\n";
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    ExportHooks hooks;
    hooks.locateFFmpeg = [&] { return tool; };
    const Float32AudioClipPtr clip = testing::clipOf(TestSignal::music, 44100, 1);
    const auto destination = folder.path() / "song.wav";
    std::ofstream(destination) << "the user's earlier export";

    for (const ExportFormat format : {ExportFormat::wav24, ExportFormat::mp3_320}) {
        SCOPED_TRACE(std::string(fileExtension(format)));
        allowChildProcesses();
        auto job = std::async(std::launch::async, [&] {
            if (format == ExportFormat::wav24)
                return exportClip(clip, format, destination, MasteringOptions{}, testing::shippedPack(),
                                  hooks);
            return exportEncodedDelivery(clip, format, MasteringOptions{}, destination,
                                         testing::shippedPack(), hooks);
        });
        ASSERT_TRUE(awaitRunningTool(job));
        EXPECT_EQ(endAllChildProcesses(), 1u);
        expectFailure(job);
        EXPECT_EQ(liveChildProcessCount(), 0u);
        EXPECT_EQ(support.entryCount("EncodedDownloads"), 0u);
        EXPECT_EQ(testing::readBytes(destination), "the user's earlier export");
    }
}

}  // namespace
}  // namespace zantoro
