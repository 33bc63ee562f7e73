// Geometry, hit zones and gesture thresholds of the waveform canvas and the loop lane, without widgets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "views/waveform/loop_lane_logic.h"
#include "views/waveform/waveform_canvas_logic.h"

namespace zantoro::views {
namespace {

// One call of the loop callback, with its arguments in order. `range` is empty when the gesture
// could not give one.
struct LoopReport {
    std::optional<PreviewLoopRange> range;
    bool enableLooping;
    bool isFinal;
};

// Collects what a gesture reports, in order of arrival. The callbacks capture `this`, so the
// recorder must stay in place and outlive every set of callbacks taken from it.
struct Recorder {
    std::vector<double> seeks;
    std::vector<LoopReport> loops;
    WaveformCanvasCallbacks callbacks() {
        return {[this](double f) { seeks.push_back(f); },
                [this](std::optional<PreviewLoopRange> r, bool e, bool f) {
                    loops.push_back({r, e, f});
                },
                {}};
    }
};

TEST(WaveformCanvasGeometryTest, PlotRulerAndPositions) {
    // The plot is 50 points narrower than the canvas but at least 1, so later divisions by its
    // width stay defined.
    EXPECT_DOUBLE_EQ(canvasPlotWidth(1650), 1600);
    EXPECT_DOUBLE_EQ(canvasPlotWidth(30), 1);
    EXPECT_DOUBLE_EQ(plotFraction(50, 0.5), 1);  // narrower than a point: fractions against 1
    EXPECT_DOUBLE_EQ(plotFraction(-3, 100), 0);
    // 1 at the top, 0 in the middle, −1 at the bottom, 8 points inside the edges.
    EXPECT_DOUBLE_EQ(amplitudeY(1, 210), 8);
    EXPECT_DOUBLE_EQ(amplitudeY(0, 210), 105);
    EXPECT_DOUBLE_EQ(amplitudeY(-1, 210), 202);
    // The height 210 less 8 at both ends leaves 194, and y = 8 + (1 − a) / 2 · 194, so amplitude
    // 0.5 lies a quarter of the way down.
    EXPECT_DOUBLE_EQ(amplitudeY(0.5, 210), 8 + 0.25 * 194);
    EXPECT_DOUBLE_EQ(amplitudeCentreY(210), 105);
    // The hover label stays 8 points inside both edges.
    EXPECT_DOUBLE_EQ(hoverLabelX(3, 600), 8);
    EXPECT_DOUBLE_EQ(hoverLabelX(599, 600), 600 - 100);
    // The label is centred on the pointer by going back 46 points, and its left edge may not pass
    // 600 − 100 = 500.
    EXPECT_DOUBLE_EQ(hoverLabelX(300, 600), 254);
    // Here the right limit, 50 − 100 = −50, lies below the left one, and the left limit of 8 wins.
    EXPECT_DOUBLE_EQ(hoverLabelX(40, 50), 8);  // a plot too narrow for the label
    // Shade is drawn only while the loaded fraction is below a threshold just under 1, and 0.998
    // already counts as loaded.
    EXPECT_TRUE(showsUnloadedShade(0.997));
    EXPECT_FALSE(showsUnloadedShade(0.998));
    EXPECT_FALSE(showsUnloadedShade(1.0));
    EXPECT_DOUBLE_EQ(playheadX(1, 600), 598);
    EXPECT_DOUBLE_EQ(anchorMarkerX(0, 600), 0);
    EXPECT_DOUBLE_EQ(anchorMarkerX(0.5, 600), 295);
    // The marker's position ends 10 points before the right edge, while the playhead ends 2 points
    // before it.
    EXPECT_DOUBLE_EQ(anchorMarkerX(1, 600), 590);
    const QRectF loop = loopOverlayRect({30, 90}, 120, 600, 210);
    // 30 of 120 seconds on 600 points is 150, and the 60 seconds of length are 300 points.
    EXPECT_DOUBLE_EQ(loop.left(), 150);
    EXPECT_DOUBLE_EQ(loop.width(), 300);
    // A loop without length is still drawn 2 points wide, so that it stays visible.
    EXPECT_DOUBLE_EQ(loopOverlayRect({30, 30}, 120, 600, 210).width(), 2);
    // A zero-length track: times are divided by 1, not by 0.
    EXPECT_DOUBLE_EQ(loopOverlayRect({0.5, 0.75}, 0, 600, 210).left(), 300);
}

TEST(WaveformCanvasGestureTest, APressMovedLessThanEightPointsSeeksWhereItWasPressed) {
    Recorder rec;
    WaveformCanvasGesture gesture;
    // In order: the duration in seconds, the playhead as a fraction, the optional return anchor as
    // a fraction, and the plot width. The playhead at 0.1 differs from the press at 0.25, so a
    // seek to the wrong one would show.
    const WaveformGestureContext context{120, 0.1, std::nullopt, 600};
    gesture.changed({150, 100}, {150, 100}, false, context, rec.callbacks());
    ASSERT_TRUE(gesture.mode());
    // A pending seek stores the press as a fraction of the plot: 150 / 600 = 0.25.
    EXPECT_EQ(*gesture.mode(), (WaveformGestureMode{WaveformGestureMode::Kind::pendingSeek, 0.25}));
    gesture.changed({150, 100}, {155, 104}, false, context, rec.callbacks());
    // Both axes move 7.9 points, about 11.2 along the diagonal. The threshold applies to each axis
    // by itself, so this is still a click.
    gesture.changed({150, 100}, {157.9, 92.1}, false, context, rec.callbacks());
    EXPECT_TRUE(rec.loops.empty());
    gesture.ended({157.9, 92.1}, context, rec.callbacks());
    ASSERT_EQ(rec.seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(rec.seeks[0], 0.25);  // the press point, not the release point
    // The end clears the mode, so the next first change chooses afresh.
    EXPECT_FALSE(gesture.mode());
}

TEST(WaveformCanvasGestureTest, EightPointsOnEitherAxisStartALoopAnchoredAtThePress) {
    // One move is exactly 8 points down and the other exactly 8 points left, so the threshold
    // includes 8 and ignores direction.
    for (QPointF moved : {QPointF(150, 108), QPointF(142, 100)}) {
        Recorder rec;
        WaveformCanvasGesture gesture;
        const WaveformGestureContext context{120, 0.9, std::nullopt, 600};
        gesture.changed({150, 100}, {150, 100}, false, context, rec.callbacks());
        gesture.changed({150, 100}, moved, false, context, rec.callbacks());
        ASSERT_EQ(rec.loops.size(), 1u);
        // In loop mode the stored value is the anchor in seconds, 0.25 · 120 = 30, unlike the
        // fraction stored for a pending seek.
        EXPECT_EQ(*gesture.mode(), (WaveformGestureMode{WaveformGestureMode::Kind::loop, 30}));
        // A vertical move keeps the pointer at the anchor: the range is widened to half a second.
        ASSERT_TRUE(rec.loops[0].range);
        // Reports during the drag are previews. Looping is switched on only by the final report
        // from ended().
        EXPECT_FALSE(rec.loops[0].enableLooping);
        EXPECT_FALSE(rec.loops[0].isFinal);
        // 8 points are 8 / 600 · 120 = 1.6 seconds for the horizontal move.
        EXPECT_NEAR(rec.loops[0].range->end - rec.loops[0].range->start, moved.x() == 150 ? 0.5 : 1.6, 1e-9);
        // ended() gets only the release point. The other end of the range comes from the anchor
        // stored in the mode.
        gesture.ended({450, 100}, context, rec.callbacks());
        ASSERT_EQ(rec.loops.size(), 2u);
        EXPECT_EQ(*rec.loops[1].range, (PreviewLoopRange{30, 90}));
        EXPECT_TRUE(rec.loops[1].enableLooping);
        EXPECT_TRUE(rec.loops[1].isFinal);
        EXPECT_TRUE(rec.seeks.empty());
    }
}

TEST(WaveformCanvasGestureTest, ShiftLoopsFromTheReturnAnchorFromTheFirstChange) {
    Recorder rec;
    WaveformCanvasGesture gesture;
    // The playhead is at 72 seconds and the return anchor at 30; the range expected below starts
    // at 30, so the return anchor takes precedence.
    const WaveformGestureContext context{120, 0.6, 0.25, 600};
    gesture.changed({300, 50}, {300, 50}, true, context, rec.callbacks());
    ASSERT_EQ(rec.loops.size(), 1u);
    EXPECT_EQ(*rec.loops[0].range, (PreviewLoopRange{30, 60}));
    gesture.changed({300, 50}, {302, 50}, true, context, rec.callbacks());  // no threshold in this mode
    ASSERT_EQ(rec.loops.size(), 2u);
    // 302 / 600 · 120 = 60.4: a move of 2 points is reported at once.
    EXPECT_NEAR(rec.loops[1].range->end, 60.4, 1e-9);
    gesture.ended({450, 50}, context, rec.callbacks());
    EXPECT_EQ(*rec.loops.back().range, (PreviewLoopRange{30, 90}));
    EXPECT_TRUE(rec.loops.back().enableLooping && rec.loops.back().isFinal);

    // Without an anchor, Shift loops from the playhead.
    Recorder fromPlayhead;
    WaveformCanvasGesture second;
    // The pointer is at 0, before the playhead, so the stored value of 60 can only come from the
    // playhead's 0.5 · 120.
    second.changed({0, 0}, {0, 0}, true, {120, 0.5, std::nullopt, 600}, fromPlayhead.callbacks());
    EXPECT_EQ(*second.mode(), (WaveformGestureMode{WaveformGestureMode::Kind::loop, 60}));
}

TEST(WaveformCanvasGestureTest, ShiftPressedAfterTheFirstChangeStaysAPendingSeek) {
    Recorder rec;
    WaveformCanvasGesture gesture;
    // The return anchor at 0.25 would give 30 seconds and the press at x = 100 gives 20, which
    // tells the two anchors apart below.
    const WaveformGestureContext context{120, 0, 0.25, 600};
    gesture.changed({100, 50}, {100, 50}, false, context, rec.callbacks());
    // Shift is considered only when the mode is chosen, on the first change. After that the drag
    // has to pass the threshold like any other.
    gesture.changed({100, 50}, {104, 50}, true, context, rec.callbacks());
    EXPECT_TRUE(rec.loops.empty());
    EXPECT_EQ(gesture.mode()->kind, WaveformGestureMode::Kind::pendingSeek);
    gesture.changed({100, 50}, {108, 50}, true, context, rec.callbacks());
    ASSERT_EQ(rec.loops.size(), 1u);
    EXPECT_NEAR(gesture.mode()->value, 20, 1e-9);  // anchored at the press, not at the return anchor
}

// With a duration of 0 the loop callback is still called for the change and the end, but with an
// empty range, so receivers must be ready for that.
TEST(WaveformCanvasGestureTest, WithoutAudioALoopDragReportsNoRange) {
    Recorder rec;
    WaveformCanvasGesture gesture;
    const WaveformGestureContext context{0, 0, std::nullopt, 600};
    gesture.changed({100, 50}, {100, 50}, false, context, rec.callbacks());
    gesture.changed({100, 50}, {200, 50}, false, context, rec.callbacks());
    gesture.ended({200, 50}, context, rec.callbacks());
    ASSERT_EQ(rec.loops.size(), 2u);
    EXPECT_FALSE(rec.loops[0].range);
    EXPECT_FALSE(rec.loops[1].range);
    EXPECT_TRUE(rec.loops[1].isFinal);
}

// 13 is the handle width, which reduces the usable width and shifts the centres by half of it. 44
// is the hit zone width, 22 on each side of a centre. The layout takes the range before the
// duration.
LoopLaneLayout lane(double width, double duration, PreviewLoopRange range) {
    return LoopLaneLayout{width, 13, 44, range, duration};
}

TEST(LoopLaneGeometryTest, HandleCentresEdgesAndSpan) {
    // With 413 − 13 = 400 usable points for 100 seconds, a second is 4 points: the start centre is
    // 40 · 4 + 6.5 = 166.5, and the handle's left edge is 6.5 before it.
    const LoopLaneGeometry g = loopLaneGeometry(lane(413, 100, {40, 60}));
    EXPECT_DOUBLE_EQ(g.usable, 400);
    EXPECT_DOUBLE_EQ(g.startCentre, 166.5);
    EXPECT_DOUBLE_EQ(g.endCentre, 246.5);
    EXPECT_DOUBLE_EQ(g.startHandleLeft, 160);
    EXPECT_DOUBLE_EQ(g.endHandleLeft, 240);
    EXPECT_DOUBLE_EQ(g.spanX, 166.5);
    EXPECT_DOUBLE_EQ(g.spanWidth, 80);
    // A lane narrower than its handles pins them to the leading edge.
    const LoopLaneGeometry narrow = loopLaneGeometry(lane(8, 100, {40, 60}));
    // 8 − 13 is negative, so the usable width is raised to 1 to keep divisions by it defined.
    EXPECT_DOUBLE_EQ(narrow.usable, 1);
    EXPECT_DOUBLE_EQ(narrow.startHandleLeft, 0);
    EXPECT_DOUBLE_EQ(narrow.endHandleLeft, 0);
    EXPECT_DOUBLE_EQ(loopLaneGeometry(lane(-5, 100, {40, 60})).usable, 1);
}

// One press and the drag it should start. `offset` is the press position minus the centre of the
// grabbed edge, and 0 when no edge is grabbed.
struct BeginCase {
    const char* name;
    double width, duration;
    PreviewLoopRange range;
    double x0;
    LoopDragMode mode;
    double offset;
};

// CTest lists each case with its printed parameter: the case's name, not its bytes.
void PrintTo(const BeginCase& c, std::ostream* os) {
    *os << c.name;
}

class LoopLaneBeginDragTest : public ::testing::TestWithParam<BeginCase> {};

TEST_P(LoopLaneBeginDragTest, PressChoosesTheDrag) {
    const BeginCase& c = GetParam();
    const LoopDragState state = beginLoopDrag(c.x0, lane(c.width, c.duration, c.range));
    EXPECT_EQ(state.mode, c.mode);
    EXPECT_NEAR(state.edgePointerOffsetX, c.offset, 1e-9);
    // The state keeps the range as it was at the press, so that later moves can be worked out from
    // it.
    EXPECT_EQ(state.initialRange, c.range);
}

// In the rows lasting 100 seconds the centres of {40, 60} are 166.5 and 246.5. For {40, 41} the
// end is at 170.5, so 168.5 is 2 points from both and the start wins. In the rows lasting 4
// seconds a second is 100 points and the centres are 106.5 and 306.5: inside this long span the
// edge zones reach at least 30 points, beyond the usual 22.
INSTANTIATE_TEST_SUITE_P(
    Presses, LoopLaneBeginDragTest,
    ::testing::Values(
        BeginCase{"InsideStartHitZone", 413, 100, {40, 60}, 166.5 + 22, LoopDragMode::resizeStart, 22},
        BeginCase{"OutsideSpanNearStart", 413, 100, {40, 60}, 166.5 - 21, LoopDragMode::resizeStart, -21},
        BeginCase{"NearEnd", 413, 100, {40, 60}, 246.5 + 10, LoopDragMode::resizeEnd, 10},
        BeginCase{"TieGrabsStart", 413, 100, {40, 41}, 168.5, LoopDragMode::resizeStart, 2},
        BeginCase{"MiddleMoves", 413, 100, {40, 60}, 206.5, LoopDragMode::move, 0},
        BeginCase{"BeforeSpanCreates", 413, 100, {40, 60}, 100, LoopDragMode::create, 0},
        BeginCase{"AfterSpanCreates", 413, 100, {40, 60}, 300, LoopDragMode::create, 0},
        BeginCase{"StartEdgeZone", 413, 4, {1, 3}, 136.5, LoopDragMode::resizeStart, 30},
        BeginCase{"EndEdgeZone", 413, 4, {1, 3}, 306.5 - 30, LoopDragMode::resizeEnd, -30}),
    [](const ::testing::TestParamInfo<BeginCase>& info) { return std::string(info.param.name); });

TEST(LoopLaneDragTest, MovingKeepsTheLengthAndStopsAtTheTrackEnds) {
    const LoopLaneLayout layout = lane(313, 30, {10, 20});     // U = 300: 10 points a second
    const LoopDragState state = beginLoopDrag(156.5, layout);  // 15 s, in the middle of the span
    ASSERT_EQ(state.mode, LoopDragMode::move);
    // 50 points right are 5 seconds. All three updates use the same state, so each result depends
    // on the pointer alone and not on the update before it.
    EXPECT_EQ(*updatedLoopRange(state, 206.5, layout), (PreviewLoopRange{15, 25}));
    // The pointer has moved 24.35 seconds, but the shift stops at 10, where the end reaches 30.
    // The range is shifted less, not shortened.
    EXPECT_EQ(*updatedLoopRange(state, 400, layout), (PreviewLoopRange{20, 30}));
    EXPECT_EQ(*updatedLoopRange(state, -50, layout), (PreviewLoopRange{0, 10}));
}

TEST(LoopLaneDragTest, CreatingBackwardsGivesTheMinimumRangeAroundTheCentre) {
    const LoopLaneLayout layout = lane(1006.5, 100, {10, 20});  // U = 993.5
    const double x50 = 50.0 / 100 * 993.5 + 6.5;
    const double x498 = 49.8 / 100 * 993.5 + 6.5;
    const LoopDragState state = beginLoopDrag(x50, layout);
    ASSERT_EQ(state.mode, LoopDragMode::create);
    // The pointer goes back from 50 to 49.8 seconds. The ends are put in order, and the 0.2
    // seconds are widened to 0.5 around the centre 49.9, giving 49.65 … 50.15.
    const auto range = updatedLoopRange(state, x498, layout);
    ASSERT_TRUE(range);
    EXPECT_NEAR(range->start, 49.65, 1e-9);
    EXPECT_NEAR(range->end, 50.15, 1e-9);
}

TEST(LoopLaneDragTest, AGrabbedEdgeKeepsItsPointerOffset) {
    const LoopLaneLayout layout = lane(413, 4, {1, 3});
    // The start centre is at 106.5, so this press is 30 points to its right, and each later update
    // subtracts those 30 points.
    const LoopDragState state = beginLoopDrag(136.5, layout);
    ASSERT_EQ(state.mode, LoopDragMode::resizeStart);
    // Not moved: the start stays where it was instead of jumping to the pointer.
    EXPECT_EQ(*updatedLoopRange(state, 136.5, layout), (PreviewLoopRange{1, 3}));
    const auto moved = updatedLoopRange(state, 156.5, layout);
    // 156.5 − 30 = 126.5 is the new centre, and (126.5 − 6.5) / 100 = 1.2 seconds.
    EXPECT_NEAR(moved->start, 1.2, 1e-9);
    // Dragging the start past the end swaps the ends; just past it the minimum length holds.
    const auto crossed = updatedLoopRange(state, 400, layout);
    EXPECT_NEAR(crossed->start, 3, 1e-9);
    // (400 − 30 − 6.5) / 100 = 3.635. The fixed end at 3 becomes the start.
    EXPECT_NEAR(crossed->end, 3.635, 1e-9);
    const auto barely = updatedLoopRange(state, 340, layout);  // 3.035 s
    EXPECT_NEAR(barely->end - barely->start, 0.5, 1e-9);
    // Widening to the minimum length must not push the range past the end of the 4-second track.
    EXPECT_LE(barely->end, 4);
}

TEST(LoopLaneDragTest, WithoutAudioNothingIsReported) {
    // With a duration of 0 a pointer position has no time, so the lane returns no range, whether
    // the press is near the leading edge or far from it.
    const LoopLaneLayout layout = lane(413, 0, {0, 0});
    for (double x : {10.0, 200.0}) {
        const LoopDragState state = beginLoopDrag(x, layout);
        EXPECT_FALSE(updatedLoopRange(state, x + 50, layout));
    }
}

}  // namespace
}  // namespace zantoro::views
