/*
 * Runs whole renders of short generated clips through the mastering service and checks what
 * callers get back: metrics, progress reports, errors and leftover folders. Each test first
 * creates its own support root, which stays in scope while the service works. The asynchronous
 * entry hands results and exceptions over through a future, so the tests read reports and
 * diagnostics only after get() has returned or thrown.
 */
#include "engine/mastering_service.h"

#include <gtest/gtest.h>

#include <mutex>

#include "engine/support/engine_fixtures.h"
#include "platform/error.h"

namespace zantoro {
namespace {

using testing::TestSignal;

// Collects progress reports that may arrive from the render's thread. One lock covers both pushes,
// so the same index in values and texts belongs to the same report. The callback captures this, so
// the object must outlive the render; the tests read the vectors without the lock once the future
// has finished.
struct Reports {
    std::mutex lock;
    std::vector<std::pair<int, double>> values;
    std::vector<std::string> texts;
    MasteringProgressCallback callback() {
        return [this](int stage, const std::string& text, double fraction) {
            std::lock_guard guard(lock);
            values.emplace_back(stage, fraction);
            texts.push_back(text);
        };
    }
};

TEST(LocalMasteringService, MastersOnItsOwnThreadAndReportsTheResult) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, 48000, 2);
    Reports reports;
    LocalMasteringService service;
    std::future<MasterRenderResult> future =
        service.master(source, MasteringOptions{}, testing::shippedPack(), reports.callback());
    const MasterRenderResult result = future.get();

    EXPECT_EQ(result.engineLabel, "Local Mastering Engine");
    ASSERT_TRUE(result.masteredClip);
    EXPECT_EQ(result.masteredFileSize, byteCountText(result.masteredClip->canonicalFloat32WavData()->size()));
    // That is 768,044 bytes in units of 1000; units of 1024 would read 750.
    EXPECT_EQ(result.masteredFileSize, "768 KB");  // 44 + 96000 frames x 8 bytes
    EXPECT_EQ(result.metrics.originalLufs, source->integratedLufs());
    EXPECT_EQ(result.metrics.masteredLufs, result.masteredClip->integratedLufs());
    // This metric is the clip's sample peak, a different figure from the achieved true peak
    // checked below.
    EXPECT_EQ(result.metrics.truePeak, result.masteredClip->samplePeakDbFS());
    // The engine's own reading of the master, on target and within the ceiling.
    EXPECT_NEAR(result.achievedLufs, MasteringOptions{}.loudness, 0.2);
    EXPECT_LE(result.achievedTruePeakDbtp, -1.0);
    EXPECT_FALSE(result.targetOutOfReach);

    // Must be fatal: with fewer than two reports, size() - 2 below would wrap around and index out
    // of bounds.
    ASSERT_GE(reports.values.size(), 4u);
    EXPECT_EQ(reports.values.front(), std::make_pair(1, 0.04));
    EXPECT_EQ(reports.texts.front(), "Queued for local mastering");
    EXPECT_EQ(reports.values[reports.values.size() - 2], std::make_pair(4, 0.98));
    EXPECT_EQ(reports.texts[reports.texts.size() - 2], "Measuring mastered result");
    EXPECT_EQ(reports.values.back(), std::make_pair(5, 1.0));
    EXPECT_EQ(reports.texts.back(), "Float32 master ready");
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

// -5 LUFS under a -2 dBTP ceiling is more than the limiter can make of generated music: the master is as
// loud as the ceiling allows, never over it, and the result says that the target was out of reach.
TEST(LocalMasteringService, UnreachableTargetIsReportedWithWhatWasAchieved) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, 48000, 3);
    MasteringOptions options;
    options.loudness = -5.0;
    options.truePeakDbTP = -2.0;
    const MasterRenderResult result =
        LocalMasteringService().masterSynchronously(source, options, testing::shippedPack(), {});
    const testing::MeterReading oracle = testing::libebur128Reading(result.masteredClip->pcmBuffer());
    std::printf("[figures] unreachable: achieved I %.3f TP %.3f (libebur128 I %.2f TP %.2f), flag %d\n",
                result.achievedLufs, result.achievedTruePeakDbtp, oracle.integratedLufs, oracle.truePeakDbtp,
                result.targetOutOfReach ? 1 : 0);
    EXPECT_TRUE(result.targetOutOfReach);
    // The margin of 0.2 is the on-target tolerance of the first test, so a near miss such as -5.1
    // would not pass as out of reach.
    EXPECT_LT(result.achievedLufs, -5.2);
    EXPECT_NEAR(oracle.integratedLufs, result.achievedLufs, 0.05);
    EXPECT_LE(result.achievedTruePeakDbtp, -2.0);
    EXPECT_LE(oracle.truePeakDbtp, -2.0);
}

TEST(LocalMasteringService, ConcurrentRendersUseSeparateWorkFolders) {
    testing::ScopedAppSupportRoot support;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, 44100, 1);
    // One diagnostics object per service, so that two renders running at once do not write to the
    // same one.
    RenderDiagnostics first, second;
    LocalMasteringService a(RenderHooks{{}, &first});
    LocalMasteringService b(RenderHooks{{}, &second});
    // Both renders are started before either is waited for, so that they can overlap.
    auto fa = a.master(source, MasteringOptions{}, testing::shippedPack(), {});
    auto fb = b.master(source, MasteringOptions{}, testing::shippedPack(), {});
    EXPECT_NO_THROW(fa.get());
    EXPECT_NO_THROW(fb.get());
    EXPECT_NE(first.workDirectory, second.workDirectory);
    EXPECT_EQ(first.workDirectory.parent_path(), second.workDirectory.parent_path());
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

TEST(LocalMasteringService, RenderErrorsReachTheCallerWithoutLaterReports) {
    testing::ScopedAppSupportRoot support;
    Reports reports;
    LocalMasteringService service;
    auto future = service.master(testing::clipOf(TestSignal::silent, 48000, 1), MasteringOptions{},
                                 testing::shippedPack(), reports.callback());
    try {
        future.get();
        // Reached only if get() returned normally; it records a failure without throwing, so the
        // handler below is not entered.
        ADD_FAILURE() << "a silent source must not master";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, kSilentSourceErrorCode);
    }
    // That text belongs to the step after a successful render; reports made before the failure are
    // allowed.
    for (const std::string& text : reports.texts) EXPECT_NE(text, "Measuring mastered result");
    // The work folder has to be gone after a failed render too, not only after a finished one.
    EXPECT_EQ(support.entryCount("EngineRenders"), 0u);
}

}  // namespace
}  // namespace zantoro
