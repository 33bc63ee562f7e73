#include "engine/mastering_service.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/support/engine_fixtures.h"
#include "model/estimated_master_metrics.h"
#include "platform/thread_priority.h"

namespace zantoro {
namespace {

Float32AudioClipPtr sineClip(double amplitude, double seconds = 1) {
    const double rate = 48000;
    std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(rate * seconds)));
    for (auto& channel : channels) {
        for (size_t i = 0; i < channel.size(); ++i) {
            channel[i] = static_cast<float>(amplitude * std::sin(2 * 3.14159265358979 * 1000 * i / rate));
        }
    }
    return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(rate, channels), "wav");
}

TEST(MasteringService, ByteCountText) {
    EXPECT_EQ(byteCountText(0), "Zero KB");
    EXPECT_EQ(byteCountText(1), "1 byte");
    EXPECT_EQ(byteCountText(999), "999 bytes");
    EXPECT_EQ(byteCountText(1000), "1 KB");
    EXPECT_EQ(byteCountText(12499), "12 KB");
    EXPECT_EQ(byteCountText(4200000), "4.2 MB");
    EXPECT_EQ(byteCountText(44 + 48000ull * 8 * 180), "69.1 MB");
    EXPECT_EQ(byteCountText(1250000000), "1.25 GB");
}

TEST(MasteringService, SeedIsStableAndNonNegative) {
    const Uuid id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(masterMetricsSeed(id), masterMetricsSeed(id));
    for (int i = 0; i < 200; ++i) EXPECT_GE(masterMetricsSeed(Uuid::random()), 0);
    EXPECT_NE(masterMetricsSeed(id), masterMetricsSeed(*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E50")));
}

TEST(MasteringService, MetricsFromTheClips) {
    const Float32AudioClipPtr source = sineClip(0.25);
    const Float32AudioClipPtr master = testing::clipOf(testing::TestSignal::music, 48000, 1);
    MasteringOptions options;
    options.stereoWidth = 10;
    const MasterMetrics metrics = renderedMasterMetrics(*source, *master, options);
    EXPECT_EQ(metrics.originalLufs, source->integratedLufs());
    EXPECT_EQ(metrics.masteredLufs, master->integratedLufs());
    // The sample peak, not a true-peak measurement.
    EXPECT_EQ(metrics.truePeak, master->samplePeakDbFS());
    EXPECT_NEAR(metrics.dynamicRange, master->samplePeakDbFS() - master->integratedLufs(), 1e-12);
    const MasterMetrics estimate = estimatedMasterMetrics(options, masterMetricsSeed(master->id()));
    EXPECT_EQ(metrics.stereoImage, estimate.stereoImage);
    EXPECT_EQ(metrics.clarityScore, estimate.clarityScore);

    // Peak less than 1 dB above the loudness: the range is exactly 1 (a stereo sine reads about 0.25 dB;
    // silence reads -120 for both).
    EXPECT_EQ(renderedMasterMetrics(*source, *sineClip(0.5), options).dynamicRange, 1);
    EXPECT_EQ(renderedMasterMetrics(*source, *sineClip(0.0), options).dynamicRange, 1);
}

// The niceness of every tool run of a render that fails at its first tool run (a stand-in ffmpeg that
// writes what `nice` says and exits 1).
std::vector<int> toolNiceness(bool background) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder bin;
    const auto report = bin.path() / "niceness.txt";
    for (const char* name : {"ffmpeg", "ffprobe"}) {
        const auto tool = bin.path() / name;
        std::ofstream(tool) << "#!/bin/sh\nnice >> '" << report.string() << "'\nexit 1\n";
        ::chmod(tool.c_str(), 0755);
    }
    RenderHooks hooks;
    hooks.locateFFmpeg = [&] { return bin.path() / "ffmpeg"; };
    LocalMasteringService service(hooks);
    auto render = background ? service.masterInBackground(sineClip(0.25), {}, testing::shippedPack(), {})
                             : service.master(sineClip(0.25), {}, testing::shippedPack(), {});
    EXPECT_ANY_THROW(render.get());
    std::vector<int> values;
    std::istringstream lines(testing::readBytes(report));
    for (int value = 0; lines >> value;) values.push_back(value);
    return values;
}

// The render the user waits for runs its tools at the studio's own priority: other programs at normal
// priority get no more of the processor than it does. Only renders nobody waits for yield to them.
TEST(MasteringService, BackgroundRendersRunTheirToolsNicerThanForegroundOnes) {
    const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    const std::vector<int> foreground = toolNiceness(false);
    const std::vector<int> background = toolNiceness(true);
    ASSERT_FALSE(foreground.empty());
    ASSERT_FALSE(background.empty());
    for (int value : foreground) EXPECT_EQ(value, own);
    for (int value : background) EXPECT_EQ(value, std::min(19, own + kBackgroundRenderNiceness));
    // The caller's own thread is left as it was.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), own);
}

// A render the user waits for, asked for by a lowered thread (a utility job handing work on), still runs its
// tools at the studio's priority: the render's thread must not inherit the caller's nice value.
TEST(MasteringService, ForegroundRendersAskedForByALoweredThreadRunAtTheStudiosPriority) {
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    std::vector<int> foreground;
    std::thread([&] {
        lowerCallingThreadPriority(10);
        foreground = toolNiceness(false);
    }).join();
    ASSERT_FALSE(foreground.empty());
    for (int value : foreground) EXPECT_EQ(value, base);
}

}  // namespace
}  // namespace zantoro
