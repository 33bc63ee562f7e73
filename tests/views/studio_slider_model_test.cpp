/*
 * Tests the slider's logic without widgets or real time. Pointer positions become snapped values
 * that are written to the model through a setter, at most once per interval, with a delayed write
 * for the latest value in between. Advancing the scheduler moves the virtual clock and runs what
 * falls due, while the tests advance the clock directly where nothing is due yet. The harness
 * sends each write back through modelValueChanged, and one test replaces that to deliver the echo
 * late.
 */
#include "views/inspector/studio_slider_model.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "views/support/views_test_environment.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

// A model option that echoes every write back to the slider, as the inspector's binding does.
struct SliderHarness {
    // With the default range of 15 on a track of 300, one step of 0.1 is 2 points wide, and a
    // fraction f gives -21 + 15 * f: 0.5 becomes -13.5.
    explicit SliderHarness(double lower = -21, double upper = -6, double step = 0.1, double initial = -11.2)
        : scheduler(clock), slider(clock, scheduler), value(initial) {
        slider.setRange(lower, upper);
        slider.setStep(step);
        slider.setModelAccess([this] { return value; },
                              [this](double v) {
                                  // The value is stored before the echo, so a slider that reads
                                  // the model during modelValueChanged sees the new value.
                                  value = v;
                                  writes.push_back({v, clock.now()});
                                  slider.modelValueChanged(v);
                              });
        slider.setOnEditingEnded([this] { ++editingEnded; });
    }
    // Pointer at a fraction of a 300 pt track.
    void pointer(double fraction, bool ended = false) { slider.handlePointer(fraction * 300, 300, ended); }
    std::vector<double> writtenValues() const {
        std::vector<double> v;
        for (auto& w : writes) v.push_back(w.value);
        return v;
    }

    struct Write {
        double value;
        Clock::TimePoint at;
    };
    // Declaration order matters: the scheduler uses the clock and the slider uses both.
    // Destruction runs backwards, so the slider can still withdraw its task while the scheduler
    // exists.
    VirtualClock clock;
    ManualScheduler scheduler;
    StudioSliderModel slider;
    double value;
    std::vector<Write> writes;
    int editingEnded = 0;
};

TEST(StudioSliderModel, ClickWithoutMovementWritesAtPressAndEndsWithOneForcedWrite) {
    SliderHarness h;
    h.pointer(0.5);  // -13.5
    EXPECT_EQ(h.writtenValues(), std::vector<double>{-13.5});
    EXPECT_EQ(h.slider.interactiveValue(), -13.5);
    h.pointer(0.5, true);
    // The release lands on the value already written: nothing new to write, editing ends once.
    EXPECT_EQ(h.writtenValues(), std::vector<double>{-13.5});
    EXPECT_EQ(h.editingEnded, 1);
    // After the release no local value remains, and the slider shows the model's value again.
    EXPECT_FALSE(h.slider.interactiveValue());
    EXPECT_FALSE(h.slider.hasPendingCommit());
}

TEST(StudioSliderModel, DragWritesAtMostOncePerIntervalWithTrailingWriteAtIntervalEnd) {
    SliderHarness h;
    const auto start = h.clock.now();
    h.pointer(0.10);  // written at once
    h.clock.advance(5ms);
    h.pointer(0.20);  // throttled: trailing write due at start + 23 ms
    h.clock.advance(5ms);
    h.pointer(0.30);  // replaces the value, keeps the deadline
    EXPECT_EQ(h.writes.size(), 1u);
    EXPECT_TRUE(h.slider.hasPendingCommit());
    EXPECT_EQ(h.slider.displayedValue(), -16.5);  // the thumb follows every event
    h.scheduler.advance(12ms);                    // now start + 22 ms: not yet due
    EXPECT_EQ(h.writes.size(), 1u);
    h.scheduler.advance(1ms);
    ASSERT_EQ(h.writes.size(), 2u);
    EXPECT_DOUBLE_EQ(h.writes[1].value, -16.5);
    EXPECT_EQ(h.writes[1].at - start, 23ms);  // ceil(22.22 ms)
    EXPECT_FALSE(h.slider.hasPendingCommit());

    // Another drag within the next interval leaves a trailing write; the mouse-up writes at once and
    // cancels it, so its value never arrives later.
    h.clock.advance(3ms);
    // This is 3 ms after the write at start + 23 ms, so it falls within the interval and has to
    // wait.
    h.pointer(0.40);
    EXPECT_TRUE(h.slider.hasPendingCommit());
    h.clock.advance(2ms);
    h.pointer(0.60, true);
    // The -15.0 from the position 0.40 is missing: the release replaced it with -12.0 before it
    // was due.
    EXPECT_EQ(h.writtenValues(), (std::vector<double>{-19.5, -16.5, -12.0}));
    EXPECT_FALSE(h.slider.hasPendingCommit());
    h.scheduler.advance(100ms);
    EXPECT_EQ(h.writes.size(), 3u);
    EXPECT_EQ(h.editingEnded, 1);
}

TEST(StudioSliderModel, FastDragOfOneSecondWritesAboutFortyFiveTimes) {
    SliderHarness h(-100, 100, 1, 0);
    for (int i = 0; i < 250; ++i) {  // a pointer event every 4 ms
        // Each event moves 0.8 across a range of 200, so with a step of 1 nearly every event gives
        // a new value to write.
        h.pointer(i / 250.0);
        h.scheduler.advance(4ms);
    }
    h.pointer(1.0, true);
    // A delayed write about every 23 ms gives some 43 in 1000 ms, and the press and the release
    // add theirs. The bounds leave a little room around that.
    EXPECT_GE(h.writes.size(), 40u);
    EXPECT_LE(h.writes.size(), 46u);
    // The last write is left out of the check, since the release writes at once however short the
    // time since the previous one.
    for (size_t i = 1; i + 1 < h.writes.size(); ++i)
        EXPECT_GE(h.writes[i].at - h.writes[i - 1].at, 22ms) << "write " << i;
    EXPECT_EQ(h.value, 100);
}

TEST(StudioSliderModel, EqualSnappedValueDuringDragChangesNothing) {
    SliderHarness h;
    h.pointer(0.5);
    h.clock.advance(1ms);
    // 150.1 of 300 gives -13.495, which snaps to the -13.5 already written, so no delayed write
    // may be set up.
    h.slider.handlePointer(150.1, 300, false);  // same 0.1 step
    EXPECT_FALSE(h.slider.hasPendingCommit());
    EXPECT_EQ(h.writes.size(), 1u);
}

TEST(StudioSliderModel, DoubleClickNearThumbResetsAndIgnoresDistantOrMissingReset) {
    SliderHarness h;
    h.slider.setResetValue(-11.2);
    h.pointer(0.5);
    h.pointer(0.5, true);
    ASSERT_EQ(h.value, -13.5);
    const double center = h.slider.trackLayout(300).thumbCenter;
    h.slider.handleDoubleClick(center + 27, center);  // too far away
    EXPECT_EQ(h.value, -13.5);
    // 26 points from the thumb's centre still counts as near, while 27 above did not.
    h.slider.handleDoubleClick(center + 26, center);
    EXPECT_EQ(h.value, -11.2);
    // The first end came from the release and the second from the reset, which counts as a
    // finished edit of its own.
    EXPECT_EQ(h.editingEnded, 2);
    // A position that is not a number must not pass the distance test, although any comparison
    // with it is false.
    h.slider.handleDoubleClick(NAN, center);
    EXPECT_EQ(h.editingEnded, 2);

    h.slider.setResetValue(std::nullopt);
    h.slider.handleDoubleClick(center, center);
    EXPECT_EQ(h.editingEnded, 2);

    h.slider.setResetValue(-14.0);
    h.slider.setEnabled(false);
    // A disabled slider ignores even a direct reset, so the value stays at -11.2 and not -14.0.
    h.slider.resetToResetValue();
    EXPECT_EQ(h.value, -11.2);
}

TEST(StudioSliderModel, LargeOutsideModelChangeDropsLocalValueAndPendingWrite) {
    SliderHarness h;
    h.pointer(0.5);
    h.clock.advance(1ms);
    h.pointer(0.6);
    ASSERT_TRUE(h.slider.hasPendingCommit());
    // An echo within half a step keeps both.
    h.slider.modelValueChanged(-12.03);
    // The local value is -12.0 and the echo differs by 0.03, less than half the step of 0.1.
    EXPECT_TRUE(h.slider.hasPendingCommit());
    // Another command moved the option.
    h.value = -7;
    h.slider.modelValueChanged(-7);
    EXPECT_FALSE(h.slider.hasPendingCommit());
    EXPECT_FALSE(h.slider.interactiveValue());
    h.scheduler.advance(100ms);
    // Had the delayed write survived, it would have put -12.0 over the newer -7.
    EXPECT_EQ(h.value, -7);
}

TEST(StudioSliderModel, LateEchoOfItsOwnWriteDoesNotStopTheDrag) {
    SliderHarness h;
    // The owner publishes later, not inside the write.
    std::vector<double> published;
    // Replaces the harness's setter, so h.value stays unchanged until the test sets it and
    // delivers the echo itself.
    h.slider.setModelAccess([&h] { return h.value; }, [&](double v) { published.push_back(v); });
    h.pointer(0.5);  // writes -13.5
    h.clock.advance(2ms);
    h.pointer(0.9);  // local -7.5, trailing write pending
    ASSERT_EQ(published, std::vector<double>{-13.5});
    h.value = -13.5;
    h.slider.modelValueChanged(-13.5);  // the late echo, far from the local value
    // The echo is 6 away from the local -7.5, so distance alone would end the drag. It has to be
    // recognised as the value the slider wrote last.
    EXPECT_TRUE(h.slider.hasPendingCommit());
    EXPECT_EQ(h.slider.interactiveValue(), -7.5);
    h.scheduler.advance(30ms);
    EXPECT_EQ(published, (std::vector<double>{-13.5, -7.5}));
}

TEST(StudioSliderModel, CancelledPendingWriteNeverArrivesAndDestroyedSliderLeavesNoTask) {
    SliderHarness h;
    h.pointer(0.5);
    h.clock.advance(1ms);
    h.pointer(0.9);
    h.slider.cancelPendingCommit();
    h.scheduler.advance(1s);
    EXPECT_EQ(h.writes.size(), 1u);

    VirtualClock clock;
    ManualScheduler scheduler(clock);
    {
        StudioSliderModel slider(clock, scheduler);
        slider.setRange(0, 1);
        double v = 0;
        slider.setModelAccess([&] { return v; }, [&](double x) { v = x; });
        slider.handlePointer(10, 100, false);
        clock.advance(1ms);
        slider.handlePointer(20, 100, false);
        EXPECT_EQ(scheduler.pendingCount(), 1u);
    }
    // A task left behind would later call into a slider that no longer exists.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(StudioSliderModel, PointerBeyondTheTrackGivesTheBoundsAndNarrowTrackCountsAsOnePoint) {
    SliderHarness h;
    h.slider.handlePointer(-40, 300, false);
    EXPECT_EQ(h.value, -21);
    h.slider.handlePointer(900, 300, true);
    EXPECT_EQ(h.value, -6);
    h.slider.handlePointer(0.5, 0.3, true);  // width <= 1: x is the fraction
    EXPECT_DOUBLE_EQ(h.value, -13.5);
}

// One row of the snapping table: a range, a step, an input and the exact result expected.
struct SnapCase {
    const char* name;
    double lower, upper, step, input, expected;
};

// CTest lists each case with its printed parameter: the case's name, not its bytes.
void PrintTo(const SnapCase& c, std::ostream* os) {
    *os << c.name;
}

class SliderSnapping : public ::testing::TestWithParam<SnapCase> {};

TEST_P(SliderSnapping, SnapsThroughLocaleFreeReadBack) {
    const SnapCase& c = GetParam();
    VirtualClock clock;
    ManualScheduler scheduler(clock);
    StudioSliderModel slider(clock, scheduler);
    slider.setRange(c.lower, c.upper);
    slider.setStep(c.step);
    // Under a German locale printf would write "-14,0" and a read-back through strtod would stop at ",".
    testing::GermanNumberLocale german;
    // The comparison is exact on purpose: 14 * 0.05 is 0.7000000000000001 in floating point, and
    // snapping must return the double written as 0.7.
    EXPECT_EQ(slider.snappedValue(c.input), c.expected);
}

// Halves round away from zero, so 42.5 becomes 43. In the last row -0.026 is nearest to -0.05,
// which lies below the range and is then clamped to -0.03. A step of zero skips the rounding and
// only clamps.
INSTANTIATE_TEST_SUITE_P(
    Cases, SliderSnapping,
    ::testing::Values(SnapCase{"LoudnessStep", -21, -6, 0.1, -14.03, -14.0},
                      SnapCase{"FourteenSmallSteps", -6, 6, 0.05, 14 * 0.05, 0.7},
                      SnapCase{"HalfStepAwayFromZero", -6, 6, 0.05, 0.025, 0.05},
                      SnapCase{"NegativeHalfStepAwayFromZero", -6, 6, 0.05, -0.025, -0.05},
                      SnapCase{"BelowRange", -2, 6, 0.05, -3, -2}, SnapCase{"AboveRange", -2, 6, 0.05, 7, 6},
                      SnapCase{"StepZeroClampsOnly", 0, 12, 0, 3.14159, 3.14159},
                      SnapCase{"StepZeroClampsAbove", 0, 12, 0, 13, 12},
                      SnapCase{"WholeSteps", -100, 100, 1, 42.5, 43},
                      SnapCase{"NotANumberTakesLower", 0, 100, 1, NAN, 0},
                      SnapCase{"MultiplesCountFromZeroNotLower", -0.03, 1, 0.05, -0.026, -0.03}),
    [](const ::testing::TestParamInfo<SnapCase>& info) { return std::string(info.param.name); });

TEST(StudioSliderModel, StepDecimals) {
    testing::GermanNumberLocale german;
    EXPECT_EQ(StudioSliderModel::stepDecimals(0.05), 2);
    EXPECT_EQ(StudioSliderModel::stepDecimals(0.1), 1);
    EXPECT_EQ(StudioSliderModel::stepDecimals(0.25), 2);
    EXPECT_EQ(StudioSliderModel::stepDecimals(1), 0);
    EXPECT_EQ(StudioSliderModel::stepDecimals(10), 0);
    // A step this small counts as having no decimals, not seven.
    EXPECT_EQ(StudioSliderModel::stepDecimals(0.0000001), 0);
}

TEST(StudioSliderModel, TrackLayoutKeepsThumbInsideAndOutOfRangeValuesAtTheEnds) {
    SliderHarness h;
    auto layout = h.slider.trackLayout(300);
    EXPECT_NEAR(layout.position, (21 - 11.2) / 15 * 300, 1e-9);
    // No drag is active, so the layout reads the value through the model getter and needs no
    // modelValueChanged call.
    h.value = -40;  // outside the range
    layout = h.slider.trackLayout(300);
    EXPECT_EQ(layout.position, 0);
    // The position is 0, but the fill keeps a width of 14 and the thumb's centre stays 10 from the
    // edge, so the thumb, 20 wide, remains inside the track.
    EXPECT_EQ(layout.fillWidth, 14);
    EXPECT_EQ(layout.thumbCenter, 10);
    EXPECT_EQ(layout.thumbLeft, 0);
    h.value = 3;
    layout = h.slider.trackLayout(300);
    EXPECT_EQ(layout.thumbCenter, 290);
    EXPECT_EQ(layout.thumbLeft, 280);
    h.value = NAN;
    EXPECT_EQ(h.slider.trackLayout(300).position, 0);
    // A track of no width counts as 1 wide, matching the pointer handling for narrow tracks.
    EXPECT_EQ(h.slider.trackLayout(0).width, 1);
}

}  // namespace
}  // namespace zantoro
