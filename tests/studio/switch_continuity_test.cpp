// A switch goes on without a gap and without a repeat: what sounds after a switch between original and
// master, or between versions, is the next frame of the audio chosen, and so is every frame after it
// through the windows read later. The audio is a ramp at one scale per source and version, so every sample
// the null device played names both its frame and which audio it is; the ticks, the reads and their order
// are driven by hand.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/played_frames.h"
#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

class SwitchContinuity : public PlayingSongFixture {
protected:
    // One long song with its four versions on disk, `preview` on screen; the opening windows of both
    // sources and the switch windows at 0 are in.
    void start(PreviewSource preview) {
        id = Uuid::random();
        openSong(id, preview);
    }
    void play() {
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        player.playbackState().setTransientMute(false);
        player.play();
    }
    std::vector<float> played() { return devices.back()->captured()[0]; }
    // What the pool holds, for a failure message.
    std::string waitingReads() {
        harness.runUntilIdle();
        std::string labels;
        for (const auto& job : harness.pool().pending()) labels += job.label + "; ";
        return labels;
    }

    Uuid id;
};

// --- A switch onto resident audio near its end -------------------------------------------------------

// Balanced plays; of the original only its opening window (0-16 s) is in memory, and the user A/Bs to it
// `ahead` before its end. With too little of it ahead the window is not taken: the master plays on until
// the original's audio there is read, then the original takes over where the player is. A read takes a
// while on a busy machine: nothing lands for a second after the A/B except what the master needs to play
// on.
struct ResidentNearEndCase {
    std::string name;
    double at;  // where the user A/Bs (none: the control, no A/B)
    bool ab;
    std::optional<DynamicsStyle> heardRightAfter;  // none: the original
};

void PrintTo(const ResidentNearEndCase& c, std::ostream* out) {
    *out << c.name;
}

class ABOntoResidentWindowNearItsEnd : public SwitchContinuity,
                                       public ::testing::WithParamInterface<ResidentNearEndCase> {};

TEST_P(ABOntoResidentWindowNearItsEnd, PlaysOnWithoutSilence) {
    const ResidentNearEndCase& c = GetParam();
    start(PreviewSource::mastered);
    const Float32AudioClipPtr opening = vm->playbackFeed().residentClip(id, PreviewSource::original);
    ASSERT_NE(opening, nullptr);
    ASSERT_FALSE(opening->isComplete());
    ASSERT_NEAR(opening->availableStartTime() + opening->availableDuration(), 16, 1 / kRate);
    play();
    // The master's own reads land as they come; the original's whole file is never read.
    while (position() < c.at - 1e-6) {
        pumpTick();
        runLabel("window load");
        runLabel("streaming window");
    }
    ASSERT_NEAR(position(), c.at, 1 / kRate);
    ASSERT_FALSE(vm->playbackFeed().residentClip(id, PreviewSource::original)->isComplete());
    const size_t from = played().size();
    const double first = std::round(position() * kRate);

    if (c.ab) vm->playbackFeed().setPreviewSource(PreviewSource::original);
    // A second: only the reads that keep the heard audio going land.
    for (int i = 0; i < 20; ++i) {
        pumpTick();
        runLabel("heard window");
        if (!c.ab) runLabel("window load");
    }
    EXPECT_TRUE(player.isPlaying());
    const std::vector<float> second = played();
    EXPECT_EQ(std::count(second.begin() + static_cast<std::ptrdiff_t>(from), second.end(), 0.0f), 0)
        << "silent frames in the second after the A/B";
    EXPECT_EQ(firstBreak(second, from, first, {rampScaleOf(c.heardRightAfter)}), "")
        << "in the second after the A/B at " << c.at << " s; waiting: " << waitingReads();

    // Everything lands: the original plays on from where the player is, frame after frame.
    const size_t landing = played().size();
    const double landingFrame = std::round(position() * kRate);
    harness.runAllWork();
    for (int i = 0; i < 10; ++i) {
        pumpTick();
        harness.runAllWork();
    }
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    const std::vector<double> scales =
        c.ab ? std::vector<double>{rampScaleOf(c.heardRightAfter), rampScaleOf(std::nullopt)}
             : std::vector<double>{rampScaleOf(DynamicsStyle::moreDynamic)};
    EXPECT_EQ(firstBreak(played(), landing, landingFrame, scales), "");
    EXPECT_NEAR(heardScale(), rampScaleOf(c.ab ? std::nullopt : std::optional(DynamicsStyle::moreDynamic)),
                1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    SwitchContinuity, ABOntoResidentWindowNearItsEnd,
    ::testing::Values(ResidentNearEndCase{"AtItsLastTick", 15.95, true, DynamicsStyle::moreDynamic},
                      ResidentNearEndCase{"TwoSecondsBeforeItsEnd", 14.0, true, std::nullopt},
                      ResidentNearEndCase{"NoABAtItsLastTick", 15.95, false, DynamicsStyle::moreDynamic}),
    [](const ::testing::TestParamInfo<ResidentNearEndCase>& info) { return info.param.name; });

// --- Every frame once, through a switch and the windows after it --------------------------------------

// Played from 30 s with the switch windows read there ([30, 36 s)); the switch (if any) is made at `at` and
// sounds at once from its window. The player asks for the next window of what it plays at once (the switch
// window holds 4 s ahead); that read lands `landsAfter` later, where the player is by then, and playing
// goes on through the windows after it. Every frame from 30 s on plays once, in order.
struct FrameCase {
    std::string name;
    PreviewSource from;
    std::function<void(MasteringStudioViewModel&)> change;  // none: the control, no switch
    std::optional<DynamicsStyle> heard;
    std::optional<DynamicsStyle> chosen;
    double at;  // where the switch is made
    double landsAfter;
};

void PrintTo(const FrameCase& c, std::ostream* out) {
    *out << c.name;
}

class FramesThroughASwitch : public SwitchContinuity, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FramesThroughASwitch, EachPlaysOnce) {
    const FrameCase& c = GetParam();
    start(c.from);
    vm->playbackFeed().seekPlayback(30);
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("window load"));
    runLabel("switch window");
    play();
    const size_t from = played().size();
    const double first = std::round(position() * kRate);
    while (position() < c.at - 1e-6) pumpTick();  // the reads the ticks start wait
    if (c.change) c.change(*vm);
    const double switched = position();
    while (position() < switched + c.landsAfter - 1e-6) pumpTick();
    harness.runAllWork();
    for (int i = 0; i < 80; ++i) {  // 4 s, every read landing at its tick
        pumpTick();
        harness.runAllWork();
    }
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    EXPECT_EQ(firstBreak(played(), from, first, {rampScaleOf(c.heard), rampScaleOf(c.chosen)}), "")
        << "waiting: " << waitingReads();
    EXPECT_NEAR(heardScale(), rampScaleOf(c.chosen), 1e-3);
}

std::vector<FrameCase> frameCases() {
    const auto toMaster = [](MasteringStudioViewModel& vm) {
        vm.playbackFeed().setPreviewSource(PreviewSource::mastered);
    };
    const auto toOriginal = [](MasteringStudioViewModel& vm) {
        vm.playbackFeed().setPreviewSource(PreviewSource::original);
    };
    const auto toDense = [](MasteringStudioViewModel& vm) { vm.selectMasterVersion(DynamicsStyle::denser); };
    const auto balanced = std::optional(DynamicsStyle::moreDynamic);
    const auto dense = std::optional(DynamicsStyle::denser);
    // 32.05 s and 32.3 s are frames whose time, multiplied back by the rate, falls a hair short of them (as
    // about one frame in thirteen does at 44.1 kHz).
    return {
        {"OriginalToMasterItsNextWindowAt32_05", PreviewSource::original, toMaster, std::nullopt, balanced,
         32, 0.05},
        {"OriginalToMasterAt32_05", PreviewSource::original, toMaster, std::nullopt, balanced, 32.05, 0.3},
        {"BalancedToDenseItsNextWindowAt32_3", PreviewSource::mastered, toDense, balanced, dense, 32, 0.3},
        {"MasterToOriginalItsNextWindowAt32_3", PreviewSource::mastered, toOriginal, balanced, std::nullopt,
         32, 0.3},
        {"NoSwitch", PreviewSource::original, nullptr, std::nullopt, std::nullopt, 32, 0.3},
    };
}

INSTANTIATE_TEST_SUITE_P(SwitchContinuity, FramesThroughASwitch, ::testing::ValuesIn(frameCases()),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
