// A loop drawn while the song plays from its 16 s windows, reaching past the window in memory: the loop's
// audio is made live a few blocks after the playhead went to the loop's start (the loop's own window read
// ahead and taken over, the window read at a start that is not loaded, a version's reads after a click). The
// loop's start is heard once and every frame after it once. As on a desktop, the output reports a latency
// (the picture trails the render by it), the device renders between the studio's steps
// (audio_between_steps.h), and the loop starts at a pixel's time, between two frames.

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/audio_between_steps.h"
#include "studio/support/played_frames.h"
#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

constexpr uint32_t kDrawBlock = 100;             // 25 ms at the fixture's rate
constexpr double kPixelPastAFrame = 0.3 / 4000;  // 0.3 of a frame at that rate: a start a pixel gives
const double kBalancedRamp = rampScaleOf(DynamicsStyle::moreDynamic);
const double kDenseRamp = rampScaleOf(DynamicsStyle::denser);

struct PastWindowCase {
    std::string name;
    double loopStart;
    double loopEnd;
    LoopDraw draw;
    // Dense is clicked this many ticks before the loop is made (none: no click).
    std::optional<int> clickTicksBefore;
    // The reads that land, a tick apart, the first a tick after the loop is made.
    std::vector<std::string> reads;
};

void PrintTo(const PastWindowCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopPastTheWindow : public PlayingSongFixture, public ::testing::WithParamInterface<PastWindowCase> {
protected:
    LoopPastTheWindow() { outputLatency = 0.1; }
};

TEST_P(LoopPastTheWindow, LoopStartHeardOnce) {
    const PastWindowCase& c = GetParam();
    // Balanced plays from its window at 0-16 s, 2 s in.
    ASSERT_NO_FATAL_FAILURE(playFrom(Uuid::random(), 0));
    for (int i = 0; i < 40; ++i) pumpTick();
    if (c.clickTicksBefore) {
        {
            AudioBetweenSteps audio(player, kDrawBlock);
            vm->selectMasterVersion(DynamicsStyle::denser);
        }
        for (int i = 0; i < *c.clickTicksBefore; ++i) pumpTick();
    }
    const size_t mark = played().size();
    const double first = std::round(position() * kRate);
    {
        AudioBetweenSteps audio(player, kDrawBlock);
        makeLoop(c.draw, c.loopStart, c.loopEnd);
    }
    for (const std::string& label : c.reads) {
        pumpTick();
        ASSERT_TRUE(waits(label)) << "no " << label << " read waits";
        AudioBetweenSteps audio(player, kDrawBlock);
        runLabel(label);
    }
    for (int i = 0; i < 8; ++i) {
        pumpTick();
        harness.runAllWork();
    }
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    // Silence before the loop: the lane's mute while it drags, or the wait for the audio at a start that
    // is not in memory.
    const size_t silence = played().size();
    EXPECT_EQ(jumpToLoopBreak(played(), mark, first, std::floor(c.loopStart * kRate),
                              {kBalancedRamp, kDenseRamp}, silence),
              "");
    EXPECT_NEAR(heardScale(), c.clickTicksBefore ? kDenseRamp : kBalancedRamp, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopPastTheWindow,
    ::testing::Values(
        // Longer than a window, from the loaded window's last 6 s: its window is read ahead and taken over.
        PastWindowCase{"LongerThanAWindow",
                       10 + kPixelPastAFrame,
                       30 + kPixelPastAFrame,
                       LoopDraw::release,
                       std::nullopt,
                       {"streaming window"}},
        // Its start past the loaded window: the window there is read, then the one after it.
        PastWindowCase{"StartPastTheWindow",
                       20 + kPixelPastAFrame,
                       26 + kPixelPastAFrame,
                       LoopDraw::release,
                       std::nullopt,
                       {"window load"}},
        // A version click, then the loop while the version's reads are under way.
        PastWindowCase{"ReleasedAfterAClick",
                       14 + kPixelPastAFrame,
                       19 + kPixelPastAFrame,
                       LoopDraw::release,
                       2,
                       {"window load", "master restore"}},
        PastWindowCase{"LaneAfterAClick",
                       14 + kPixelPastAFrame,
                       19 + kPixelPastAFrame,
                       LoopDraw::lane,
                       6,
                       {"window load", "master restore"}},
        PastWindowCase{"ReleasedAfterAClickWholeFirst",
                       14 + kPixelPastAFrame,
                       19 + kPixelPastAFrame,
                       LoopDraw::release,
                       6,
                       {"master restore", "window load"}},
        // The controls: a start on a whole frame; a loop inside the loaded window.
        PastWindowCase{"LongerThanAWindowFromAWholeFrame",
                       10,
                       30,
                       LoopDraw::release,
                       std::nullopt,
                       {"streaming window"}},
        PastWindowCase{"InsideTheWindow",
                       5 + kPixelPastAFrame,
                       14 + kPixelPastAFrame,
                       LoopDraw::release,
                       std::nullopt,
                       {}}),
    [](const ::testing::TestParamInfo<PastWindowCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
