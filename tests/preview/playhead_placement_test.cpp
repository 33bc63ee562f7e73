// Where the player puts its playhead when it is placed under a loop, and where a new window or slot goes on
// when it continues from the playhead. The audio is a ramp (1 s = 1000 frames), so a played sample names its
// frame.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "preview/pcm_playback_state.h"
#include "preview/support/playback_fixtures.h"
#include "preview/support/preview_test_signals.h"

namespace zantoro {
namespace {

using test::rampBuffer;
using test::rampFrame;
using test::renderFrames;

constexpr double kRate = 1000.0;

// The 40 s song's window [windowStart, windowStart + 10 s) is loaded through the original slot, paused at
// `at`.
void loadWindow(PCMPlaybackState& state, double windowStart, double at, bool play = false) {
    state.prepareSlot(PreviewPlaybackSlot::original,
                      rampBuffer(kRate, 2, static_cast<int64_t>(windowStart * kRate), 10000), windowStart, 40.0,
                      40.0, PlaybackProcessingMode::bypass(), 1.0f);
    ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::original, std::nullopt, play, at));
}

// --- A loop placed while the window in memory is elsewhere --------------------------------------------

struct SeekCase {
    std::string name;
    PreviewLoopRange loop;
    double seekTo;
    int64_t frame;
};

void PrintTo(const SeekCase& c, std::ostream* out) {
    *out << c.name;
}

class PlayheadIntoALoop : public ::testing::TestWithParam<SeekCase> {};

TEST_P(PlayheadIntoALoop, GoesIntoTheLoopFirst) {
    const SeekCase& c = GetParam();
    PCMPlaybackState seeking;
    loadWindow(seeking, 30, 35);
    seeking.setLoopRange(c.loop);
    seeking.seek(c.seekTo);
    EXPECT_EQ(seeking.currentFrame(), c.frame) << "seek";

    // The loop and the place in one step.
    PCMPlaybackState setting;
    loadWindow(setting, 30, 35);
    EXPECT_DOUBLE_EQ(setting.setLoopRange(c.loop, c.seekTo), static_cast<double>(c.frame) / kRate);
    EXPECT_EQ(setting.currentFrame(), c.frame) << "loop set with its place";
}

INSTANTIATE_TEST_SUITE_P(
    Loops, PlayheadIntoALoop,
    ::testing::Values(
        // The loop's start outside the loaded window (30-40 s): the playhead goes there, not to the end.
        SeekCase{"StartBeforeTheWindow", {12, 16}, 12, 12000},
        SeekCase{"TimeBeforeALoopBeforeTheWindow", {12, 16}, 5, 12000},
        // The controls: inside the window; past the loop's end (its last frame, as before).
        SeekCase{"StartInsideTheWindow", {32, 36}, 32, 32000},
        SeekCase{"TimeAfterTheLoop", {32, 36}, 38, 35999}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

// --- A slot made live from the playhead ---------------------------------------------------------------

// The original plays from `at` in a window at 0-10 s; the master's window is prepared; the audio thread
// renders `rendered` frames after the switch read the playhead; the master goes on from the playhead
// (none) or from the time read before the render.
struct CutCase {
    std::string name;
    std::optional<PreviewLoopRange> loop;
    double at;
    int rendered;
    bool fromPlayhead;
    int64_t firstFrame;  // the first frame the master plays
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class SlotMadeLive : public ::testing::TestWithParam<CutCase> {};

TEST_P(SlotMadeLive, GoesOnWhereTheRenderIs) {
    const CutCase& c = GetParam();
    PCMPlaybackState state;
    state.prepareSlot(PreviewPlaybackSlot::original, rampBuffer(kRate, 2, 0, 10000), 0, 40.0, 40.0,
                      PlaybackProcessingMode::bypass(), 1.0f);
    ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::original, c.loop, true, c.at));
    const double read = state.playbackSnapshot().position;
    // The master's samples name their frame plus 100000.
    state.prepareSlot(PreviewPlaybackSlot::mastered, rampBuffer(kRate, 2, 100000, 10000), 0, 40.0, 40.0,
                      PlaybackProcessingMode::bypass(), 1.0f);
    if (c.rendered > 0) renderFrames(state, static_cast<size_t>(c.rendered), static_cast<size_t>(c.rendered));
    ASSERT_TRUE(state.activatePreparedSlot(PreviewPlaybackSlot::mastered, c.loop, true,
                                           c.fromPlayhead ? std::nullopt : std::optional<double>(read)));
    const auto out = renderFrames(state, 4, 4);
    EXPECT_EQ(rampFrame(out[0][0]) - 100000, c.firstFrame);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SlotMadeLive,
    ::testing::Values(CutCase{"FromThePlayheadAfterABlock", std::nullopt, 2.0, 64, true, 2064},
                      // A block that ended on the loop's end: the master starts at the loop's start, as the
                      // render would have.
                      CutCase{"FromThePlayheadAtTheLoopEnd", PreviewLoopRange{1.0, 2.0}, 1.936, 64, true, 1000},
                      // The controls: nothing rendered in between; a time given goes where it says.
                      CutCase{"FromThePlayheadNothingRendered", std::nullopt, 2.0, 0, true, 2000},
                      CutCase{"AtATimeGiven", std::nullopt, 2.0, 64, false, 2000}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro
