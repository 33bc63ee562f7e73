/*
 * Quits the studio while a mastering render has ffmpeg running, and checks that closing the window
 * ends the child processes and empties the render folder. One test starts the render on the
 * service and holds its future; the other imports a WAV file, lets the studio reach mastering by
 * itself, and then looks for the song from a second studio. Both first wait for a live child
 * process and a work folder, since a quit before that would prove nothing. The app support root is
 * global: it is set before a studio is built and reset after the last one is destroyed.
 */
#include <QApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/studio_application.h"
#include "app/studio_main_window.h"
#include "app/support/app_test_support.h"
#include "audio/child_process.h"
#include "audio/float32_audio_clip.h"
#include "localization/app_support_directory.h"
#include "model/finishing_pack_loading.h"
#include "platform/null_audio_output_device.h"
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::isEmptyFolder;
using testing::kBackgroundWorkLimit;
using testing::LocalizedEnvironment;
using testing::processEventsUntil;
using testing::studioOptionsFor;
using testing::testApplication;

// Thirty seconds of stereo noise: enough that the engine is still running ffmpeg when the studio quits.
Float32AudioClipPtr noiseClip() {
    const double rate = 44100;
    const auto frames = static_cast<uint32_t>(rate * 30);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    // The fixed seed repeats the same noise on every run. With a deviation of 0.1, the clamp at
    // 0.9 lies nine deviations out and hardly ever changes a sample.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (auto& channel : channels)
        for (auto& sample : channel) sample = std::clamp(noise(random), -0.9f, 0.9f);
    return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(rate, channels), "wav");
}

TEST(QuitDuringRender, LeavesNoChildProcessAndNoWorkFolder) {
    testApplication();
    LocalizedEnvironment environment;
    setAppSupportRootForTesting(environment.folder.path() / "data");
    const fs::path renders = environment.folder.path() / "data" / "Zantoro" / "EngineRenders";

    StudioApplication::Options options = studioOptionsFor(environment);
    auto studio = std::make_unique<StudioApplication>(options);
    studio->show();

    // A real render through the studio's own mastering service.
    std::atomic<int> stage{0};
    // The progress callback writes stage by reference, so stage must outlive the render; it is
    // atomic because the callback may run on another thread.
    std::future<MasterRenderResult> render = studio->viewModel()->service().master(
        noiseClip(), MasteringOptions::defaultOptions(),
        loadFinishingPack(DynamicsStyle::moreDynamic, testing::testBundle()),
        [&](int number, const std::string&, double) { stage = number; });
    // Running: ffmpeg works on files in the render's own folder. A render that ended first ends the wait.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return (liveChildProcessCount() > 0 && !isEmptyFolder(renders)) ||
                   render.wait_for(0s) == std::future_status::ready;
        },
        kBackgroundWorkLimit))
        << "the render is still not running ffmpeg";
    // The wait also ends when the render has finished, so this tells the two outcomes apart.
    ASSERT_NE(render.wait_for(0s), std::future_status::ready) << "the render ended before ffmpeg ran";

    studio->window().close();
    ASSERT_TRUE(studio->hasShutDown());
    // No events are processed after close(), so the cleanup must be complete by the time it
    // returns.
    EXPECT_EQ(liveChildProcessCount(), 0u);
    EXPECT_TRUE(isEmptyFolder(renders));

    // The render was cut short: it reports a failure, never a master.
    ASSERT_EQ(render.wait_for(30s), std::future_status::ready);
    EXPECT_ANY_THROW(render.get());
    // Checked again once the future has settled, because a render still unwinding could have
    // written files or started a tool after the first check.
    EXPECT_TRUE(isEmptyFolder(renders));
    EXPECT_EQ(liveChildProcessCount(), 0u);

    studio.reset();
    setAppSupportRootForTesting(std::nullopt);
}

// The whole road: a song imported into the studio is being mastered when the user quits.
TEST(QuitDuringRender, OfAnImportedSongLeavesNoChildProcessAndNoWorkFolderAndKeepsTheSong) {
    testApplication();
    LocalizedEnvironment environment;
    setAppSupportRootForTesting(environment.folder.path() / "data");
    const fs::path renders = environment.folder.path() / "data" / "Zantoro" / "EngineRenders";
    const fs::path song = environment.folder.path() / "Song.wav";
    {
        // The block frees the clip and its WAV bytes before the studio starts; the samples alone
        // take 44100 * 30 * 2 * 4 = 10,584,000 bytes. The temporary stream closes at the end of
        // its statement, so the file is complete before the import.
        Float32AudioClipPtr clip = noiseClip();
        WavImage bytes = Float32AudioClip::float32WavData(clip->pcmBuffer());
        std::ofstream(song, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }

    StudioApplication::Options options = studioOptionsFor(environment);
    auto studio = std::make_unique<StudioApplication>(options);
    studio->show();
    MasteringStudioViewModel& vm = *studio->viewModel();

    vm.importAudio(song);
    bool rendering = false;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Stays false when the wait ends on a presented error or a failed track, so the
            // assertion below reports the studio's state at once instead of after the time limit.
            rendering =
                liveChildProcessCount() > 0 && !vm.store().library.get().empty() && !isEmptyFolder(renders);
            if (rendering || vm.store().presentedError.get()) return true;
            // Or its import or master failed.
            for (const MasterTrack& track : vm.store().library.get())
                if (track.stage == RenderStage::failed) return true;
            return false;
        },
        kBackgroundWorkLimit));
    ASSERT_TRUE(rendering) << "the imported song was never mastered: " << vm.store().library.get().size()
                           << " tracks, banner "
                           << (vm.store().banner.get() ? vm.store().banner.get()->text : "") << ", error "
                           << (vm.store().presentedError.get() ? vm.store().presentedError.get()->message
                                                               : "")
                           << ", imports " << vm.imports().importsInProgress();

    studio->window().close();
    ASSERT_TRUE(studio->hasShutDown());
    EXPECT_EQ(liveChildProcessCount(), 0u);
    EXPECT_TRUE(isEmptyFolder(renders));
    studio.reset();
    EXPECT_EQ(liveChildProcessCount(), 0u);
    EXPECT_TRUE(isEmptyFolder(renders));

    // The song itself was saved before quitting: a new studio finds it.
    auto next = std::make_unique<StudioApplication>(options);
    // Read without processing events, so the library has to be restored while the studio is
    // constructed.
    EXPECT_EQ(next->viewModel()->store().library.get().size(), 1u);
    next.reset();
    setAppSupportRootForTesting(std::nullopt);
}

}  // namespace
}  // namespace zantoro
