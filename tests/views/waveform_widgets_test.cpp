// The canvas, the loop lane and the deck driven offscreen with synthesized mouse and drag events.
#include <gtest/gtest.h>

#include <QApplication>

#include <cmath>
#include <QElapsedTimer>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QUrl>

#include "views/look/shapes.h"
#include "views/waveform/loop_selection_lane.h"
#include "views/waveform/waveform_canvas.h"
#include "views/waveform/waveform_deck.h"

namespace zantoro::views {
namespace {

// Holds one call of the loop callback, with the fields in the order of its arguments so the
// lambdas can fill it by position. The range is optional, as in the callback, so the tests
// dereference it only where a loop is expected.
struct LoopReport {
    std::optional<PreviewLoopRange> range;
    bool enableLooping;
    bool isFinal;
};

// The event goes straight to the widget through sendEvent, so its handlers have run by the time
// this returns, and the widget needs neither a shown window nor a running event loop. A press
// names the left button twice: as the button that caused it and among the buttons held.
void press(QWidget* w, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                  modifiers);
    QApplication::sendEvent(w, &e);
}
// A move has no causing button. The left button among the held ones is all that tells this event
// from the one hover() sends.
void drag(QWidget* w, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(w, &e);
}
void hover(QWidget* w, QPointF at) {
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
// At a release the left button is the cause but is no longer among the held buttons, hence
// Qt::NoButton in the second place.
void release(QWidget* w, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                  modifiers);
    QApplication::sendEvent(w, &e);
}

// Canvas of 600 plot points for 120 s, so one point is 0.2 s: plot(150) is fraction 0.25 or 30 s,
// plot(300) is 60 s and plot(450) is 90 s. The callbacks append to the three vectors, and the
// tests read both the values and the number of reports from them.
class WaveformCanvasWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        canvas.resize(650, 210);  // plot 600 wide from x = 50
        // Both value lists are flat, so a difference in brightness between two columns in the
        // paint test comes from the layers, not from the height of the waveform.
        canvas.setWaveform(std::vector<double>(2048, 0.5), std::vector<double>(2048, 0.25));
        WaveformCanvasState state;
        state.duration = 120;
        state.progress = 0.1;
        state.activeTint = Qt::cyan;
        state.subduedTint = Qt::gray;
        canvas.setState(state);
        canvas.setCallbacks({[this](double f) { seeks.push_back(f); },
                             [this](std::optional<PreviewLoopRange> r, bool e, bool f) {
                                 loops.push_back({r, e, f});
                             },
                             [this](std::optional<double> f) { hovers.push_back(f); }});
    }
    // Converts plot coordinates to widget coordinates by adding the 50 points of the ruler. The
    // default y is half of the 210 point height.
    QPointF plot(double x, double y = 105) const { return {50 + x, y}; }

    WaveformCanvas canvas;
    std::vector<double> seeks;
    std::vector<LoopReport> loops;
    std::vector<std::optional<double>> hovers;
};

// The pointer wanders 5 across and 4 down, about 6.4 points, which is under the 8 that start a
// loop. The seek must use the press at 150 / 600 = 0.25, not the release at 155 / 600, and is
// reported once, on release.
TEST_F(WaveformCanvasWidgetTest, AClickSeeksToWhereItWasPressed) {
    press(&canvas, plot(150));
    drag(&canvas, plot(155, 109));
    release(&canvas, plot(155, 109));
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(seeks[0], 0.25);
    EXPECT_TRUE(loops.empty());
    EXPECT_FALSE(canvas.gestureMode());
}

// The press point stays the anchor of the loop at 30 s, while the other edge follows the pointer.
// Reports made during the drag neither enable looping nor count as final; only the release does
// both, and no seek may come with it.
TEST_F(WaveformCanvasWidgetTest, EightPointsOfMovementDrawALoop) {
    press(&canvas, plot(150));
    drag(&canvas, plot(150, 112));  // 7 points: still a click
    EXPECT_TRUE(loops.empty());
    // Distance counts in any direction, so a purely vertical move starts the loop although the
    // time under the pointer has not changed.
    drag(&canvas, plot(150, 113));  // 8 points, straight down
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_FALSE(loops[0].enableLooping);
    EXPECT_FALSE(loops[0].isFinal);
    drag(&canvas, plot(300));
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(*loops[1].range, (PreviewLoopRange{30, 60}));
    // The pointer jumps from 300 to 450 with no move in between, so the release has to take its
    // own position into the range: 450 / 600 of 120 s is 90 s.
    release(&canvas, plot(450));
    ASSERT_EQ(loops.size(), 3u);
    EXPECT_EQ(*loops[2].range, (PreviewLoopRange{30, 90}));
    EXPECT_TRUE(loops[2].enableLooping);
    EXPECT_TRUE(loops[2].isFinal);
    EXPECT_TRUE(seeks.empty());
}

// With shift held, the fixed edge is the return anchor, 0.25 of 120 s = 30 s, instead of the press
// point. The press at 360 already reports 30 to 72 s, and a move of only 2 points reports again,
// because the 8 point threshold does not apply here.
TEST_F(WaveformCanvasWidgetTest, ShiftDragLoopsFromTheReturnAnchor) {
    WaveformCanvasState state = canvas.state();
    state.returnAnchorProgress = 0.25;
    canvas.setState(state);
    press(&canvas, plot(360), Qt::ShiftModifier);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(*loops[0].range, (PreviewLoopRange{30, 72}));
    drag(&canvas, plot(362), Qt::ShiftModifier);
    EXPECT_EQ(loops.size(), 2u);
    release(&canvas, plot(450), Qt::ShiftModifier);
    EXPECT_EQ(*loops.back().range, (PreviewLoopRange{30, 90}));
    EXPECT_TRUE(loops.back().enableLooping && loops.back().isFinal);
    EXPECT_TRUE(seeks.empty());
}

// x = 20 lies left of the plot, which starts at 50. Such a press must not be clamped to fraction 0
// and turned into a seek.
TEST_F(WaveformCanvasWidgetTest, TheRulerTakesNoPointerInput) {
    press(&canvas, QPointF(20, 100));
    release(&canvas, QPointF(20, 100));
    EXPECT_TRUE(seeks.empty());
    EXPECT_TRUE(loops.empty());
}

// The callback gets a fraction of the plot width, while hoverLocation() keeps the point in plot
// coordinates. The right edge, x = 600, still belongs to the plot and gives exactly 1.0.
TEST_F(WaveformCanvasWidgetTest, HoverReportsEveryMoveAndNilWhenLeaving) {
    hover(&canvas, plot(300, 40));
    hover(&canvas, plot(600, 40));
    ASSERT_EQ(hovers.size(), 2u);
    EXPECT_DOUBLE_EQ(*hovers[0], 0.5);
    EXPECT_DOUBLE_EQ(*hovers[1], 1.0);
    ASSERT_TRUE(canvas.hoverLocation());
    EXPECT_EQ(*canvas.hoverLocation(), QPointF(600, 40));
    hover(&canvas, QPointF(10, 40));  // over the ruler: the pointer left the plot
    ASSERT_EQ(hovers.size(), 3u);
    EXPECT_FALSE(hovers[2]);
    EXPECT_FALSE(canvas.hoverLocation());
    // The pointer goes back over the plot first, so that the leave event has a hover to clear; the
    // ruler move above already left it empty.
    hover(&canvas, plot(60, 40));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&canvas, &leave);
    EXPECT_FALSE(hovers.back());
    EXPECT_FALSE(canvas.hoverLocation());
}

// The layers lie at known columns: the playhead at 0.1 * 600 = 60, the loop of 10 to 20 s from 50
// to 100, the return anchor at 180, the hover at 200 and the end of the loaded part at 300. The
// sampled columns 30, 250 and 500 avoid all of these edges.
TEST_F(WaveformCanvasWidgetTest, PaintsEveryLayerWithoutAudioOrValues) {
    QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    WaveformCanvasState state = canvas.state();
    state.loopRange = PreviewLoopRange{10, 20};
    state.availableProgress = 0.5;
    state.returnAnchorProgress = 0.3;
    canvas.setState(state);
    hover(&canvas, plot(200));
    {
        // The painter lives in its own block so that it has finished before the pixels are read
        // and before a second painter opens on the same image.
        QPainter painter(&image);
        canvas.paintCanvas(painter);
    }
    // The played part (left of the playhead at 60) is brighter than the waveform after it.
    EXPECT_GT(qGreen(image.pixel(50 + 30, 105)), qGreen(image.pixel(50 + 250, 105)));
    // The unloaded half is shaded darker than the loaded part around it.
    EXPECT_LT(qRed(image.pixel(50 + 500, 105)), qRed(image.pixel(50 + 250, 105)));

    canvas.setWaveform({}, {});
    // A zero duration while the loop range and the other marks are still set is the harder case:
    // turning seconds into a position would divide by zero.
    state.duration = 0;
    canvas.setState(state);
    QPainter painter(&image);
    canvas.paintCanvas(painter);  // no values and no duration: nothing to draw, nothing to fail
}

// The lane is 413 wide and maps 100 s onto 400 points between the handle centres, 4 points a
// second starting at 6.5. So 20 s is at 86.5, and the loop of 40 to 60 s runs from 166.5 to 246.5.
class LoopLaneWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        lane = std::make_unique<LoopSelectionLane>();
        lane->resize(413 + 2 * kLoopLaneOverflow, lane->height());  // the lane itself is 413 wide
        lane->setState({PreviewLoopRange{40, 60}, true, 100});
        lane->setCallbacks(
            {[this](bool e) { editing.push_back(e); }, [this](PreviewLoopRange r) { ranges.push_back(r); }});
    }
    // Converts lane coordinates to widget coordinates: the widget is larger than the lane by the
    // overflow on each side, so both x and y are shifted by it.
    QPointF at(double x) const { return {x + kLoopLaneOverflow, kLoopLaneOverflow + 14.0}; }

    std::unique_ptr<LoopSelectionLane> lane;
    std::vector<bool> editing;
    std::vector<PreviewLoopRange> ranges;
};

// The press is 80 points from the start edge at 166.5, so it begins a new loop rather than
// changing the old one. Editing is reported as true on the press and as false on the release, once
// each.
TEST_F(LoopLaneWidgetTest, CreateAMissingLoopBesideTheSpan) {
    press(lane.get(), at(86.5));  // 20 s, outside the span and the handles' reach
    ASSERT_TRUE(lane->dragState());
    EXPECT_EQ(lane->dragState()->mode, LoopDragMode::create);
    EXPECT_EQ(editing, std::vector<bool>{true});
    drag(lane.get(), at(126.5));  // 30 s
    release(lane.get(), at(126.5));
    EXPECT_EQ(ranges.back(), (PreviewLoopRange{20, 30}));
    EXPECT_EQ(editing, (std::vector<bool>{true, false}));
    EXPECT_FALSE(lane->dragState());
}

// 206.5 is 50 s, the middle of the span. Moving by 40 points adds 10 s to both edges, so 40 to 60
// becomes 50 to 70 and keeps its 20 s.
TEST_F(LoopLaneWidgetTest, MoveTheSpanKeepingItsLength) {
    press(lane.get(), at(206.5));
    EXPECT_EQ(lane->dragState()->mode, LoopDragMode::move);
    drag(lane.get(), at(246.5));
    release(lane.get(), at(246.5));
    EXPECT_EQ(ranges.back(), (PreviewLoopRange{50, 70}));
}

// The 12 points between the pointer and the handle's centre are kept through the drag. The pointer
// ends at 298.5, but the edge goes to 286.5, which is 70 s; without the offset it would be 73 s.
TEST_F(LoopLaneWidgetTest, ResizeAnEdgeGrabbedOffCentreWithoutAJump) {
    press(lane.get(), at(246.5 + 12));  // 12 points right of the end handle's centre
    ASSERT_EQ(lane->dragState()->mode, LoopDragMode::resizeEnd);
    EXPECT_EQ(ranges.back(), (PreviewLoopRange{40, 60}));  // the press itself does not move the edge
    drag(lane.get(), at(286.5 + 12));
    EXPECT_EQ(ranges.back(), (PreviewLoopRange{40, 70}));
    release(lane.get(), at(286.5 + 12));
}

// No release ever arrives, so the lane's destruction has to send the closing false. Whoever acts
// on the editing flag would otherwise stay in the editing state.
TEST_F(LoopLaneWidgetTest, RemovingTheLaneDuringADragEndsTheEditing) {
    press(lane.get(), at(206.5));
    lane.reset();
    EXPECT_EQ(editing, (std::vector<bool>{true, false}));
}

// Base state for the deck tests: 120 s long, with no loop, so the lane starts hidden. Tests that
// move the playhead set playbackProgress to time / 120 to agree with this duration.
WaveformDeckState trackState() {
    WaveformDeckState s;
    s.track = DeckTrack{120, false, 0, "", true, 3};
    s.waveformValues = std::vector<double>(256, 0.6);
    s.player.duration = 120;
    return s;
}

// Both clicks land on the deck area itself, not on the canvas. The count staying at 1 shows that
// the same surface stops asking once a track is set.
TEST(WaveformDeckWidgetTest, ATapWithoutATrackAsksForOneAndWithATrackDoesNothing) {
    WaveformDeck deck;
    deck.resize(700, deck.sizeHint().height());
    int asked = 0;
    deck.setCallbacks({.onSelectTrack = [&] { ++asked; }});
    QTest::mouseClick(deck.deckArea(), Qt::LeftButton, {}, QPoint(40, 120));
    EXPECT_EQ(asked, 1);
    deck.setState(trackState());
    QTest::mouseClick(deck.deckArea(), Qt::LeftButton, {}, QPoint(5, 120));  // beside the canvas
    EXPECT_EQ(asked, 1);
}

TEST(WaveformDeckWidgetTest, ABusyTrackDimsTheCanvasAndItIgnoresClicks) {
    WaveformDeck deck;
    deck.resize(700, deck.sizeHint().height());
    std::vector<double> seeks;
    deck.setCallbacks({.onSeek = [&](double f) { seeks.push_back(f); }});
    WaveformDeckState state = trackState();
    state.track->isBusy = true;
    state.isWaveformLoading = true;
    deck.setState(state);
    EXPECT_TRUE(deck.canvas()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // isVisibleTo() asks whether the panel would be visible if the deck were. The deck is not
    // shown here, so isVisible() would be false in both states.
    EXPECT_TRUE(deck.statePanel()->isVisibleTo(&deck));
    state.track->isBusy = false;
    state.isWaveformLoading = false;
    deck.setState(state);
    EXPECT_FALSE(deck.canvas()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(deck.statePanel()->isVisibleTo(&deck));
    QTest::mouseClick(deck.canvas(), Qt::LeftButton, {}, deck.canvas()->plotRect().center().toPoint());
    EXPECT_EQ(seeks.size(), 1u);
}

// A loop over the whole 120 s puts its edges at the two ends of the plot, so the handle centres
// must line up with plot.left() and plot.right(). Both are mapped into deck coordinates first, and
// the 1 point tolerance covers the rounding in toPoint().
TEST(WaveformDeckWidgetTest, TheLaneAppearsWithALoopAndItsHandlesStandOverThePlotEdges) {
    WaveformDeck deck;
    deck.resize(800, 400);
    WaveformDeckState state = trackState();
    deck.setState(state);
    EXPECT_FALSE(deck.lane()->isVisibleTo(&deck));
    const int heightWithout = deck.sizeHint().height();
    state.player.loopRange = PreviewLoopRange{0, 120};
    deck.setState(state);
    ASSERT_TRUE(deck.lane()->isVisibleTo(&deck));
    EXPECT_GT(deck.sizeHint().height(), heightWithout);
    const LoopLaneGeometry g = loopLaneGeometry(deck.lane()->layout());
    const QPointF laneOrigin = deck.lane()->mapTo(&deck, deck.lane()->laneRect().topLeft().toPoint());
    const QRectF plot = deck.canvas()->plotRect();
    const QPointF plotOrigin = deck.canvas()->mapTo(&deck, QPoint(0, 0));
    EXPECT_NEAR(laneOrigin.x() + g.startCentre, plotOrigin.x() + plot.left(), 1.0);
    EXPECT_NEAR(laneOrigin.x() + g.endCentre, plotOrigin.x() + plot.right(), 1.0);
    // The lane stays left to right in a right-to-left window.
    deck.setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(deck.lane()->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(deck.canvas()->layoutDirection(), Qt::LeftToRight);
}

TEST(WaveformDeckWidgetTest, TheTimeRowReadsLeftToRightInARightToLeftWindow) {
    // The loop label "start -> end" must not be reordered into "end <- start" by a right-to-left window.
    WaveformDeck deck;
    deck.resize(700, 400);
    WaveformDeckState state = trackState();
    state.player.currentTime = 12.5;
    state.player.loopRange = PreviewLoopRange{62.5, 104};
    deck.setState(state);
    const QImage leftToRight = deck.timeRow()->grab().toImage();
    // The application's direction is process-wide, so it is put back before the comparison; the
    // tests that run later would otherwise inherit it.
    QApplication::setLayoutDirection(Qt::RightToLeft);
    deck.setLayoutDirection(Qt::RightToLeft);
    const QImage rightToLeft = deck.timeRow()->grab().toImage();
    QApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_TRUE(rightToLeft == leftToRight);
}

// The mastering panel's bar fills from where the language reads from: the left, or the right in Arabic,
// like the library rows and the export overlay.
TEST(WaveformDeckWidgetTest, TheMasteringBarFillsFromTheReadingStart) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
        WaveformDeck deck;
        deck.setLayoutDirection(direction);
        deck.resize(700, 400);
        WaveformDeckState state = trackState();
        state.track->isBusy = true;
        state.track->progress = 0.3;
        deck.setState(state);
        ASSERT_TRUE(deck.statePanel()->isVisibleTo(&deck));
        const QImage image = deck.statePanel()->grab().toImage();
        // The bar is 260 wide around the middle: 30 % of it is filled at one end, none at the other.
        const int middle = image.width() / 2;
        // The whole column is searched because the height of the bar within the panel is not fixed
        // here. The bar spans middle - 130 to middle + 130 and 30 % of it is 78 points, so the
        // fill covers -130 to -52 or +52 to +130; sampling at 110 falls well inside either.
        auto cyanAt = [&](int x) {
            for (int y = 0; y < image.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                if (c.blue() > 150 && c.green() > 120 && c.red() < 110) return true;
            }
            return false;
        };
        const bool left = cyanAt(middle - 110);
        const bool right = cyanAt(middle + 110);
        EXPECT_EQ(left, direction == Qt::LeftToRight);
        EXPECT_EQ(right, direction == Qt::RightToLeft);
    }
}

// A quarter of 200 is 50, so from the right the fill starts at 10 + 200 - 50 = 160. Fractions
// outside 0 to 1 are clamped. NaN passes unchanged through an ordinary clamp, since its
// comparisons are false, yet it must give an empty fill, at x = 210 from the right.
TEST(ProgressFill, GrowsFromTheReadingStartAndStaysInsideTheTrack) {
    const QRectF track(10, 5, 200, 6);
    struct Case {
        double fraction;
        Qt::LayoutDirection direction;
        QRectF expected;
    };
    for (const Case& c : {Case{0.25, Qt::LeftToRight, QRectF(10, 5, 50, 6)},
                          Case{0.25, Qt::RightToLeft, QRectF(160, 5, 50, 6)},
                          Case{1.7, Qt::RightToLeft, QRectF(10, 5, 200, 6)},
                          Case{-0.2, Qt::LeftToRight, QRectF(10, 5, 0, 6)},
                          Case{std::nan(""), Qt::RightToLeft, QRectF(210, 5, 0, 6)}}) {
        EXPECT_EQ(progressFillRect(track, c.fraction, c.direction), c.expected) << c.fraction;
    }
}

// Reports from the lane enable looping but are not final while the drag lasts. Muting follows the
// editing flag, so each true needs exactly one false, whether the drag ends by a release or
// because the loop disappears under it.
TEST(WaveformDeckWidgetTest, ALaneDragMutesUntilItEndsOrTheLoopGoes) {
    WaveformDeck deck;
    deck.resize(800, 400);
    std::vector<bool> muted;
    std::vector<LoopReport> loops;
    deck.setCallbacks({.onLoopRangeChange =
                           [&](std::optional<PreviewLoopRange> r, bool e, bool f) {
                               loops.push_back({r, e, f});
                           },
                       .onLoopEditingChange = [&](bool m) { muted.push_back(m); }});
    WaveformDeckState state = trackState();
    state.player.loopRange = PreviewLoopRange{40, 60};
    deck.setState(state);
    LoopSelectionLane* lane = deck.lane();
    const LoopLaneGeometry g = loopLaneGeometry(lane->layout());
    const QPointF middle(kLoopLaneOverflow + (g.startCentre + g.endCentre) / 2, lane->height() / 2.0);
    press(lane, middle);
    drag(lane, middle + QPointF(30, 0));
    ASSERT_FALSE(loops.empty());
    EXPECT_TRUE(loops.back().enableLooping);
    EXPECT_FALSE(loops.back().isFinal);
    release(lane, middle + QPointF(30, 0));
    EXPECT_EQ(muted, (std::vector<bool>{true, false}));

    press(lane, middle);
    state.player.loopRange.reset();  // the loop is cleared while the lane is dragged
    deck.setState(state);
    EXPECT_FALSE(deck.lane()->isVisibleTo(&deck));
    EXPECT_EQ(muted, (std::vector<bool>{true, false, true, false}));
}

TEST(WaveformDeckWidgetTest, ClosingTheDeckDuringALaneDragUnmutesOnce) {
    // Declared before the deck because destroying the deck calls back into this vector.
    std::vector<bool> muted;
    auto deck = std::make_unique<WaveformDeck>();
    deck->resize(800, 400);
    deck->setCallbacks({.onLoopEditingChange = [&](bool m) { muted.push_back(m); }});
    WaveformDeckState state = trackState();
    state.player.loopRange = PreviewLoopRange{40, 60};
    deck->setState(state);
    // The centre of the lane stands for 60 of 120 s, the end of the loop, so this press meets its
    // end edge rather than the middle of the span. The test only needs some drag to be open when
    // the deck goes.
    press(deck->lane(), QPointF(deck->lane()->width() / 2.0, deck->lane()->height() / 2.0));
    deck.reset();
    EXPECT_EQ(muted, (std::vector<bool>{true, false}));
}

// One local file in the list is enough to accept a drag, but only the local paths reach the
// callback. A drag with remote addresses alone is refused and does not switch the highlight on.
TEST(WaveformDeckWidgetTest, DropsTakeLocalFilesOnlyAndHighlightWhileHovering) {
    WaveformDeck deck;
    deck.resize(700, deck.sizeHint().height());
    std::vector<bool> targeted;
    std::vector<std::vector<std::string>> dropped;
    deck.setCallbacks({.onDropFiles =
                           [&](const std::vector<std::string>& paths) {
                               dropped.push_back(paths);
                               return true;
                           },
                       .onDropTargetedChange = [&](bool t) { targeted.push_back(t); }});
    QWidget* area = deck.deckArea();
    const QPoint centre = area->rect().center();

    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.com/song.wav"))});
    QDragEnterEvent remoteEnter(centre, Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &remoteEnter);
    EXPECT_FALSE(remoteEnter.isAccepted());
    EXPECT_TRUE(targeted.empty());

    QMimeData local;
    local.setUrls({QUrl(QStringLiteral("https://example.com/a.wav")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/song.wav"))});
    QDragEnterEvent enter(centre, Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(targeted, std::vector<bool>{true});
    // Qt sends no leave event after a drop, so the drop itself has to switch the highlight off.
    QDropEvent drop(centre, Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(targeted, (std::vector<bool>{true, false}));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], std::vector<std::string>{"/tmp/song.wav"});
}

}  // namespace
}  // namespace zantoro::views

namespace zantoro::views {
namespace {

// Runs the event loop in short slices until the condition holds or about 5 s have passed.
// Animations and scheduled repaints advance only while events are processed, so sleeping alone
// would not do. The last check decides the result, so a condition met in the final slice still
// counts.
bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return condition();
}

// Once the deck is shown the lane slides instead of switching, so its end positions are awaited.
// Ending the edit and refusing the mouse may not wait for the slide, or the lane could still be
// dragged on its way out.
TEST(WaveformDeckWidgetTest, OnScreenTheLaneSlidesInAndOutAndStopsEditingAtOnce) {
    WaveformDeck deck;
    // The deck counts as visible, and so animates, without a window appearing on the screen.
    deck.setAttribute(Qt::WA_DontShowOnScreen);
    deck.resize(800, 400);
    std::vector<bool> muted;
    deck.setCallbacks({.onLoopEditingChange = [&](bool m) { muted.push_back(m); }});
    WaveformDeckState state = trackState();
    deck.setState(state);
    deck.show();
    const int areaTopWithout = deck.deckArea()->y();
    state.player.loopRange = PreviewLoopRange{40, 60};
    deck.setState(state);
    EXPECT_TRUE(deck.lane()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return deck.lane()->geometry().top() == 0; }));
    EXPECT_GT(deck.deckArea()->y(), areaTopWithout);

    const QPointF middle(deck.lane()->width() / 2.0, deck.lane()->height() / 2.0);
    press(deck.lane(), middle);
    state.player.loopRange.reset();
    deck.setState(state);
    EXPECT_EQ(muted, (std::vector<bool>{true, false}));  // at once, not after the animation
    EXPECT_TRUE(deck.lane()->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(waitUntil([&] { return !deck.lane()->isVisible(); }));
    EXPECT_EQ(deck.deckArea()->y(), areaTopWithout);
}

// Every paint event one widget gets, by its region.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* widget) { widget->installEventFilter(this); }
    std::vector<QRect> rects;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // rect() is the bounding box of the repainted region. Two narrow strips far apart in one
        // event are therefore logged as one wide rectangle. Returning false below lets the widget
        // paint as usual.
        if (event->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

// A player tick 20 times a second moves the playhead a few pixels and the elapsed time (shown to the
// millisecond): only the strip the playhead crossed repaints (and so the deck behind it), and of the time
// row only the elapsed time. A change of what else the row shows repaints all of it.
TEST(WaveformDeckWidgetTest, APlayerTickRepaintsThePlayheadStripAndTheElapsedTimeOnly) {
    WaveformDeck deck;
    deck.resize(700, deck.sizeHint().height());
    WaveformDeckState state = trackState();
    state.player.currentTime = 30.0;
    state.player.playbackProgress = 0.25;
    deck.setState(state);
    deck.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&deck));
    // Paints still pending from showing the deck are handled before the logs are attached, so
    // full-size first paints are not counted.
    QApplication::processEvents();
    PaintLog canvas(deck.canvas());
    PaintLog timeRow(deck.timeRow());

    for (const double time : {30.05, 30.10, 31.0}) {
        // The logs are cleared before setState() so that they hold only what this tick repaints.
        // The longest step, 0.9 of 120 s, moves the playhead less than 6 points in a 700 point
        // deck, so a width under 40 leaves room for the glow but not for a full repaint.
        canvas.rects.clear();
        timeRow.rects.clear();
        state.player.currentTime = time;
        state.player.playbackProgress = time / 120;
        deck.setState(state);
        ASSERT_TRUE(waitUntil([&] { return !canvas.rects.empty() && !timeRow.rects.empty(); })) << time;
        for (const QRect& r : canvas.rects)
            EXPECT_LT(r.width(), 40) << time << ": " << r.x() << "+" << r.width();
        for (const QRect& r : timeRow.rects) {
            EXPECT_EQ(r.left(), 0) << time;
            EXPECT_LT(r.right(), deck.timeRow()->width() / 4) << time;
        }
    }

    timeRow.rects.clear();
    state.player.loopRange = PreviewLoopRange{10, 20};
    deck.setState(state);
    // Waits for one rectangle of the full row width; narrower paints may be logged beside it.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(timeRow.rects.begin(), timeRow.rects.end(),
                           [&](const QRect& r) { return r.width() == deck.timeRow()->width(); });
    }));
}

// What a run of partial repaints leaves on screen equals the deck painted afresh: no trail of the playhead
// or its glow, no stale played layer, no stale elapsed time. Small steps forward leave the old glow outside
// the new strip; a seek back jumps over them.
TEST(WaveformDeckWidgetTest, PlayingLeavesOnScreenWhatAFreshPaintShows) {
    WaveformDeck deck;
    deck.resize(700, deck.sizeHint().height());
    WaveformDeckState state = trackState();
    // Heights vary between 0.2 and 0.9, so a stale column differs from its neighbours and shows up
    // in the comparison.
    for (size_t i = 0; i < state.waveformValues.size(); ++i)
        state.waveformValues[i] = 0.2 + 0.7 * std::abs(std::sin(static_cast<double>(i) * 0.37));
    deck.setState(state);
    deck.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&deck));
    PaintLog canvas(deck.canvas());
    // Reads the pixels already in the window. QWidget::grab() would render the deck anew and hide
    // exactly the leftovers this test looks for.
    auto onScreen = [&] {
        return deck.screen()->grabWindow(deck.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    for (const double time : {30.0, 30.05, 30.1, 34.0, 12.5, 12.55, 12.6, 60.0, 60.05}) {
        canvas.rects.clear();
        state.player.currentTime = time;
        state.player.playbackProgress = time / 120;
        deck.setState(state);
        // Each step has to be painted before the next one is set. Pending updates merge into a
        // single region, which would cover up traces left between two small steps.
        ASSERT_TRUE(waitUntil([&] { return !canvas.rects.empty(); })) << time;
        QApplication::processEvents();
    }
    const QImage partial = onScreen();
    // repaint() paints at once, without waiting for the event loop, so the next capture already
    // shows the fresh picture.
    deck.repaint();
    const QImage fresh = onScreen();
    // Two null images compare equal, so a failed capture would otherwise pass.
    ASSERT_FALSE(partial.isNull());
    EXPECT_TRUE(partial == fresh);
}

}  // namespace
}  // namespace zantoro::views
