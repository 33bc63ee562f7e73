// The inspector on the real view model: a mastered song with its other versions rendering in the background
// (a scripted mastering service), the widgets bound as the window binds them, and every control driven by
// mouse events. What reaches the view model, and what it keeps for the selected track, is checked there.
#include <QAbstractButton>
#include <QApplication>
#include <QLocale>
#include <QMenu>

#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "studio/library/library_snapshot.h"
#include "studio/library/master_versions.h"
#include "studio/support/import_fixture.h"
#include "views/binding/studio_views_binding.h"
#include "views/controls/help_badge.h"
#include "views/controls/studio_label.h"
#include "views/inspector/inspector_controls.h"
#include "views/inspector/studio_slider.h"
#include "views/support/views_test_environment.h"
#include "views/support/widget_events.h"
#include "views/view_text.h"

namespace zantoro::views {
namespace {

using namespace std::chrono_literals;
using Availability = MasterVersionAvailability;
using test::ScriptedMasteringService;

class InspectorOnTheViewModel : public ::testing::Test {
protected:
    InspectorOnTheViewModel()
        : settings(folders.root.path() / "settings.json"),
          player([] { return std::make_unique<NullAudioOutputDevice>(); }, harness.scheduler(),
                 harness.clock(), settings, [](std::string_view) {}) {}

    void SetUp() override {
        vm = std::make_unique<MasteringStudioViewModel>(
            StudioDependencies{harness.runtime(), service, player, settings, folders.folders(),
                               folders.diagnostics(), test::StudioFolders::keys()});
        // An imported song whose Balanced master is stored; Open, Punchy and Dense are queued and Open is
        // rendering in the background.
        const auto file = folders.root.path() / "Music" / "Song.wav";
        std::filesystem::create_directories(file.parent_path());
        test::writeClipFile(*test::sineClip(1.0, 0.5), file);
        vm->importAudio(file);
        runAudioQueue();
        ASSERT_FALSE(vm->store().library.get().empty());
        id = vm->store().library.get().front().id;
        service.last().promise.set_value(ScriptedMasteringService::result());
        harness.runUntilIdle();
        if (harness.pool().runNextLabelled("foreground master")) harness.runUntilIdle();
        runAudioQueue();
        ASSERT_EQ(vm->store().selectedTrackID.get(), id);
        ASSERT_TRUE(vm->controls().canEditMasteringSettings());

        vm->store().options.observeDidSet([this](const MasteringOptions& o) {
            published.push_back({o, harness.clock().now()});
        });
        binding = std::make_unique<StudioViewsBinding>(*vm);
        inspector = std::make_unique<InspectorView>(harness.clock(), harness.scheduler());
        binding->bindInspector(inspector.get());
        inspector->resize(360, 2000);
        inspector->show();
        settle();
    }
    void TearDown() override {
        binding.reset();
        inspector.reset();
        vm.reset();
        harness.discardAll();
    }

    void runAudioQueue() {
        harness.runUntilIdle();
        while (harness.pool().runNextLabelled("library audio")) harness.runUntilIdle();
    }
    // Finishes (or fails) the background render in flight and lets its file reach the library.
    void finishBackground(bool fail = false) {
        if (fail)
            service.last().promise.set_exception(
                std::make_exception_ptr(Error("Zantoro.MasteringEngine", 5, "Render failed.")));
        else
            service.last().promise.set_value(ScriptedMasteringService::result(0.6));
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("background master"));
        harness.runUntilIdle();
        runAudioQueue();
        harness.runUntilIdle();
    }
    // The event-loop turn in which the binding hands the view model's changes to the widgets.
    void settle() { QApplication::processEvents(); }
    const MasterTrack& track() { return *vm->store().selectedTrack(); }
    DynamicsStylePickerView* picker() { return inspector->versionPicker(); }
    QWidget* trackArea(double MasteringOptions::*field) { return inspector->slider(field)->trackArea(); }
    QPointF at(QWidget* t, double fraction) { return QPointF(fraction * t->width(), 10); }

    struct Publication {
        MasteringOptions options;
        Clock::TimePoint time;
    };
    std::vector<Publication> published;
    test::StudioFolders folders;
    RuntimeHarness harness;
    SettingsStore settings;
    ScriptedMasteringService service;
    AudioPreviewEngine player;
    std::unique_ptr<MasteringStudioViewModel> vm;
    std::unique_ptr<StudioViewsBinding> binding;
    std::unique_ptr<InspectorView> inspector;
    Uuid id;
};

// A German desktop: the process locale from LC_ALL and Qt's default locale both write "0,5". The sliders
// snap and write plain numbers, and their value texts keep the "." whatever the locale.
class GermanDesktop {
public:
    GermanDesktop() : previous_(QLocale()) {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanDesktop() { QLocale::setDefault(previous_); }
    bool printfIsGerman() const { return numbers_.active; }

private:
    zantoro::testing::GermanNumberLocale numbers_;
    QLocale previous_;
};

TEST_F(InspectorOnTheViewModel, EverySliderDraggedWritesTheViewModelThrottledSnappedAndKeptForTheTrack) {
    GermanDesktop german;
    ASSERT_EQ(QLocale().toString(0.5), "0,5");
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 0.5);
    EXPECT_EQ(std::string(printed), german.printfIsGerman() ? "0,5" : "0.5");
    for (const InspectorSliderRow& row : inspectorSliderRows()) {
        SCOPED_TRACE(std::string(row.titleKey));
        published.clear();
        const MasteringOptions before = vm->store().options.get();
        const double initial = before.*row.field;
        QWidget* t = trackArea(row.field);
        // 20 drag events 5 ms apart from the leading end: 105 ms of dragging, then release at 90 %.
        zantoro::testing::press(t, at(t, 0.0));
        settle();
        for (int i = 1; i <= 20; ++i) {
            harness.advance(5ms);
            zantoro::testing::drag(t, at(t, i / 25.0));
            settle();
        }
        harness.advance(5ms);
        zantoro::testing::release(t, at(t, 0.9));
        settle();
        harness.advance(1s);
        settle();

        const double expected =
            inspector->slider(row.field)->model().snappedValue(row.lower + 0.9 * (row.upper - row.lower));
        // The changes of this field in the view model's options: at most one per 1/45 s while dragging.
        std::vector<double> written;
        std::vector<Clock::TimePoint> times;
        double last = initial;
        for (const auto& p : published) {
            const double v = p.options.*row.field;
            if (v == last) continue;
            written.push_back(v);
            times.push_back(p.time);
            last = v;
        }
        ASSERT_FALSE(written.empty());
        EXPECT_GE(written.size(), 4u);
        EXPECT_LE(written.size(), 7u);
        for (size_t i = 1; i + 1 < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 22ms) << i;
        for (double v : written) {
            EXPECT_GE(v, row.lower);
            EXPECT_LE(v, row.upper);
            EXPECT_NEAR(v / row.step, std::round(v / row.step), 1e-6) << v;
        }
        EXPECT_EQ(vm->store().options.get().*row.field, expected);
        // The edit's end wrote the value back into the selected track.
        EXPECT_EQ(track().options.*row.field, expected);
        // Only this field moved (the ambience depth also sets its amount).
        MasteringOptions want = before;
        want.*row.field = expected;
        if (row.isAmbience) {
            EXPECT_NE(vm->store().options.get().ambience, MasteringAmbienceAmount::off);
            want.ambience = vm->store().options.get().ambience;
        }
        EXPECT_EQ(vm->store().options.get(), want);
        EXPECT_EQ(inspector->slider(row.field)->value(), expected);
    }
    EXPECT_EQ(inspector->slider(&MasteringOptions::loudness)->valueText(), "-7.5 LUFS");
    EXPECT_EQ(inspector->slider(&MasteringOptions::air)->valueText(), "+4 dB");
    EXPECT_EQ(inspector->slider(&MasteringOptions::toneTilt)->valueText(), "+4.8");
    EXPECT_EQ(inspector->slider(&MasteringOptions::stereoWidth)->valueText(), "80%");
    // Everything moved: the rendered master differs, so the reset button is offered.
    EXPECT_TRUE(inspector->resetButton()->isEnabled());
}

TEST_F(InspectorOnTheViewModel, DoubleClickOnTheThumbPutsTheRenderedValueBack) {
    const double rendered = track().lastRenderedOptions->loudness;
    QWidget* t = trackArea(&MasteringOptions::loudness);
    StudioSlider* slider = inspector->slider(&MasteringOptions::loudness);
    zantoro::testing::click(t, at(t, 0.8));
    settle();
    ASSERT_NE(vm->store().options.get().loudness, rendered);
    const double moved = vm->store().options.get().loudness;

    // A double-click far from the thumb only moves the value; one within 26 pt of it resets.
    const QPointF thumb(slider->trackXForValue(moved), 10);
    const QPointF far(slider->trackXForValue(moved) - 60, 10);
    zantoro::testing::click(t, far);
    zantoro::testing::doubleClick(t, far);
    zantoro::testing::release(t, far);
    settle();
    EXPECT_NE(vm->store().options.get().loudness, rendered);
    const double movedAgain = vm->store().options.get().loudness;
    const QPointF thumbNow(slider->trackXForValue(movedAgain), 10);
    zantoro::testing::click(t, thumbNow + QPointF(15, 0));
    zantoro::testing::doubleClick(t, thumbNow + QPointF(15, 0));
    zantoro::testing::release(t, thumbNow + QPointF(15, 0));
    settle();
    EXPECT_EQ(vm->store().options.get().loudness, rendered);
    EXPECT_EQ(track().options.loudness, rendered);
    EXPECT_EQ(slider->valueText().toStdString(), loudnessValueText(rendered));
    EXPECT_FALSE(slider->model().interactiveValue());
    (void)thumb;
}

TEST_F(InspectorOnTheViewModel, ReadyVersionsSwitchAndLoadingOrUnavailableOnesCannotBeClicked) {
    // Balanced is stored; the other three are still rendering.
    EXPECT_TRUE(picker()->presentation(DynamicsStyle::moreDynamic).isSelected);
    for (DynamicsStyle v : {DynamicsStyle::neutral, DynamicsStyle::punchier, DynamicsStyle::denser}) {
        EXPECT_EQ(picker()->presentation(v).availability, Availability::loading);
        EXPECT_TRUE(picker()->presentation(v).isLoading);
        EXPECT_FALSE(picker()->button(v)->isEnabled());
    }
    service.last().progress(3, "Mastering", 0.42);
    harness.runUntilIdle();
    settle();
    EXPECT_EQ(picker()->presentation(DynamicsStyle::neutral).percentText, "42%");

    // Open becomes ready; Punchy fails and shows as failed, not merely unavailable; Dense is rendering.
    finishBackground();
    finishBackground(/*fail=*/true);
    settle();
    EXPECT_EQ(picker()->presentation(DynamicsStyle::neutral).availability, Availability::ready);
    EXPECT_EQ(picker()->presentation(DynamicsStyle::punchier).availability, Availability::failed);
    EXPECT_TRUE(picker()->presentation(DynamicsStyle::punchier).isFailed);
    EXPECT_FALSE(picker()->presentation(DynamicsStyle::punchier).isSelectable);
    EXPECT_DOUBLE_EQ(picker()->presentation(DynamicsStyle::punchier).opacity, 0.8);
    EXPECT_EQ(picker()->presentation(DynamicsStyle::denser).availability, Availability::loading);

    // Clicking the failed or the loading one changes nothing, not even a banner.
    const MasteringOptions before = vm->store().options.get();
    const auto bannerBefore = vm->store().banner.get();
    zantoro::testing::click(picker()->button(DynamicsStyle::punchier));
    zantoro::testing::click(picker()->button(DynamicsStyle::denser));
    settle();
    EXPECT_EQ(vm->store().options.get(), before);
    EXPECT_EQ(vm->store().banner.get(), bannerBefore);
    EXPECT_EQ(vm->playbackFeed().masterVersionSelectionGeneration(id), 0u);

    // Clicking the ready one switches the track to it and loads its file.
    zantoro::testing::click(picker()->button(DynamicsStyle::neutral));
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("master restore"));
    harness.runUntilIdle();
    settle();
    EXPECT_EQ(vm->playbackFeed().masterVersionSelectionGeneration(id), 1u);
    EXPECT_EQ(vm->store().options.get().dynamics, DynamicsStyle::neutral);
    EXPECT_EQ(track().options.dynamics, DynamicsStyle::neutral);
    EXPECT_EQ(vm->store().audioReferences.at(id).masteredFilename,
              masterAudioFilename(id, DynamicsStyle::neutral));
    EXPECT_TRUE(picker()->presentation(DynamicsStyle::neutral).isSelected);
    EXPECT_FALSE(picker()->presentation(DynamicsStyle::moreDynamic).isSelected);
    // The controls show the version's own settings.
    EXPECT_EQ(inspector->slider(&MasteringOptions::loudness)->value(),
              masterVersionDefaults(DynamicsStyle::neutral).loudness);

    // Balanced, ready, switches back.
    zantoro::testing::click(picker()->button(DynamicsStyle::moreDynamic));
    harness.runUntilIdle();
    settle();
    EXPECT_EQ(vm->store().options.get().dynamics, DynamicsStyle::moreDynamic);
    EXPECT_EQ(vm->playbackFeed().masterVersionSelectionGeneration(id), 2u);
}

TEST_F(InspectorOnTheViewModel, DeliveryPresetsSetLoudnessAndCeilingOfTheSelectedTrack) {
    struct Case {
        MasteringDeliveryPreset preset;
        double loudness, ceiling;
    };
    const MasteringOptions before = vm->store().options.get();
    for (const Case& c :
         {Case{MasteringDeliveryPreset::streamingLoud, -11, -2},
          Case{MasteringDeliveryPreset::clubDj, -8, -0.5}, Case{MasteringDeliveryPreset::appleAlbum, -16, -1},
          Case{MasteringDeliveryPreset::streamingSafe, -14, -1}}) {
        SCOPED_TRACE(std::string(rawValue(c.preset)));
        zantoro::testing::click(inspector->presetGrid()->button(c.preset));
        harness.runUntilIdle();
        settle();
        EXPECT_EQ(vm->store().options.get().loudness, c.loudness);
        EXPECT_EQ(vm->store().options.get().truePeakDbTP, c.ceiling);
        // Applied as a finished edit: the selected track keeps it at once.
        EXPECT_EQ(track().options.loudness, c.loudness);
        EXPECT_EQ(track().options.truePeakDbTP, c.ceiling);
        EXPECT_EQ(inspector->presetGrid()->headerValueLabel()->text().toStdString(),
                  deliveryPresetHeaderText(c.preset));
        EXPECT_EQ(inspector->slider(&MasteringOptions::loudness)->value(), c.loudness);
        EXPECT_EQ(inspector->truePeakRow()->value(), c.ceiling);
    }
    // Nothing but loudness and ceiling moved.
    MasteringOptions expected = before;
    expected.loudness = -14;
    expected.truePeakDbTP = -1;
    EXPECT_EQ(vm->store().options.get(), expected);

    // Moving the loudness off the preset shows the manual state.
    QWidget* t = trackArea(&MasteringOptions::loudness);
    zantoro::testing::click(t, at(t, 0.5));
    settle();
    EXPECT_EQ(inspector->presetGrid()->headerValueLabel()->text().toStdString(),
              deliveryPresetHeaderText(std::nullopt));
}

TEST_F(InspectorOnTheViewModel, CeilingMenuWritesTheViewModelAndItsHelpOpensAndCloses) {
    TruePeakCeilingRow* row = inspector->truePeakRow();
    QMenu* menu = row->buildMenu();
    QAction* half = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == "-0.5 dBTP") half = a;
    ASSERT_NE(half, nullptr);
    half->trigger();
    harness.runUntilIdle();
    settle();
    EXPECT_EQ(vm->store().options.get().truePeakDbTP, -0.5);
    EXPECT_EQ(row->headerValueLabel()->text(), "-0.5 dBTP");

    // The reset entry puts back the rendered master's ceiling.
    row->buildMenu()->findChild<QAction*>("resetAction")->trigger();
    harness.runUntilIdle();
    settle();
    EXPECT_EQ(vm->store().options.get().truePeakDbTP, track().lastRenderedOptions->truePeakDbTP);

    // The help badge beside the title opens the platform reference and a second click closes it.
    PlatformHelpBadge* badge = row->findChild<PlatformHelpBadge*>();
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(badge->helpText().isEmpty());
    zantoro::testing::click(badge);
    ASSERT_TRUE(badge->isPresented());
    auto* text = badge->popover()->findChild<StudioLabel*>("helpText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), qtText("help.truePeakPlatform"));
    EXPECT_TRUE(text->isVisibleTo(badge->popover()));
    zantoro::testing::click(badge);
    EXPECT_FALSE(badge->isPresented());
}

}  // namespace
}  // namespace zantoro::views
