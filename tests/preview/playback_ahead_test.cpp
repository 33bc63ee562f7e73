#include "preview/playback_ahead.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zantoro {
namespace {

constexpr double kSong = 40.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::optional<PreviewLoopRange> loop(double start, double end) {
    return PreviewLoopRange{start, end};
}

// What the seconds played next take of the timeline: along it to the song's end, or round a loop, where a
// single window must hold the whole loop once they reach its end.
struct NeededCase {
    std::string name;
    std::optional<PreviewLoopRange> loop;
    double position;
    double seconds;
    TimelineStretch needed;
};

void PrintTo(const NeededCase& c, std::ostream* out) {
    *out << c.name;
}

class PlaybackAheadNeeded : public ::testing::TestWithParam<NeededCase> {};

TEST_P(PlaybackAheadNeeded, IsTheTimelineOrTheLoopRoundItsEnd) {
    const NeededCase& c = GetParam();
    const PlaybackAhead ahead(c.loop, kSong);
    const TimelineStretch needed = ahead.needed(c.position, c.seconds);
    EXPECT_DOUBLE_EQ(needed.start, c.needed.start);
    EXPECT_DOUBLE_EQ(needed.end, c.needed.end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackAheadNeeded,
    ::testing::Values(NeededCase{"AlongTheTimeline", std::nullopt, 10, 6, {10, 16}},
                      NeededCase{"UpToTheSongsEnd", std::nullopt, 37, 6, {37, 40}},
                      NeededCase{"ANonNumberPositionIsTheSongsStart", std::nullopt, kNaN, 6, {0, 6}},
                      NeededCase{"InsideTheLoopShortOfItsEnd", loop(12, 24), 13, 6, {13, 19}},
                      NeededCase{"ExactlyUpToTheLoopsEnd", loop(12, 24), 18, 6, {18, 24}},
                      NeededCase{"RoundTheLoopsEndIsTheWholeLoop", loop(12, 24), 20, 6, {12, 24}},
                      NeededCase{"AShortLoopIsWhollyNeeded", loop(32, 35), 34.8, 2, {32, 35}},
                      NeededCase{"BeforeTheLoopPlaysFromItsStart", loop(12, 24), 5, 6, {12, 18}},
                      NeededCase{"OnTheLoopsEndPlaysFromItsStart", loop(12, 24), 24, 6, {12, 18}},
                      NeededCase{"AnInvalidLoopIsNone", loop(24, 12), 20, 6, {20, 26}}),
    [](const ::testing::TestParamInfo<NeededCase>& info) { return info.param.name; });

// Whether a window holding the playhead also holds what plays next. The 16 s windows below are what the
// player had when a loop of 12 s (12...24 s) dropped out at its wrap: the window at the playhead drops the
// loop's start.
struct HoldsCase {
    std::string name;
    std::optional<PreviewLoopRange> loop;
    TimelineStretch window;
    double position;
    double seconds;
    bool holds;
};

void PrintTo(const HoldsCase& c, std::ostream* out) {
    *out << c.name;
}

class PlaybackAheadHolds : public ::testing::TestWithParam<HoldsCase> {};

TEST_P(PlaybackAheadHolds, OnlyWhatPlaysNext) {
    const HoldsCase& c = GetParam();
    const PlaybackAhead ahead(c.loop, kSong);
    EXPECT_EQ(ahead.holdsAhead(c.window.start, c.window.end, c.position, c.seconds, 0.05), c.holds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackAheadHolds,
    ::testing::Values(
        HoldsCase{"TimelineAhead", std::nullopt, {10, 26}, 12, 6, true},
        HoldsCase{"TimelineRunsOut", std::nullopt, {10, 26}, 21, 6, false},
        HoldsCase{"WithinTheToleranceOfTheEnd", std::nullopt, {10, 26}, 20.04, 6, true},
        HoldsCase{"UpToTheSongsEnd", std::nullopt, {30, 40}, 38, 6, true},
        HoldsCase{"LoopAheadBeforeItsEnd", loop(12, 24), {0, 16}, 12, 2, true},
        HoldsCase{"LoopRunsOutBeforeItsEnd", loop(12, 24), {0, 16}, 12, 6, false},
        HoldsCase{"WindowHoldingTheLoopWraps", loop(12, 24), {10, 26}, 20, 6, true},
        HoldsCase{"WindowAtThePlayheadDropsTheLoopStart", loop(12, 24), {20, 36}, 20, 6, false},
        HoldsCase{"WindowEndingInsideTheLoop", loop(12, 24), {12, 23.99}, 20, 6, false},
        HoldsCase{"WindowStartingAFrameAfterTheLoop", loop(12, 24), {12.00025, 28}, 20, 6, false},
        HoldsCase{"SwitchWindowAfterTheLoopStart", loop(32, 35), {34.05, 40}, 34.8, 2, false},
        HoldsCase{"SwitchWindowHoldingTheLoop", loop(32, 35), {32, 38}, 34.8, 2, true},
        HoldsCase{"OpeningWindowEndingInsideTheLoop", loop(14, 18), {0, 16}, 15.8, 2, false}),
    [](const ::testing::TestParamInfo<HoldsCase>& info) { return info.param.name; });

TEST(PlaybackAhead, HoldsTheLoopOnlyWithBothItsEnds) {
    const PlaybackAhead ahead(loop(12, 24), kSong);
    EXPECT_TRUE(ahead.holdsLoop(12, 24));
    EXPECT_TRUE(ahead.holdsLoop(0, 40));
    EXPECT_FALSE(ahead.holdsLoop(12.001, 28));
    EXPECT_FALSE(ahead.holdsLoop(0, 23.999));
    EXPECT_FALSE(PlaybackAhead(std::nullopt, kSong).holdsLoop(0, 40));
}

// The window to read for the player: at the playhead, or over the whole loop from its start (a switch
// window only for a loop up to a main window long).
struct WindowCase {
    std::string name;
    std::optional<PreviewLoopRange> loop;
    double position;
    double seconds;
    double longest;
    TimelineStretch window;
};

void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << c.name;
}

class PlaybackAheadWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(PlaybackAheadWindow, HoldsTheLoopWhereverThePlayheadIsInIt) {
    const WindowCase& c = GetParam();
    const PlaybackAhead ahead(c.loop, kSong);
    const TimelineStretch window = ahead.window(c.position, c.seconds, c.longest);
    EXPECT_NEAR(window.start, c.window.start, 1e-9);
    EXPECT_NEAR(window.end, c.window.end, 1e-9);
    // A read from that start of the length it asks is that window (up to the song's end).
    EXPECT_NEAR(std::min(kSong, window.start + ahead.windowSeconds(window.start, c.seconds, c.longest)),
                window.end, 1e-9);
    if (c.loop && c.loop->end - c.loop->start <= c.longest) {
        EXPECT_TRUE(ahead.holdsLoop(window.start, window.end));
    }
}

constexpr double kAny = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackAheadWindow,
    ::testing::Values(WindowCase{"AtThePlayhead", std::nullopt, 20, 16, kAny, {20, 36}},
                      WindowCase{"CutAtTheSongsEnd", std::nullopt, 30, 16, kAny, {30, 40}},
                      WindowCase{"LoopShorterThanTheWindow", loop(11.98, 24.02), 20, 16, kAny, {11.98, 27.98}},
                      WindowCase{"LoopLongerThanTheWindow", loop(11.98, 31.93), 30, 16, kAny, {11.98, 32.03}},
                      WindowCase{"LoopUpToTheSongsEnd", loop(30, 40), 35, 16, kAny, {30, 40}},
                      WindowCase{"SwitchWindowOfAShortLoop", loop(32, 35), 34.8, 6, 16, {32, 38}},
                      WindowCase{"SwitchWindowOfALoopAsLongAsAWindow", loop(11.98, 24.02), 23, 6, 16,
                                 {11.98, 24.12}},
                      WindowCase{"SwitchWindowOfALongerLoopAtThePlayhead", loop(11.98, 31.93), 20, 6, 16,
                                 {20, 26}}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

TEST(PlaybackAhead, AWindowHoldingTheLoopStartReachesPastTheLoopEnd) {
    const PlaybackAhead ahead(loop(12, 32), kSong);
    EXPECT_NEAR(ahead.windowSeconds(12, 16), 20.1, 1e-9);
    EXPECT_NEAR(ahead.windowSeconds(0, 16), 32.1, 1e-9);  // from before the loop, over its start
    EXPECT_DOUBLE_EQ(ahead.windowSeconds(20, 16), 16);    // inside the loop, without its start
    EXPECT_DOUBLE_EQ(ahead.windowSeconds(-10, 16), 16);   // ends before the loop
    EXPECT_DOUBLE_EQ(ahead.windowSeconds(12, 6, 16), 6);  // a loop longer than `longest`
    EXPECT_DOUBLE_EQ(ahead.windowSeconds(kNaN, 16), 16);
    EXPECT_DOUBLE_EQ(PlaybackAhead(std::nullopt, kSong).windowSeconds(12, 16), 16);
}

TEST(PlaybackAhead, WithoutADurationTheSongsEndIsOpen) {
    const PlaybackAhead ahead(std::nullopt, kNaN);
    EXPECT_EQ(ahead.needed(100, 6), (TimelineStretch{100, 106}));
    EXPECT_EQ(ahead.window(100, 16), (TimelineStretch{100, 116}));
    // A loop past the song's end is cut at it; one wholly past it is none.
    EXPECT_EQ(PlaybackAhead(loop(30, 50), kSong).loop(), loop(30, 40));
    EXPECT_FALSE(PlaybackAhead(loop(45, 50), kSong).loop());
    EXPECT_FALSE(PlaybackAhead(loop(kNaN, 20), kSong).loop());
}

}  // namespace
}  // namespace zantoro
