// Where a loop drawn on the loop lane puts the playhead, and what plays first. The lane mutes the output
// while the pointer drags and sets the loop to play at every move (the playhead kept where it is when it is
// inside); the loop heard after the release starts at its start, whichever way it was dragged, paused or
// playing, inside the loaded window or outside it. The audio is a ramp, so a played sample names its
// frame.

#include <cmath>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

constexpr double kBalanced = 0.5;  // rampScaleOf(DynamicsStyle::moreDynamic)

class LoopPlacement : public PlayingSongFixture {
protected:
    // Balanced on screen, its 16 s window at `at` read and in the player, paused there.
    void pausedAt(double at) {
        id = Uuid::random();
        openSong(id);
        vm->playbackFeed().seekPlayback(at);
        runLabel("window load");
        ASSERT_NEAR(position(), at, 1 / kRate);
        ASSERT_FALSE(player.isPlaying());
    }
    // The loop lane's create drag from `origin` to `to`: muted while it runs, the loop set to play at each
    // pointer move, unmuted at the release.
    void laneDrag(double origin, double to) {
        PlaybackFeed& feed = vm->playbackFeed();
        player.playbackState().setTransientMute(true);
        const double step = to > origin ? 0.25 : -0.25;
        for (double x = origin; step > 0 ? x < to : x > to; x += step)
            feed.setLoopRange(PreviewLoopRange{origin, x}, true, false);
        feed.setLoopRange(PreviewLoopRange{origin, to}, true, false);
        player.playbackState().setTransientMute(false);
    }
    size_t played() { return devices.back()->captured()[0].size(); }
    size_t waiting(const std::string& label) {
        harness.runUntilIdle();
        size_t n = 0;
        for (const auto& job : harness.pool().pending()) n += job.label == label ? 1 : 0;
        return n;
    }
    // The first of the samples played from `from` on that is not the next frame of Balanced after
    // `first`; empty when none.
    std::string firstBreak(size_t from, double first) {
        const std::vector<float> left = devices.back()->captured()[0];
        double expected = first;
        for (size_t i = from; i < left.size(); ++i, ++expected) {
            const double frame = static_cast<double>(left[i]) * 16777216.0 / kBalanced;
            if (std::abs(frame - expected) >= 1e-3) {
                std::ostringstream out;
                out << "sample " << i - from << " plays frame " << frame << " (" << frame / kRate
                    << " s), not frame " << expected << " (" << expected / kRate << " s)";
                return out.str();
            }
        }
        if (left.size() <= from) return "nothing played";
        return {};
    }

    Uuid id;
};

// --- Drawn while paused -------------------------------------------------------------------------------

// Paused at 30 s (the window 30-40 s in memory); a loop dragged out on the lane. The playhead goes to the
// loop's start; Play reads the window there once and plays from the start, no frame before it.
struct PausedCase {
    std::string name;
    double origin;
    double to;
    double loopStart;
    size_t reads;  // window reads Play needs
};

void PrintTo(const PausedCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopDrawnWhilePaused : public LoopPlacement, public ::testing::WithParamInterface<PausedCase> {};

TEST_P(LoopDrawnWhilePaused, PlayheadAtTheLoopStartAndPlayStartsThere) {
    const PausedCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(pausedAt(30));
    laneDrag(c.origin, c.to);
    EXPECT_NEAR(position(), c.loopStart, 1 / kRate) << "the playhead is not at the loop's start";
    EXPECT_NEAR(player.currentTime(), c.loopStart, 1 / kRate) << "the playhead is drawn elsewhere";

    const size_t mark = played();
    if (vm->playbackFeed().prepareSelectedTrackForPlayback() == PlaybackPreparationResult::ready)
        vm->playbackFeed().startPlayer();
    EXPECT_EQ(waiting("window load"), c.reads);
    runLabel("window load");
    ASSERT_TRUE(player.isPlaying());
    for (int i = 0; i < 4; ++i) {
        pumpTick();
        EXPECT_EQ(waiting("window load"), 0u) << "a second read after tick " << i;
        runLabel("window load");
    }
    EXPECT_EQ(firstBreak(mark, std::floor(c.loopStart * kRate)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopDrawnWhilePaused,
    ::testing::Values(PausedCase{"LeftToRight", 12, 16, 12, 1}, PausedCase{"RightToLeft", 16, 12, 12, 1},
                      // The pointer between two frames, as a mouse almost always is.
                      PausedCase{"RightToLeftBetweenFrames", 15.99387, 12, 12, 1},
                      // The control: the loop inside the window in memory; Play reads nothing.
                      PausedCase{"InsideTheLoadedWindow", 32, 36, 32, 0},
                      PausedCase{"InsideTheLoadedWindowRightToLeft", 36, 32, 32, 0}),
    [](const ::testing::TestParamInfo<PausedCase>& info) { return info.param.name; });

// --- Drawn while playing ------------------------------------------------------------------------------

// Balanced plays from 20 s: from its 16 s window (20-36 s), or with its whole file in memory. A loop is
// dragged out on the lane; after the release the first frame heard is the loop's start.
struct PlayingCase {
    std::string name;
    bool wholeSong;
    double origin;
    double to;
    double loopStart;
};

void PrintTo(const PlayingCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopDrawnWhilePlaying : public LoopPlacement, public ::testing::WithParamInterface<PlayingCase> {};

TEST_P(LoopDrawnWhilePlaying, StartsAtItsStart) {
    const PlayingCase& c = GetParam();
    id = Uuid::random();
    openSong(id);
    if (c.wholeSong) {
        vm->playbackFeed().startPrioritizedMasterRestore(id, false);
        runLabel("master restore");
        ASSERT_TRUE(vm->playbackFeed().residentClip(id, PreviewSource::mastered)->isComplete());
    }
    vm->playbackFeed().seekPlayback(20);
    runLabel("window load");
    ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
    vm->playbackFeed().startPlayer();
    for (int i = 0; i < 4; ++i) pumpTick();

    laneDrag(c.origin, c.to);
    const size_t mark = played();
    for (int i = 0; i < 4; ++i) pumpTick();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(firstBreak(mark, std::floor(c.loopStart * kRate)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopDrawnWhilePlaying,
    ::testing::Values(PlayingCase{"WindowRightToLeft", false, 28, 24, 24},
                      PlayingCase{"WindowRightToLeftBetweenFrames", false, 27.99387, 24, 24},
                      PlayingCase{"WholeSongRightToLeft", true, 28, 24, 24},
                      PlayingCase{"WholeSongRightToLeftBetweenFrames", true, 27.99387, 24, 24},
                      // Over the playhead (at 20.2 s), from after it.
                      PlayingCase{"WindowRightToLeftOverThePlayhead", false, 22, 20.1, 20.1},
                      // The controls: dragged left to right.
                      PlayingCase{"WindowLeftToRight", false, 24, 28, 24},
                      PlayingCase{"WholeSongLeftToRight", true, 24, 28, 24}),
    [](const ::testing::TestParamInfo<PlayingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
