// A loop plays as drawn: round and round without a silent frame at its wrap, and a switch of version or
// source inside it goes on round the wrap in the audio chosen. The song plays from its 16 s windows (as after
// a launch) or from a whole file; the audio is a ramp at one scale per source and version, so every played
// sample names its frame and its audio, and the frames played are followed round the loop.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/support/played_frames.h"
#include "studio/support/playing_song_fixture.h"

namespace zantoro::test {
namespace {

constexpr auto kOriginal = PreviewSource::original;
constexpr auto kMaster = PreviewSource::mastered;
constexpr auto kBalancedStyle = DynamicsStyle::moreDynamic;
constexpr auto kDense = DynamicsStyle::denser;

// When the reads the player and the feed start land: at the tick that started them, or after half a second
// (a busy machine).
enum class Reads { atOnce, halfASecondLate };

class LoopWraps : public PlayingSongFixture {
protected:
    void open() {
        id = Uuid::random();
        openSong(id);
    }
    void play() {
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        vm->playbackFeed().startPlayer();
        ASSERT_TRUE(player.isPlaying());
    }
    // Ticks, the reads they start landing as `reads` says.
    void ticks(int n, Reads reads) {
        for (int i = 0; i < n; ++i) {
            pumpTick();
            if (reads == Reads::atOnce || ++ticksSinceReads_ % 10 == 0) harness.runAllWork();
        }
    }
    // The loop drawn and let go: it plays from its start.
    void releaseLoop(double start, double end) {
        vm->playbackFeed().setLoopRange(PreviewLoopRange{start, end}, true, true);
    }
    size_t playedFrames() {
        const auto captured = devices.back()->captured();
        return captured.empty() ? 0 : captured[0].size();
    }
    LoopPlayed playedSince(size_t mark, int64_t first, const std::vector<double>& scales) {
        const auto loop = player.playbackState().loopFrames();
        if (!loop) return LoopPlayed{0, 0, 0, 1, "no loop"};
        return followLoop(devices.back()->captured().at(0), mark, first, loop->start, loop->end, scales,
                          kRate);
    }

    Uuid id;

private:
    int ticksSinceReads_ = 0;
};

// --- Item: a loop opened from windows wraps without a dropout ------------------------------------------

// Played from the song's start for half a second, then a loop is let go; it plays round `wraps` times. From
// the windows a launch reads, every wrap of a loop longer than the window's read-ahead fell silent for a
// tick or more (the player asked for a window at the playhead, which dropped the loop's start).
enum class Phase { windows, wholeSong };

struct WrapCase {
    std::string name;
    Phase phase;
    PreviewLoopRange loop;
    Reads reads;
    int wraps;
};

void PrintTo(const WrapCase& c, std::ostream* out) {
    *out << c.name;
}

class LoopFromWindows : public LoopWraps, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(LoopFromWindows, WrapsWithoutASilentOrRepeatedFrame) {
    const WrapCase& c = GetParam();
    open();
    std::optional<DynamicsStyle> heard = kBalancedStyle;
    if (c.phase == Phase::wholeSong) {
        // A version switch reads its whole master.
        vm->selectMasterVersion(kDense);
        harness.runAllWork();
        ASSERT_TRUE(vm->playbackFeed().residentClip(id, kMaster)->isComplete());
        heard = kDense;
    }
    ASSERT_NO_FATAL_FAILURE(play());
    ticks(10, c.reads);
    releaseLoop(c.loop.start, c.loop.end);
    ASSERT_TRUE(player.isLooping());
    ASSERT_NEAR(position(), c.loop.start, 1 / kRate);
    const size_t mark = playedFrames();
    const auto first = static_cast<int64_t>(std::llround(position() * kRate));
    const double length = c.loop.end - c.loop.start;
    ticks(static_cast<int>(std::ceil(c.wraps * length / 0.05)) + 4, c.reads);

    const LoopPlayed played = playedSince(mark, first, {rampScaleOf(heard)});
    EXPECT_GE(played.wraps, c.wraps);
    EXPECT_EQ(played.silent, 0u) << "silent frames over " << played.wraps << " wraps";
    EXPECT_EQ(played.wrong, 0u) << played.firstWrong;
    EXPECT_TRUE(player.isPlaying());
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopFromWindows,
    ::testing::Values(
        // The controls: a short loop inside the window, and loops over a whole master in memory.
        WrapCase{"ThreeSecondsFromWindows", Phase::windows, {11.98, 14.98}, Reads::atOnce, 7},
        WrapCase{"TwelveSecondsFromTheWholeSong", Phase::wholeSong, {11.98, 24.02}, Reads::atOnce, 3},
        WrapCase{"TwentySecondsFromTheWholeSong", Phase::wholeSong, {11.98, 31.93}, Reads::atOnce, 2},
        WrapCase{"TwelveSecondsFromWindows", Phase::windows, {11.98, 24.02}, Reads::atOnce, 3},
        WrapCase{"TwentySecondsFromWindows", Phase::windows, {11.98, 31.93}, Reads::atOnce, 3},
        WrapCase{"TwelveSecondsFromWindowsReadLate", Phase::windows, {11.98, 24.02}, Reads::halfASecondLate,
                 3},
        WrapCase{"TwentySecondsFromWindowsReadLate", Phase::windows, {11.98, 31.93}, Reads::halfASecondLate,
                 3},
        // Longer than a window, past the opening window and what its read-ahead brings.
        WrapCase{"TwentyFiveSecondsLate", Phase::windows, {14, 39}, Reads::halfASecondLate, 2}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return info.param.name; });

// --- Item: a switch inside a loop goes on round the wrap -------------------------------------------------

// Balanced plays from 30 s (its window there read); the loop `loop` is let go and plays from its start;
// `ticks` ticks later (0.05 s each) Dense is chosen or the A/B pressed, and the loop plays on for a second
// (the reads landing as `reads` says), then everything lands. The frames go on round the loop, each once,
// of the audio heard before or the one chosen, and the audio chosen plays in the end.
enum class Change { dense, ab };

struct SwitchCase {
    std::string name;
    double playFrom;
    PreviewLoopRange loop;
    int ticks;
    Change change;
    Reads reads;
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << c.name;
}

class SwitchInsideALoop : public LoopWraps, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchInsideALoop, GoesOnRoundTheWrapInTheAudioChosen) {
    const SwitchCase& c = GetParam();
    open();
    if (c.playFrom > 0) {
        vm->playbackFeed().seekPlayback(c.playFrom);
        runLabel("window load");
    }
    ASSERT_NO_FATAL_FAILURE(play());
    ticks(10, Reads::atOnce);
    releaseLoop(c.loop.start, c.loop.end);
    ASSERT_NEAR(position(), c.loop.start, 1 / kRate);
    const size_t mark = playedFrames();
    const auto first = static_cast<int64_t>(std::llround(position() * kRate));
    ticks(c.ticks, Reads::atOnce);

    std::optional<DynamicsStyle> chosen = kDense;
    if (c.change == Change::dense) {
        vm->selectMasterVersion(kDense);
    } else {
        vm->playbackFeed().setPreviewSource(kOriginal);
        chosen = std::nullopt;
    }
    ticks(20, c.reads);
    harness.runAllWork();
    const size_t landed = playedFrames();
    const auto landedAt = static_cast<int64_t>(std::llround(position() * kRate));
    ticks(static_cast<int>(std::ceil((c.loop.end - c.loop.start) / 0.05)) + 2, Reads::atOnce);

    const LoopPlayed played = playedSince(mark, first, {rampScaleOf(kBalancedStyle), rampScaleOf(chosen)});
    EXPECT_GE(played.wraps, 1);
    EXPECT_EQ(played.silent, 0u) << "silent frames after the switch";
    EXPECT_EQ(played.wrong, 0u) << played.firstWrong;
    EXPECT_TRUE(player.isPlaying());
    EXPECT_FALSE(vm->store().pendingPreviewSwitch.get());
    // Once in, the audio chosen plays round the whole loop.
    const LoopPlayed after = playedSince(landed, landedAt, {rampScaleOf(chosen)});
    EXPECT_GE(after.wraps, 1);
    EXPECT_EQ(after.silent + after.wrong, 0u) << "not the audio chosen " << after.firstWrong;
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchInsideALoop,
    ::testing::Values(
        // The controls: 1.5 s before the loop's end the windows read ahead hold the rest of the loop.
        SwitchCase{"DenseMidLoop", 30, {32, 35}, 30, Change::dense, Reads::atOnce},
        SwitchCase{"ABMidLoop", 30, {32, 35}, 30, Change::ab, Reads::atOnce},
        // 0.2 s before the loop's end.
        SwitchCase{"DenseNearTheLoopsEnd", 30, {32, 35}, 56, Change::dense, Reads::atOnce},
        SwitchCase{"ABNearTheLoopsEnd", 30, {32, 35}, 56, Change::ab, Reads::atOnce},
        SwitchCase{"DenseNearTheLoopsEndReadsLate", 30, {32, 35}, 56, Change::dense, Reads::halfASecondLate},
        SwitchCase{"ABNearTheLoopsEndReadsLate", 30, {32, 35}, 56, Change::ab, Reads::halfASecondLate},
        // The A/B onto the original's opening window (0-16 s), which ends inside the loop.
        SwitchCase{"ABOntoTheOpeningWindowInsideTheLoop", 0, {14, 18}, 36, Change::ab, Reads::atOnce},
        SwitchCase{"ABOntoTheOpeningWindowInsideTheLoopReadsLate", 0, {14, 18}, 36, Change::ab,
                   Reads::halfASecondLate},
        // Made when a render block ended on the loop's end frame (the loop is 60 ticks long), and the
        // controls a tick before and after.
        SwitchCase{"DenseAtTheLoopsEndFrame", 30, {32, 35}, 60, Change::dense, Reads::atOnce},
        SwitchCase{"DenseATickBeforeTheLoopsEnd", 30, {32, 35}, 59, Change::dense, Reads::atOnce},
        SwitchCase{"DenseATickAfterTheLoopsEnd", 30, {32, 35}, 61, Change::dense, Reads::atOnce}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
