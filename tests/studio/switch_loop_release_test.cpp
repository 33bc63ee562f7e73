// A loop released or set right after a switch of version, while the switch's reads are still slow: the
// loop's start is heard once, and the audio heard before the switch plays on at the loop until the chosen
// version takes over where the player is. The device renders a block whenever the studio is about to take
// the player's lock (audio_between_steps.h), as a real one renders between the studio's steps; the audio is
// a ramp at one scale per version, so every played sample names its frame and its version.

#include <cmath>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/audio_between_steps.h"
#include "studio/support/played_frames.h"
#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

constexpr uint32_t kReleaseBlock = 100;  // 25 ms at the fixture's rate
const double kBalancedScale = rampScaleOf(DynamicsStyle::moreDynamic);
const double kDenseScale = rampScaleOf(DynamicsStyle::denser);

class SwitchLoopRelease : public PlayingSongFixture {
protected:
    void playFrom(double at) {
        id = Uuid::random();
        PlayingSongFixture::playFrom(id, at);
    }
    std::string checkJumpToLoop(size_t from, double first, double loopStart, const std::vector<double>& scales,
                                size_t silenceBeforeJump = 0) {
        return jumpToLoopBreak(played(), from, first, loopStart, scales, silenceBeforeJump);
    }

    Uuid id;
};

// --- A loop released right after a version click -----------------------------------------------------

// Balanced plays at 30.4 s (its window 30-40 s in memory); Dense is clicked; 0.1 s later a loop at 32-38 s
// is made; Dense's reads land later, in either order. The device renders between the studio's steps at
// the click, at the loop and as the reads land.
struct ReleaseCase {
    std::string name;
    LoopDraw edit;
    bool switches;
    std::vector<std::string> order;
};

void PrintTo(const ReleaseCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopRightAfterAVersionClick : public SwitchLoopRelease, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(LoopRightAfterAVersionClick, LoopStartHeardOnce) {
    const ReleaseCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(playFrom(30));
    for (int i = 0; i < 8; ++i) pumpTick();
    {
        AudioBetweenSteps audio(player, kReleaseBlock);
        if (c.switches) vm->selectMasterVersion(DynamicsStyle::denser);
    }
    if (c.switches) ASSERT_TRUE(vm->store().pendingPreviewSwitch.get());
    for (int i = 0; i < 2; ++i) pumpTick();
    const size_t mark = played().size();
    const double first = std::round(position() * kRate);
    {
        AudioBetweenSteps audio(player, kReleaseBlock);
        makeLoop(c.edit, 32, 38);
    }
    for (const std::string& label : c.order) {
        for (int i = 0; i < 3; ++i) pumpTick();
        ASSERT_TRUE(waits(label)) << "no " << label << " read waits";
        AudioBetweenSteps audio(player, kReleaseBlock);
        runLabel(label);
    }
    for (int i = 0; i < 4; ++i) {
        pumpTick();
        harness.runAllWork();
    }
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    // The lane mutes the output while it drags: that stretch is silent.
    const size_t muted = c.edit == LoopDraw::lane ? played().size() : 0;
    EXPECT_EQ(checkJumpToLoop(mark, first, 32 * kRate, {kBalancedScale, kDenseScale}, muted), "");
    EXPECT_NEAR(heardScale(), c.switches ? kDenseScale : kBalancedScale, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, LoopRightAfterAVersionClick,
    ::testing::Values(ReleaseCase{"ReleasedWindowFirst", LoopDraw::release, true, {"window load", "master restore"}},
                      ReleaseCase{"ReleasedWholeFirst", LoopDraw::release, true, {"master restore", "window load"}},
                      ReleaseCase{"LaneWindowFirst", LoopDraw::lane, true, {"window load", "master restore"}},
                      ReleaseCase{"LaneWholeFirst", LoopDraw::lane, true, {"master restore"}},
                      // The controls: no version click.
                      ReleaseCase{"ReleasedAlone", LoopDraw::release, false, {}},
                      ReleaseCase{"LaneAlone", LoopDraw::lane, false, {}}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return info.param.name; });

// --- A loop ahead, past the loaded end, while a version switch waits ----------------------------------

// Balanced plays from its window at 20-36 s; at 34.5 s Dense is clicked (its reads slow); the loop 37-39 s
// is made at once, ahead of what is loaded. The audio heard is read at the loop's start (that read is
// quick: it lands before the next tick, or after it) and plays the loop for 1.5 s, until Dense's reads
// land and it takes over where the player is.
struct AheadCase {
    std::string name;
    LoopDraw edit;
    bool switches;
    int ticksBeforeTheRead;
};

void PrintTo(const AheadCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopAheadWhileASwitchWaits : public SwitchLoopRelease, public ::testing::WithParamInterface<AheadCase> {};

TEST_P(LoopAheadWhileASwitchWaits, HeardAudioPlaysTheLoopMeanwhile) {
    const AheadCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(playFrom(20));
    while (position() < 34.5 - 1e-6) pumpTick();
    if (c.switches) vm->selectMasterVersion(DynamicsStyle::denser);
    const size_t mark = played().size();
    const double first = std::round(position() * kRate);
    makeLoop(c.edit, 37, 39);
    for (int i = 0; i < c.ticksBeforeTheRead; ++i) pumpTick();
    runLabel(c.switches ? "heard window" : "window load");
    // A second and a half while Dense's reads wait (the control's reads land as they come).
    for (int i = 0; i < 30; ++i) {
        pumpTick();
        if (!c.switches) harness.runAllWork();
    }
    EXPECT_TRUE(player.isPlaying());
    const size_t oneTick = static_cast<size_t>(kRate * 0.05);
    // Not yet round the 2 s loop: every frame from its start once.
    EXPECT_EQ(checkJumpToLoop(mark, first, 37 * kRate, {kBalancedScale},
                              (static_cast<size_t>(c.ticksBeforeTheRead) + 1) * oneTick),
              "");
    if (!c.switches) return;
    ASSERT_TRUE(vm->store().pendingPreviewSwitch.get());

    // Dense's reads land: it takes over where the player is.
    const size_t landing = played().size();
    const double landingFrame = std::round(position() * kRate);
    harness.runAllWork();
    for (int i = 0; i < 4; ++i) {
        pumpTick();
        harness.runAllWork();
    }
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    EXPECT_EQ(checkJumpToLoop(landing, landingFrame, landingFrame, {kBalancedScale, kDenseScale}), "");
    EXPECT_NEAR(heardScale(), kDenseScale, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, LoopAheadWhileASwitchWaits,
    ::testing::Values(AheadCase{"SetOnTheLane", LoopDraw::lane, true, 0},
                      AheadCase{"SetOnTheLaneItsReadATickLater", LoopDraw::lane, true, 1},
                      AheadCase{"Released", LoopDraw::release, true, 0},
                      AheadCase{"ReleasedItsReadATickLater", LoopDraw::release, true, 1},
                      // The controls: no switch waits; the loop's window is read as the player asks.
                      AheadCase{"SetOnTheLaneNoSwitch", LoopDraw::lane, false, 1},
                      AheadCase{"ReleasedNoSwitch", LoopDraw::release, false, 0}),
    [](const ::testing::TestParamInfo<AheadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
