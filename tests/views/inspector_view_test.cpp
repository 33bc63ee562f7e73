/*
 * Drives the inspector's widgets with synthetic mouse events and checks what they report and what
 * they show, without a view model behind them. The fixture holds a plain values record; the
 * callbacks given to the inspector log what arrives, and the two that change an option also store
 * it and publish the record again, so a control sees its own write come back. Tests change the
 * record and call publish() to play the part of the application. Time is virtual: write throttling
 * moves on when a test advances the scheduler or its clock, while layout and painting still need
 * the Qt event loop to run.
 */
#include "views/inspector/inspector_view.h"

#include <QAbstractButton>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <functional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "views/controls/help_badge.h"
#include "views/controls/studio_label.h"
#include "views/inspector/inspector_controls.h"
#include "views/inspector/studio_slider.h"
#include "views/support/paint_log.h"
#include "views/support/views_test_environment.h"
#include "views/support/widget_events.h"

namespace zantoro::views {
namespace {

using namespace std::chrono_literals;
using zantoro::testing::click;

// The inspector bound to a plain options record, as the view model binding will: every write is applied
// and published back at once, so the echo reaches the sliders like the real one.
class InspectorHarness : public ::testing::Test {
protected:
    void SetUp() override {
        inspector = std::make_unique<InspectorView>(clock, scheduler);
        values.canEditMasteringSettings = true;
        values.versions.isEnabled = true;
        // The second number is the render progress as a fraction: a loading version with 0.3 is
        // shown as "30%".
        for (DynamicsStyle s : allDynamicsStyles)
            values.versions.buttonStates[s] = {MasterVersionAvailability::ready, 1};
        InspectorActions a;
        a.setMasteringOption = [this](double MasteringOptions::*field, double v) {
            // Logged before the permission check below, so a write from a control that should be
            // disabled still shows up in the list. That is what makes an empty list proof that the
            // control itself held the edit back.
            writes.push_back({field, v, clock.now()});
            if (!values.canEditMasteringSettings) return;
            values.options.*field = v;
            // Publishing from inside the callback means setValues() runs while the slider is still
            // handling its mouse event. The slider has to take this echo of its own value without
            // ending the drag.
            publish();
        };
        // The ambience depth has its own callback and its own log, which holds values without
        // times. The spacing of its writes therefore can't be checked, just their number and
        // values.
        a.setAmbienceDepth = [this](double v) {
            ambienceWrites.push_back(v);
            values.options.ambienceDepth = v;
            publish();
        };
        a.commitMasteringControlChange = [this] { ++commits; };
        // The choice is recorded but the options stay as they are, so a test that wants to see the
        // preset's effect has to set loudness and ceiling itself and publish.
        a.applyDeliveryPreset = [this](MasteringDeliveryPreset p) { presets.push_back(p); };
        a.selectMasterVersion = [this](DynamicsStyle s) { versions.push_back(s); };
        a.resetControls = [this] { ++resets; };
        a.copySettings = [this] { toolbar.push_back("copy"); };
        a.pasteSettings = [this] { toolbar.push_back("paste"); };
        a.savePreset = [this] { toolbar.push_back("save"); };
        a.openPreset = [this] { toolbar.push_back("open"); };
        inspector->setActions(a);
        publish();
        inspector->resize(360, 900);
        inspector->show();
    }
    // Hands over the whole record, so anything a test changed in it since the last call reaches
    // the widgets at the same time.
    void publish() { inspector->setValues(values); }

    QWidget* track(double MasteringOptions::*field) { return inspector->slider(field)->trackArea(); }
    // The fraction is measured from the physical left edge in both layout directions. In a
    // right-to-left layout 0.75 is therefore a quarter of the way along the track.
    QPointF at(QWidget* track, double fraction) { return QPointF(fraction * track->width(), 10); }

    struct Write {
        double MasteringOptions::*field;
        double value;
        Clock::TimePoint time;
    };
    // The clock and scheduler are declared before the inspector that is built on them; members are
    // destroyed in reverse order, so both outlive it.
    VirtualClock clock;
    ManualScheduler scheduler{clock};
    std::unique_ptr<InspectorView> inspector;
    InspectorValues values;
    std::vector<Write> writes;
    std::vector<double> ambienceWrites;
    int commits = 0;
    std::vector<MasteringDeliveryPreset> presets;
    std::vector<DynamicsStyle> versions;
    int resets = 0;
    std::vector<std::string> toolbar;
};

// The last drag stands at 20/25 = 0.8 of the track and the release at 0.9, so the final value can
// come from nothing but the release. A slider that dropped it, or wrote an older throttled value
// after it, would end on the wrong number.
TEST_F(InspectorHarness, DraggingEachSliderThrottlesWritesSnapsToItsStepAndCommitsOnce) {
    zantoro::testing::GermanNumberLocale german;  // the locale a German desktop gives the process
    for (const InspectorSliderRow& row : inspectorSliderRows()) {
        SCOPED_TRACE(std::string(row.titleKey));
        writes.clear();
        ambienceWrites.clear();
        commits = 0;
        QWidget* t = track(row.field);
        const auto start = clock.now();
        zantoro::testing::press(t, at(t, 0.0));
        for (int i = 1; i <= 20; ++i) {  // 20 drag events 5 ms apart: 100 ms of dragging
            scheduler.advance(5ms);
            zantoro::testing::drag(t, at(t, i / 25.0));
        }
        scheduler.advance(5ms);
        zantoro::testing::release(t, at(t, 0.9));
        // Gives a throttled write left over from the drag time to fire. If the release had not
        // cancelled it, it would appear as an extra, outdated last value.
        scheduler.advance(1s);

        std::vector<double> written;
        if (row.isAmbience) {
            written = ambienceWrites;
            EXPECT_TRUE(writes.empty());
        } else {
            for (const auto& w : writes) {
                EXPECT_EQ(w.field, row.field);
                written.push_back(w.value);
            }
            // The loop stops before the last gap because the write at the release goes out at
            // once, however recent the one before it. The other gaps must reach 22 ms, just under
            // the throttle interval of 1/45 s, about 22.2 ms.
            for (size_t i = 1; i + 1 < writes.size(); ++i)
                EXPECT_GE(writes[i].time - writes[i - 1].time, 22ms);
        }
        // About one write per 1/45 s over 105 ms, plus the one at the press and the final one.
        EXPECT_GE(written.size(), 4u);
        EXPECT_LE(written.size(), 7u);
        EXPECT_EQ(commits, 1);
        ASSERT_FALSE(written.empty());
        // The position is turned into a value linearly and then snapped by the slider's own model,
        // so the test needs no rounding rule of its own.
        const double expectedFinal =
            inspector->slider(row.field)->model().snappedValue(row.lower + 0.9 * (row.upper - row.lower));
        EXPECT_DOUBLE_EQ(written.back(), expectedFinal);
        for (double v : written) {
            EXPECT_GE(v, row.lower);
            EXPECT_LE(v, row.upper);
            // Steps are counted from zero, not from the row's lower end. The small tolerance is
            // there because decimal steps such as 0.1 have no exact binary form.
            const double steps = v / row.step;
            EXPECT_NEAR(steps, std::round(steps), 1e-6) << v;
        }
        // Exact equality is intended: the snapped number must pass through the callback and the
        // record unchanged.
        EXPECT_EQ(values.options.*row.field, expectedFinal);
        (void)start;
    }
    // Value texts stay locale-free under the German locale.
    EXPECT_EQ(inspector->slider(&MasteringOptions::loudness)->valueText(), "-7.5 LUFS");
    EXPECT_EQ(inspector->slider(&MasteringOptions::air)->valueText(), "+4 dB");
}

TEST_F(InspectorHarness, RightToLeftTracksRunFromTheRightEdge) {
    // Child widgets without a direction of their own inherit this one, so the slider follows the
    // inspector.
    inspector->setLayoutDirection(Qt::RightToLeft);
    QWidget* t = track(&MasteringOptions::stereoWidth);
    zantoro::testing::press(t, at(t, 0.75));  // a quarter of the way from the leading (right) edge
    zantoro::testing::release(t, at(t, 0.75));
    // A quarter of a track running from -100 to 100 is -100 + 0.25 * 200 = -50. Without mirroring,
    // the same point would give a value on the positive side.
    EXPECT_EQ(values.options.stereoWidth, -50);
    StudioSlider* slider = inspector->slider(&MasteringOptions::stereoWidth);
    // The reverse mapping has to be mirrored too, since the thumb and the double-click test around
    // it are placed with it. One pixel is allowed for rounding.
    EXPECT_NEAR(slider->trackXForValue(-50), 0.75 * t->width(), 1);
}

TEST_F(InspectorHarness, DoubleClickOnTheThumbResetsToTheRenderedValue) {
    values.resetOptions.loudness = -14;
    values.options.loudness = -9;
    publish();
    QWidget* t = track(&MasteringOptions::loudness);
    StudioSlider* slider = inspector->slider(&MasteringOptions::loudness);
    const QPointF thumb(slider->trackXForValue(-9), 10);
    // Qt delivers a double-click as press, release, double-click, release, and the test replays
    // that order. The first pair lands on the thumb's centre, so the thumb is still at -9 when the
    // double-click is judged.
    zantoro::testing::press(t, thumb);
    zantoro::testing::release(t, thumb);
    zantoro::testing::doubleClick(t, thumb + QPointF(20, 0));  // within 26 pt of the thumb centre
    zantoro::testing::release(t, thumb + QPointF(20, 0));      // ignored
    EXPECT_EQ(values.options.loudness, -14);
    // One commit ends the first click and one the reset. A third would mean that the last release
    // was taken as the end of another edit, which would also move the value to the pointer.
    EXPECT_EQ(commits, 2);
    EXPECT_EQ(slider->valueText(), "-14.0 LUFS");
}

TEST_F(InspectorHarness, NothingIsEditableWithoutARenderedMaster) {
    values.canEditMasteringSettings = false;
    values.versions.isEnabled = false;
    publish();
    QWidget* t = track(&MasteringOptions::loudness);
    zantoro::testing::press(t, at(t, 0.2));
    zantoro::testing::release(t, at(t, 0.2));
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(commits, 0);
    // isVisible() is true only when all the parents are shown as well, which is why SetUp shows
    // the inspector.
    EXPECT_TRUE(inspector->controlGroupDim()->isVisible());
    EXPECT_EQ(inspector->controlGroupDim()->geometry(), inspector->controlGroup()->rect());
    EXPECT_FALSE(inspector->toolbar()->button(0)->isEnabled());
    EXPECT_FALSE(inspector->resetButton()->isEnabled());
    // The ceiling menu does not open; its header still shows the ceiling.
    EXPECT_FALSE(inspector->truePeakRow()->menuButton()->isEnabled());
    click(inspector->truePeakRow()->menuButton());
    // GoogleTest builds a new fixture for each test, so a menu found here could only come from the
    // click just made.
    EXPECT_EQ(inspector->truePeakRow()->findChild<QMenu*>(), nullptr);
    EXPECT_EQ(inspector->truePeakRow()->headerValueLabel()->text(), "-1 dBTP");
    for (DynamicsStyle s : allDynamicsStyles)
        EXPECT_FALSE(inspector->versionPicker()->button(s)->isEnabled());
    click(inspector->presetGrid()->button(MasteringDeliveryPreset::clubDj));
    EXPECT_TRUE(presets.empty());

    // The version picker's own flag is still off here, so the dim going away shows that it follows
    // canEditMasteringSettings alone.
    values.canEditMasteringSettings = true;
    publish();
    EXPECT_FALSE(inspector->controlGroupDim()->isVisible());
}

// While the track is busy or an export runs the rows are dimmed, and the player's readings keep changing.
// Such a change repaints the changed control and the dim over it, never the whole column: an offscreen
// pass over every row at each reading would hold the window up.
TEST_F(InspectorHarness, AChangeInsideTheDimmedRowsRepaintsOnlyThatControl) {
    values.canEditMasteringSettings = false;
    publish();
    // A window gets no paint events until it is exposed, and the log below would then have nothing
    // to record.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(inspector.get()));
    for (int i = 0; i < 3; ++i) QApplication::processEvents();  // layouts settle over a few passes
    const QRect rows = zantoro::testing::frameInWindow(inspector->controlGroup());
    struct Change {
        const char* name;
        std::function<void()> apply;
        QWidget* control;
    };
    // The order matters: the second change relies on the readings that the first one has already
    // put on the pills.
    const std::vector<Change> changes = {
        {"peak readings", [&] { inspector->setPeakReadings(1.5, 3.25); }, inspector->peakPills()},
        {"a slider's value (a refresh of the studio)",
         [&] {
             // publish() sends the whole record, including the readings. With the same 1.5 and
             // 3.25 the pills have nothing new to show; other numbers would repaint them outside
             // the slider's frame and fail the check.
             values.clipperShaveDb = 1.5;  // as the player reported them
             values.limiterGainReductionDb = 3.25;
             values.options.loudness = -11;
             publish();
         },
         inspector->slider(&MasteringOptions::loudness)},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // A new log for each change keeps the paints of the previous one out of the result.
        zantoro::testing::WindowPaintLog log(inspector.get());
        change.apply();
        // A widget update is merely scheduled by the change; the paint events arrive when the
        // event loop runs.
        QApplication::processEvents();
        const QRect allowed = zantoro::testing::frameInWindow(change.control);
        // An empty list would also result if nothing had been painted at all, so the next check
        // asks for the dim's own repaint.
        EXPECT_THAT(log.outside(allowed), ::testing::IsEmpty()) << "rows " << rows.height() << " high";
        EXPECT_TRUE(log.painted("controlRowsDim"));
    }
}

TEST_F(InspectorHarness, PresetsVersionsToolbarAndResetReportTheirChoice) {
    click(inspector->presetGrid()->button(MasteringDeliveryPreset::appleAlbum));
    EXPECT_EQ(presets, std::vector{MasteringDeliveryPreset::appleAlbum});
    // The click above was just recorded, so the preset's targets, -16 and -1, are entered by hand.
    // The header is worked out from these values and not from the last button clicked, hence
    // "Custom" once loudness is 0.1 off.
    values.options.loudness = -16;
    values.options.truePeakDbTP = -1;
    publish();
    EXPECT_EQ(inspector->presetGrid()->headerValueLabel()->text(), "Apple Music Album");
    values.options.loudness = -16.1;
    publish();
    EXPECT_EQ(inspector->presetGrid()->headerValueLabel()->text(), "Custom");

    values.versions.buttonStates[DynamicsStyle::denser] = {MasterVersionAvailability::loading, 0.3};
    values.versions.buttonStates[DynamicsStyle::neutral] = {MasterVersionAvailability::unavailable,
                                                            std::nullopt};
    publish();
    // Three versions are clicked, ready, loading and unavailable, and just the ready one may reach
    // the callback.
    click(inspector->versionPicker()->button(DynamicsStyle::punchier));
    click(inspector->versionPicker()->button(DynamicsStyle::denser));
    click(inspector->versionPicker()->button(DynamicsStyle::neutral));
    EXPECT_EQ(versions, std::vector{DynamicsStyle::punchier});
    EXPECT_EQ(inspector->versionPicker()->presentation(DynamicsStyle::denser).percentText, "30%");
    // A loading version's spinner turns, except under a modal layer (the export's overlay).
    EXPECT_TRUE(inspector->versionPicker()->isSpinnerRunning());
    values.versions.isCovered = true;
    publish();
    EXPECT_FALSE(inspector->versionPicker()->isSpinnerRunning());
    values.versions.isCovered = false;
    publish();
    EXPECT_TRUE(inspector->versionPicker()->isSpinnerRunning());

    for (int i = 0; i < 4; ++i) click(inspector->toolbar()->button(i));
    EXPECT_EQ(toolbar, (std::vector<std::string>{"copy", "paste", "save", "open"}));

    EXPECT_FALSE(inspector->resetButton()->isEnabled());  // nothing differs
    // The button follows this published flag. The options were moved to -16.1 above and it stayed
    // disabled, so the view does not compare the settings itself.
    values.controlsDifferFromRenderedMaster = true;
    publish();
    ASSERT_TRUE(inspector->resetButton()->isEnabled());
    inspector->resetButton()->click();
    EXPECT_EQ(resets, 1);
}

TEST_F(InspectorHarness, TruePeakMenuChecksTheCurrentCeilingAndResets) {
    values.options.truePeakDbTP = -1;
    values.resetOptions.truePeakDbTP = -2;
    publish();
    TruePeakCeilingRow* row = inspector->truePeakRow();
    EXPECT_EQ(row->headerValueLabel()->text(), "-1 dBTP");
    QMenu* menu = row->buildMenu();
    std::vector<QAction*> entries;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) entries.push_back(a);
    // Eight ceilings and the reset entry; separators were left out so that the indexes below count
    // ceilings. Entries 0, 2, 4 and 6 are 0, -0.5, -1 and -1.5 dBTP.
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[0]->text(), "0 dBTP");
    EXPECT_EQ(entries[6]->text(), "-1.5 dBTP");
    int checked = 0;
    // The mark is a dynamic property of the action, not QAction's own checked state. The loop
    // stops at 8 to leave out the reset entry.
    for (int i = 0; i < 8; ++i) checked += entries[i]->property("checkedMark").toBool();
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(entries[4]->property("checkedMark").toBool());
    entries[2]->trigger();
    EXPECT_EQ(values.options.truePeakDbTP, -0.5);
    EXPECT_EQ(row->headerValueLabel()->text(), "-0.5 dBTP");
    // The menu is built again so that it reflects the ceiling just chosen. Its reset entry puts
    // back -2 from resetOptions, not the -1 the test started with.
    row->buildMenu()->findChild<QAction*>("resetAction")->trigger();
    EXPECT_EQ(values.options.truePeakDbTP, -2);
    EXPECT_EQ(commits, 0);  // the menu has no edit-end hook

    // -0.3 lies between two entries, and the menu must then mark none instead of the nearest one.
    values.options.truePeakDbTP = -0.3;
    publish();
    menu = row->buildMenu();
    for (QAction* a : menu->actions()) EXPECT_FALSE(a->property("checkedMark").toBool());
}

TEST_F(InspectorHarness, HelpBadgesOnlyWhereThereIsHelpAndTheyToggleTheirPopover) {
    PlatformHelpBadge* badge = inspector->slider(&MasteringOptions::loudness)->helpBadge();
    // isVisibleTo() asks whether the badge or a parent below the inspector is hidden, so being
    // scrolled out of view makes no difference.
    EXPECT_TRUE(badge->isVisibleTo(inspector.get()));
    EXPECT_FALSE(inspector->slider(&MasteringOptions::warmth)->helpBadge()->isVisibleTo(inspector.get()));
    badge->click();
    EXPECT_TRUE(badge->isPresented());
    badge->click();
    EXPECT_FALSE(badge->isPresented());
}

TEST_F(InspectorHarness, ResetRowFloatsOnlyBeyondEightPointsOfScroll) {
    inspector->resize(360, 500);
    QScrollBar* bar = inspector->scrollArea()->verticalScrollBar();
    // A scroll bar clamps setValue() to its maximum, so with too little to scroll the step to 9
    // would silently stop short and the test would fail for the wrong reason.
    ASSERT_GT(bar->maximum(), 9);
    bar->setValue(8);
    EXPECT_FALSE(inspector->isScrolled());
    bar->setValue(9);
    EXPECT_TRUE(inspector->isScrolled());
    bar->setValue(3);
    EXPECT_FALSE(inspector->isScrolled());
}

TEST_F(InspectorHarness, StrengthTextFollowsTheRenderedMasterAndAnOutsideChangeStopsTheDrag) {
    values.resetOptions.masteringStrength = 1;
    values.options.masteringStrength = 2;
    publish();
    // The text shows the distance from the rendered master, 2 - 1 = +1, and not the strength
    // itself.
    EXPECT_EQ(inspector->slider(&MasteringOptions::masteringStrength)->valueText(), "Stronger (+1)");

    QWidget* t = track(&MasteringOptions::loudness);
    zantoro::testing::press(t, at(t, 0.5));
    // Just 2 ms after the press, well inside the 1/45 s interval, so the drag's value is held back
    // as a pending write instead of being sent.
    clock.advance(2ms);
    zantoro::testing::drag(t, at(t, 0.6));
    EXPECT_TRUE(inspector->slider(&MasteringOptions::loudness)->model().hasPendingCommit());
    values.options.loudness = -20;  // e.g. a preset applied by a shortcut
    publish();
    EXPECT_FALSE(inspector->slider(&MasteringOptions::loudness)->model().hasPendingCommit());
    // Runs well past the throttle interval: a pending write that survived would now replace -20
    // with the dragged value.
    scheduler.advance(1s);
    EXPECT_EQ(values.options.loudness, -20);
}

}  // namespace
}  // namespace zantoro::views
namespace zantoro::views {
namespace {
// Arabic: readouts such as "-14.0 LUFS" are shown as left-to-right isolates so the sign stays in front of
// the number; a translated sentence keeps its order with only its number isolated.
TEST_F(InspectorHarness, ReadoutsKeepTheirSignInFrontInRightToLeftLayouts) {
    // Changing the language alone does not mirror the inspector; the layout direction is set
    // separately below, and the label is checked before and after.
    zantoro::testing::setViewLanguage("ar");
    values.resetOptions.masteringStrength = 0;
    values.options.masteringStrength = 1.5;
    values.options.loudness = -14;
    values.options.truePeakDbTP = -0.5;
    publish();
    // U+2066 opens a left-to-right isolate and U+2069 closes it. Both are invisible, but they
    // count in string comparisons.
    const QString lri(QChar(0x2066)), pdi(QChar(0x2069));
    StudioSlider* loudness = inspector->slider(&MasteringOptions::loudness);
    EXPECT_EQ(loudness->valueLabel()->text(), "-14.0 LUFS");  // left to right: exactly as written
    inspector->setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(loudness->valueLabel()->text(), lri + "-14.0 LUFS" + pdi);
    // The marks belong to the label alone; valueText() stays plain, so code comparing it gets the
    // same text in both directions.
    EXPECT_EQ(loudness->valueText(), "-14.0 LUFS");
    EXPECT_EQ(inspector->truePeakRow()->headerValueLabel()->text(), lri + "-0.5 dBTP" + pdi);
    for (QAction* a : inspector->truePeakRow()->buildMenu()->actions())
        if (!a->isSeparator() && a->objectName() != "resetAction")
            EXPECT_TRUE(a->text().startsWith(lri)) << a->text().toStdString();

    // Values written while right to left still update the isolated text.
    values.options.loudness = -9.5;
    publish();
    EXPECT_EQ(loudness->valueLabel()->text(), lri + "-9.5 LUFS" + pdi);
    // This readout is a translated phrase, so it must not be isolated as a whole. Just its number
    // is, here 1.5 - 0 = +1.5.
    const QString strength = inspector->slider(&MasteringOptions::masteringStrength)->valueLabel()->text();
    EXPECT_FALSE(strength.startsWith(lri));
    EXPECT_TRUE(strength.contains(lri + "+1.5" + pdi)) << strength.toStdString();

    // Loudness has the isolate around its number with the unit outside, while the ceiling is
    // isolated together with its unit.
    EXPECT_EQ(deliveryPresetTargetText(MasteringDeliveryPreset::clubDj, true),
              "\u2066-8.0\u2069 LUFS · \u2066-0.5 dBTP\u2069");
}

// The two pills share a row when their texts fit, and stand one above the other in a narrower column.
TEST(PeakPills, StackWhenTheirTextsWouldHaveToShrinkTooFar) {
    PeakPillsView pills;
    EXPECT_FALSE(pills.isStacked(900));
    EXPECT_TRUE(pills.isStacked(200));
    // Heights are whole pixels, so being greater than twice the single row minus one means at
    // least twice its height.
    EXPECT_GT(pills.heightForWidth(200), pills.heightForWidth(900) * 2 - 1);
    // The decision does not depend on the readings, so the column does not jump while playing.
    const bool before = pills.isStacked(320);
    // These readings have more digits to show, which would change the answer at 320 if the choice
    // were based on the current texts.
    pills.setReadings(12.5, 24.75);
    EXPECT_EQ(pills.isStacked(320), before);
}

// At rest the reset button has the same width before the first scroll as after scrolling back, lined up
// with the version picker above it.
TEST_F(InspectorHarness, ResetRowHasItsRestingInsetFromTheStart) {
    inspector->resize(360, 500);
    // Lets the pending layout run; a geometry read straight after the resize could still be the
    // old one.
    QApplication::processEvents();
    QAbstractButton* reset = inspector->resetButton();
    const QRect fresh = reset->geometry();
    QScrollBar* bar = inspector->scrollArea()->verticalScrollBar();
    bar->setValue(40);
    // Jumps to the end of the running animation, so the test needs no real waiting and compares
    // resting states.
    inspector->finishAnimations();
    bar->setValue(0);
    inspector->finishAnimations();
    QApplication::processEvents();
    EXPECT_EQ(reset->geometry(), fresh);
    EXPECT_EQ(reset->mapTo(inspector.get(), QPoint(0, 0)).x(), 4);
    // An inset of 4 on both sides: at a width of 360 the button is 352 wide.
    EXPECT_EQ(reset->width(), inspector->width() - 8);
}

TEST_F(InspectorHarness, FloatingResetRowGrowsByItsInsets) {
    inspector->resize(360, 500);
    QApplication::processEvents();
    QAbstractButton* reset = inspector->resetButton();
    const int restHeight = reset->parentWidget()->height();
    const int buttonHeight = reset->height();
    inspector->scrollArea()->verticalScrollBar()->setValue(40);
    inspector->finishAnimations();
    QApplication::processEvents();
    EXPECT_EQ(reset->height(), buttonHeight);
    // The extra 44 pixels go to the row around the button, which keeps its own height.
    EXPECT_EQ(reset->parentWidget()->height(), restHeight + 32 + 12);  // insets and room for the shadow
}
}  // namespace
}  // namespace zantoro::views
