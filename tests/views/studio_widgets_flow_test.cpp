// A musician's path through the left and centre columns, offscreen, on the real view model and the real
// player (on the null audio device, rendered by hand) with the shell's own transport operations: import by
// the open dialog and by a drop, select, play, switch the preview source, draw a loop, write notes and
// remove a track after confirming. The view model's state is checked at every step, not only the widgets.
// The runtime is the tests' manual one, so nothing here waits on a thread or a wall clock.
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QUrl>

#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/view_model_shell_model.h"
#include "engine/mastering_service.h"
#include "platform/null_audio_output_device.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/support/studio_fixtures.h"
#include "views/binding/studio_views_binding.h"
#include "views/controls/accessible_control.h"
#include "views/controls/studio_label.h"
#include "views/inspector/inspector_view.h"
#include "views/look/action_buttons.h"
#include "views/stage/track_notes.h"
#include "views/support/views_test_environment.h"
#include "views/support/widget_events.h"
#include "views/view_text.h"
#include "views/waveform/loop_selection_lane.h"

namespace zantoro::views {
namespace {

using namespace std::chrono_literals;

// Masters at once: the master is the source's length, a little louder, so both sources can be played.
class InstantMasteringService final : public MasteringService {
public:
    std::future<MasterRenderResult> master(Float32AudioClipPtr source, MasteringOptions, PremiumFinishingPack,
                                           MasteringProgressCallback) override {
        ++renders;
        MasterRenderResult result;
        result.masteredClip = test::sineClip(source->duration(), 0.8, source->pcmBuffer().sampleRate());
        result.metrics.masteredLufs = -14.0;
        result.masteredFileSize = "1 MB";
        result.engineLabel = std::string(kLocalMasteringEngineLabel);
        std::promise<MasterRenderResult> promise;
        promise.set_value(std::move(result));
        return promise.get_future();
    }
    int renders = 0;
};

class StudioWidgetsFlow : public ::testing::Test {
protected:
    StudioWidgetsFlow()
        : settings(folders.root.path() / "settings.json"),
          player(
              [this] {
                  auto device = std::make_unique<NullAudioOutputDevice>();
                  if (startError) device->setStartError(*startError);
                  return device;
              },
              harness.scheduler(), harness.clock(), settings, [](std::string_view) {}) {}

    void SetUp() override {
        vm = std::make_unique<MasteringStudioViewModel>(
            StudioDependencies{harness.runtime(), service, player, settings, folders.folders(),
                               folders.diagnostics(), test::StudioFolders::keys()});
        shell =
            std::make_unique<ViewModelShellModel>(*vm, [](std::string_view key) { return std::string(key); });
        binding = std::make_unique<StudioViewsBinding>(*vm);
        binding->setFileDialogs(&dialogs);
        TransportActions transport;
        transport.playPause = [this] { shell->togglePlayback(); };
        transport.back = [this] { shell->skipPlayback(-3); };
        transport.forward = [this] { shell->skipPlayback(3); };
        transport.loop = [this] { shell->toggleLoop(); };
        transport.returnToStart = [this] { shell->seekPlayback(0); };
        binding->setTransportActions(std::move(transport));
        sidebar = std::make_unique<LibrarySidebar>();
        stage = std::make_unique<MainStageView>();
        binding->bindSidebar(sidebar.get());
        binding->bindStage(stage.get());
        sidebar->resize(300, 700);
        stage->resize(760, 1000);
        sidebar->show();
        stage->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        binding.reset();
        sidebar.reset();
        stage.reset();
        shell.reset();
        vm.reset();
        harness.discardAll();
    }

    // A short generated song outside the library, where the user keeps music.
    std::filesystem::path song(const std::string& name) {
        const auto path = folders.root.path() / "Music" / name;
        std::filesystem::create_directories(path.parent_path());
        test::writeClipFile(*test::sineClip(2.0, 0.5, 8000), path);
        return path;
    }
    // Runs the view model's work and timers and the widgets' refreshes, 50 ms of virtual time per turn,
    // until `done` holds (at most 20 virtual seconds).
    bool settleUntil(const std::function<bool()>& done) {
        for (int turn = 0; turn < 400; ++turn) {
            harness.runAllWork();
            QApplication::processEvents();
            if (done()) return true;
            harness.advance(50ms);
        }
        return done();
    }
    void settle() {
        harness.runAllWork();
        QApplication::processEvents();
    }
    const MasterTrack& track(const Uuid& id) {
        for (const auto& each : vm->store().library.get())
            if (each.id == id) return each;
        throw std::logic_error("no such track");
    }
    bool imported(size_t count) {
        return vm->store().library->size() == count &&
               vm->store().library->front().stage == RenderStage::ready &&
               vm->store().selectedTrackID.get() == vm->store().library->front().id &&
               vm->store().loadedPreviewClipID.has_value();
    }
    // A drag of `file` entering `target` and dropped there; returns whether both were accepted.
    bool dropFile(QWidget* target, const std::filesystem::path& file, bool* targetedWhileOver = nullptr) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (targetedWhileOver) *targetedWhileOver = vm->store().isDropTargeted.get();
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return enter.isAccepted() && drop.isAccepted();
    }
    TransportButton* transportButton(TransportButtonKind kind) {
        return stage->deckCard()->transport()->button(kind);
    }
    WaveformCanvas* canvas() { return stage->deckCard()->deck()->canvas(); }
    // Draws a loop on the waveform from one fraction of the track to another.
    void drawLoop(double from, double to) {
        const QRectF plot = canvas()->plotRect();
        const double y = plot.center().y();
        auto at = [&](double f) { return QPointF(plot.left() + f * plot.width(), y); };
        zantoro::testing::press(canvas(), at(from));
        zantoro::testing::drag(canvas(), at(from) + QPointF(0, 10));
        zantoro::testing::drag(canvas(), at(to));
        zantoro::testing::release(canvas(), at(to));
    }
    void clickOnWaveform(double fraction) {
        const QRectF plot = canvas()->plotRect();
        zantoro::testing::click(canvas(), QPointF(plot.left() + fraction * plot.width(), plot.center().y()));
    }
    // The player's current output (it makes a new one when the audio format changes).
    NullAudioOutputDevice& device() { return static_cast<NullAudioOutputDevice&>(player.device()); }
    std::string bannerText() const { return vm->store().banner.get() ? vm->store().banner.get()->text : ""; }

    test::StudioFolders folders;
    RuntimeHarness harness;
    SettingsStore settings;
    InstantMasteringService service;
    std::optional<Error> startError;  // every device made from now on fails to start with it
    AudioPreviewEngine player;
    FakeFileDialogs dialogs;
    std::unique_ptr<MasteringStudioViewModel> vm;
    std::unique_ptr<ViewModelShellModel> shell;
    std::unique_ptr<StudioViewsBinding> binding;
    std::unique_ptr<LibrarySidebar> sidebar;
    std::unique_ptr<MainStageView> stage;
};

TEST_F(StudioWidgetsFlow, ImportPlaySwitchLoopNotesAndRemoveThroughTheWidgets) {
    const auto chosenFile = song("Chosen Song.wav");
    const auto droppedFile = song("Dropped Song.wav");

    // The empty deck opens the open dialog; the chosen file is imported, mastered and selected.
    ASSERT_FALSE(stage->deckCard()->deck()->state().track);
    zantoro::testing::click(stage->deckCard()->deck()->deckArea());
    ASSERT_TRUE(dialogs.hasOpenDialog());
    dialogs.answerOpen(chosenFile);
    ASSERT_TRUE(settleUntil([&] { return imported(1); }));
    const Uuid chosen = vm->store().library->front().id;
    EXPECT_EQ(track(chosen).name, "Chosen Song");
    EXPECT_TRUE(track(chosen).hasOriginalAudio);
    EXPECT_TRUE(track(chosen).hasMasteredAudio);
    EXPECT_NEAR(track(chosen).duration, 2.0, 0.01);
    ASSERT_EQ(sidebar->rows().size(), 1u);
    EXPECT_TRUE(sidebar->rows()[0]->values().isSelected);
    EXPECT_EQ(stage->hero()->nameLabel()->text(), "Chosen Song");
    EXPECT_TRUE(stage->deckCard()->deck()->state().track);

    // A file dropped from the file manager on the deck: highlighted while over it, then imported.
    bool targeted = false;
    ASSERT_TRUE(dropFile(stage->deckCard()->deck()->deckArea(), droppedFile, &targeted));
    EXPECT_TRUE(targeted);
    EXPECT_FALSE(vm->store().isDropTargeted.get());
    ASSERT_TRUE(settleUntil([&] { return imported(2); }));
    const Uuid dropped = vm->store().library->front().id;
    EXPECT_EQ(track(dropped).name, "Dropped Song");
    EXPECT_EQ(sidebar->countText(), "2");
    EXPECT_EQ(stage->hero()->nameLabel()->text(), "Dropped Song");
    EXPECT_GE(service.renders, 2);

    // Select the first song again from its row.
    zantoro::testing::click(sidebar->rows()[1], QPointF(40, 40));
    EXPECT_EQ(vm->store().selectedTrackID.get(), chosen);
    ASSERT_TRUE(settleUntil([&] {
        return vm->store().selectedPreviewClip() &&
               vm->store().loadedPreviewClipID == vm->store().selectedPreviewClip()->id() &&
               stage->hero()->nameLabel()->text() == "Chosen Song";
    }));
    EXPECT_TRUE(sidebar->rows()[1]->values().isSelected);
    EXPECT_FALSE(sidebar->rows()[0]->values().isSelected);

    // Play on the null device: the bar turns to stop, and what the device renders reaches the meters.
    zantoro::testing::click(transportButton(TransportButtonKind::playPause));
    ASSERT_TRUE(vm->player().isPlaying());
    device().pump(4000);
    harness.advance(100ms);
    settle();
    EXPECT_EQ(transportButton(TransportButtonKind::playPause)->presentation().systemImage, "stop.fill");
    EXPECT_EQ(stage->deckCard()->transport()->statusText(), qtText("transport.playing"));
    EXPECT_GT(vm->player().levelMeters().peakDbFS, -30.0);
    EXPECT_EQ(stage->hero()->meters()->meters(), vm->player().levelMeters());
    EXPECT_GT(vm->player().currentTime(), 0.0);

    // Switch what the preview plays: it keeps playing, now the other source.
    const PreviewSource before = vm->store().previewSource.get();
    const PreviewSource other =
        before == PreviewSource::original ? PreviewSource::mastered : PreviewSource::original;
    zantoro::testing::click(stage->deckCard()->picker(), stage->deckCard()->picker()->segmentCenter(other));
    EXPECT_EQ(vm->store().previewSource.get(), other);
    ASSERT_TRUE(settleUntil([&] {
        return vm->store().selectedPreviewClip() &&
               vm->store().loadedPreviewClipID == vm->store().selectedPreviewClip()->id();
    }));
    EXPECT_TRUE(vm->player().isPlaying());
    EXPECT_EQ(stage->deckCard()->picker()->selected(), other);

    // Draw a loop over the middle of the song: the player loops it and plays from its start.
    drawLoop(0.25, 0.75);
    settle();
    ASSERT_TRUE(vm->player().loopRange());
    EXPECT_NEAR(vm->player().loopRange()->start, 0.5, 0.05);
    EXPECT_NEAR(vm->player().loopRange()->end, 1.5, 0.05);
    EXPECT_TRUE(vm->player().isLooping());
    EXPECT_TRUE(vm->player().isPlaying());
    EXPECT_NEAR(vm->player().currentTime(), 0.5, 0.05);
    EXPECT_TRUE(transportButton(TransportButtonKind::loop)->presentation().isActive);
    // The loop button turns looping off and on again; the range stays.
    zantoro::testing::click(transportButton(TransportButtonKind::loop));
    settle();
    EXPECT_FALSE(vm->player().isLooping());
    EXPECT_FALSE(transportButton(TransportButtonKind::loop)->presentation().isActive);
    zantoro::testing::click(transportButton(TransportButtonKind::loop));
    EXPECT_TRUE(vm->player().isLooping());
    EXPECT_TRUE(vm->player().loopRange());

    // Notes written on the hero card are kept with the track and reach the library file.
    TrackNotesButton* notes = stage->hero()->notesButton();
    notes->open();
    ASSERT_TRUE(notes->isPresented());
    notes->editor()->textEdit()->setPlainText("Chorus could be brighter");
    notes->editor()->saveButton()->click();
    EXPECT_FALSE(notes->isPresented());
    EXPECT_EQ(track(chosen).notes, "Chorus could be brighter");
    settle();  // announced once the library's file queue has saved them
    EXPECT_EQ(bannerText(), viewText("banner.notesSaved"));
    ASSERT_TRUE(settleUntil([&] {
        return test::fileText(folders.manifest()).find("Chorus could be brighter") != std::string::npos;
    }));

    // Stop, then remove the song after confirming: cancel keeps it, remove takes it and its files away.
    zantoro::testing::click(transportButton(TransportButtonKind::playPause));
    EXPECT_FALSE(vm->player().isPlaying());
    const LibraryRow row = sidebar->rows()[1];
    ASSERT_EQ(row->values().id, chosen);
    zantoro::testing::click(row, row->trashRect().center());
    ASSERT_NE(sidebar->removalConfirmation(), nullptr);
    EXPECT_TRUE(sidebar->removalConfirmation()->informativeText().contains("Chosen Song"));
    sidebar->removalConfirmation()->findChild<QAbstractButton*>("cancel")->click();
    settle();
    EXPECT_EQ(vm->store().library->size(), 2u);
    zantoro::testing::click(row, row->trashRect().center());
    sidebar->removalConfirmation()->findChild<QAbstractButton*>("remove")->click();
    auto filesOf = [&](const Uuid& id) {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folders.audio()))
            if (entry.path().filename().string().rfind(id.text(), 0) == 0) ++count;
        return count;
    };
    ASSERT_TRUE(settleUntil([&] { return vm->store().library->size() == 1 && filesOf(chosen) == 0; }));
    EXPECT_EQ(vm->store().library->front().id, dropped);
    EXPECT_NE(vm->store().selectedTrackID.get(), std::optional<Uuid>(chosen));
    EXPECT_GT(filesOf(dropped), 0);
    ASSERT_EQ(sidebar->rows().size(), 1u);
    EXPECT_EQ(sidebar->countText(), "1");
    EXPECT_EQ(test::fileText(folders.manifest()).find("Chosen Song"), std::string::npos);
    EXPECT_FALSE(vm->store().presentedError.get());
}

// A machine without a usable sound card: the song loads and everything but the sound works; pressing play
// says why, once per press, in the banner (never as an alert); a device plugged in meanwhile plays at the
// next press.
TEST_F(StudioWidgetsFlow, WithoutASoundCardPlayShowsWhyOnceAndAPluggedInDevicePlays) {
    startError = Error("Zantoro.AudioOutput", 2, "No audio output device is available.");
    ASSERT_TRUE(dropFile(sidebar->addButton(), song("Quiet Room.wav")));
    ASSERT_TRUE(settleUntil([&] { return imported(1); }));
    EXPECT_FALSE(vm->store().presentedError.get());
    const std::string reason = "error.previewFailed.title: No audio output device is available.";
    EXPECT_NE(bannerText(), reason);  // loading the song said nothing of the device

    // Every banner that says why nothing plays (other banners, of the versions rendered meanwhile, pass).
    std::vector<Uuid> banners;
    const uint64_t watch = vm->observeChanges([&](StudioChange) {
        const auto& banner = vm->store().banner.get();
        if (banner && banner->text == reason && (banners.empty() || banners.back() != banner->id))
            banners.push_back(banner->id);
    });
    zantoro::testing::click(transportButton(TransportButtonKind::playPause));
    EXPECT_FALSE(vm->player().isPlaying());
    EXPECT_EQ(bannerText(), reason);
    harness.advance(1s);  // ticks and timers do not repeat it
    settle();
    EXPECT_EQ(banners.size(), 1u);
    EXPECT_FALSE(vm->store().presentedError.get());
    EXPECT_EQ(transportButton(TransportButtonKind::playPause)->presentation().systemImage, "play.fill");
    EXPECT_EQ(stage->deckCard()->transport()->statusText(), qtText("transport.paused"));

    // The rest keeps working: seeking, switching the source, notes.
    clickOnWaveform(0.5);
    settle();
    EXPECT_NEAR(vm->player().currentTime(), 1.0, 0.05);
    const PreviewSource other = vm->store().previewSource.get() == PreviewSource::original
                                    ? PreviewSource::mastered
                                    : PreviewSource::original;
    zantoro::testing::click(stage->deckCard()->picker(), stage->deckCard()->picker()->segmentCenter(other));
    ASSERT_TRUE(settleUntil([&] {
        return vm->store().selectedPreviewClip() &&
               vm->store().loadedPreviewClipID == vm->store().selectedPreviewClip()->id();
    }));
    EXPECT_EQ(vm->store().previewSource.get(), other);
    stage->hero()->notesButton()->open();
    stage->hero()->notesButton()->editor()->textEdit()->setPlainText("Check on headphones");
    stage->hero()->notesButton()->editor()->saveButton()->click();
    EXPECT_EQ(vm->store().selectedTrack()->notes, "Check on headphones");
    EXPECT_FALSE(vm->store().presentedError.get());

    // Pressing again tries the device again and says so again.
    const size_t before = banners.size();
    zantoro::testing::click(transportButton(TransportButtonKind::playPause));
    EXPECT_FALSE(vm->player().isPlaying());
    EXPECT_EQ(bannerText(), reason);
    EXPECT_EQ(banners.size(), before + 1);

    // A device is plugged in: the next press plays, without a banner.
    startError.reset();
    device().setStartError(std::nullopt);
    vm->alerts().dismissBanner();
    zantoro::testing::click(transportButton(TransportButtonKind::playPause));
    EXPECT_TRUE(vm->player().isPlaying());
    EXPECT_EQ(bannerText(), "");
    settle();
    EXPECT_EQ(transportButton(TransportButtonKind::playPause)->presentation().systemImage, "stop.fill");
    vm->removeChangeObserver(watch);
}

}  // namespace
}  // namespace zantoro::views

namespace zantoro::views {
namespace {

// Every control a pointer or the keyboard can use: buttons, sliders, text fields, drop targets, focusable
// widgets and painted controls that follow the pointer. Scroll areas and their bars are announced by their
// role and the content they scroll.
bool isInteractive(QWidget* widget) {
    if (qobject_cast<QScrollBar*>(widget) || qobject_cast<QAbstractScrollArea*>(widget)) return false;
    if (widget->parentWidget() && qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) &&
        widget == static_cast<QAbstractScrollArea*>(widget->parentWidget())->viewport())
        return false;
    return qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractSlider*>(widget) ||
           widget->focusPolicy() != Qt::NoFocus || widget->acceptDrops() || widget->hasMouseTracking();
}

// "ClassName (objectName)" of every shown interactive widget under `root` without an accessible name.
std::vector<std::string> unnamedControls(QWidget* root) {
    std::vector<std::string> unnamed;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(root) || !isInteractive(widget)) continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        if (accessible && !accessible->text(QAccessible::Name).trimmed().isEmpty()) continue;
        unnamed.push_back(std::string(widget->metaObject()->className()) + " (" +
                          widget->objectName().toStdString() + ")");
    }
    return unnamed;
}

class StudioAccessibility : public StudioWidgetsFlow {};

TEST_F(StudioAccessibility, EveryControlOfTheColumnsHasANameAndThePaintedOnesARoleAndValue) {
    InspectorView inspector(harness.clock(), harness.scheduler());
    binding->bindInspector(&inspector);
    // The binding lets go of the inspector before the inspector goes, whichever way the test ends.
    const std::unique_ptr<void, std::function<void(void*)>> unbind(this, [this](void*) { binding.reset(); });
    inspector.resize(340, 900);
    inspector.show();
    settle();
    const auto expectAllNamed = [&](const char* state) {
        SCOPED_TRACE(state);
        for (QWidget* column : {static_cast<QWidget*>(sidebar.get()), static_cast<QWidget*>(stage.get()),
                                static_cast<QWidget*>(&inspector)}) {
            EXPECT_EQ(unnamedControls(column), std::vector<std::string>{})
                << column->metaObject()->className();
        }
    };
    // The empty studio: the deck is the button that asks for a song.
    expectAllNamed("empty");
    WaveformDeck* deck = stage->deckCard()->deck();
    QAccessibleInterface* area = QAccessible::queryAccessibleInterface(deck->deckArea());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->role(), QAccessible::Button);
    EXPECT_EQ(area->text(QAccessible::Name), qtText("waveform.dropOrSelect"));

    // A song with a loop over its middle, looping.
    zantoro::testing::click(deck->deckArea());
    ASSERT_TRUE(dialogs.hasOpenDialog());
    dialogs.answerOpen(song("Named Song.wav"));
    ASSERT_TRUE(settleUntil([&] { return imported(1); }));
    drawLoop(0.25, 0.75);
    ASSERT_TRUE(settleUntil([&] { return deck->lane()->isVisible() && vm->player().isLooping(); }));
    expectAllNamed("a song with a loop");

    EXPECT_EQ(area->role(), QAccessible::Grouping);
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(deck->canvas());
    EXPECT_EQ(canvas->role(), QAccessible::Slider);
    EXPECT_EQ(canvas->text(QAccessible::Name),
              qtText(vm->store().previewSource.get() == PreviewSource::mastered ? "previewSource.mastered"
                                                                        : "previewSource.original"));
    // The value reads the position against the length, as the time row shows them.
    EXPECT_TRUE(canvas->text(QAccessible::Value).endsWith(" / 0:02.000"))
        << canvas->text(QAccessible::Value).toStdString();
    QAccessibleInterface* lane = QAccessible::queryAccessibleInterface(deck->lane());
    EXPECT_EQ(lane->role(), QAccessible::Slider);
    EXPECT_EQ(lane->text(QAccessible::Name), qtText("transport.loop"));
    EXPECT_EQ(lane->text(QAccessible::Value).toStdString(), loopLabelText(*vm->player().loopRange()));
    QAccessibleInterface* meters = QAccessible::queryAccessibleInterface(stage->hero()->meters());
    EXPECT_EQ(meters->role(), QAccessible::Indicator);
    EXPECT_FALSE(meters->text(QAccessible::Name).isEmpty());
    QAccessibleInterface* picker = QAccessible::queryAccessibleInterface(stage->deckCard()->picker());
    EXPECT_EQ(picker->role(), QAccessible::Grouping);
    stage->deckCard()->picker()->setSelected(PreviewSource::original);
    EXPECT_EQ(picker->text(QAccessible::Value), qtText("previewSource.original"));
    stage->deckCard()->picker()->setSelected(PreviewSource::mastered);
    EXPECT_EQ(picker->text(QAccessible::Value), qtText("previewSource.mastered"));
}

}  // namespace
}  // namespace zantoro::views
