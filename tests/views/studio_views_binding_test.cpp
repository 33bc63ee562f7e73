#include "views/binding/studio_views_binding.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "localization/app_localization.h"
#include "studio/export/export_flow.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/support/view_model_fixture.h"
#include "views/controls/studio_label.h"
#include "views/inspector/inspector_controls.h"
#include "views/look/action_buttons.h"
#include "views/look/studio_look.h"
#include "views/look/studio_palette.h"
#include "views/sidebar/library_list_view.h"
#include "views/stage/track_notes.h"
#include "views/support/paint_log.h"
#include "views/support/screen_image.h"
#include "views/support/views_test_environment.h"
#include "views/support/widget_events.h"

namespace zantoro::views {
namespace {

using namespace std::chrono_literals;

// The widgets on the real view model (with the studio tests' doubles): what the view model publishes is
// what the widgets show, and what the user does reaches the view model.
class StudioViewsBindingTest : public test::ViewModelFixture {
protected:
    void SetUp() override {
        test::writeManifest(folders.manifest(),
                            test::storedManifest({storeTrack(a, "Alpha"), storeTrack(b, "Bravo", true)}, a));
        start();
        binding = std::make_unique<StudioViewsBinding>(*vm);
        binding->setTransportActions({[this] { ++plays; }, {}, {}, {}, {}});
        sidebar = std::make_unique<LibrarySidebar>();
        stage = std::make_unique<MainStageView>();
        inspector = std::make_unique<InspectorView>(harness.clock(), harness.scheduler());
        binding->bindSidebar(sidebar.get());
        binding->bindStage(stage.get());
        binding->bindInspector(inspector.get());
        sidebar->resize(300, 700);
        stage->resize(760, 900);
        inspector->resize(360, 900);
        sidebar->show();
        stage->show();
        inspector->show();
    }
    void TearDown() override {
        binding.reset();
        sidebar.reset();
        stage.reset();
        inspector.reset();
    }
    void settleWidgets() { QApplication::processEvents(); }
    void settle() {
        harness.advance(50ms);
        QApplication::processEvents();
    }

    const Uuid a = Uuid::random(), b = Uuid::random();
    std::unique_ptr<StudioViewsBinding> binding;
    std::unique_ptr<LibrarySidebar> sidebar;
    std::unique_ptr<MainStageView> stage;
    std::unique_ptr<InspectorView> inspector;
    int plays = 0;
};

// A change of one track reaches its row alone; the stage only when it is the selected track, the inspector
// only when it changes what the inspector shows of it (a busy track cannot be edited).
TEST_F(StudioViewsBindingTest, AChangeOfOneTrackRefreshesOnlyWhatShowsIt) {
    settleWidgets();
    auto* model = sidebar->list()->libraryModel();
    std::vector<int> changedRows;
    QObject::connect(model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& first, const QModelIndex& last) {
                         for (int row = first.row(); row <= last.row(); ++row) changedRows.push_back(row);
                     });
    ASSERT_EQ(vm->store().selectedTrackID.get(), a);
    const auto before = binding->refreshCounts();
    auto report = [&](size_t index, RenderStage stage, double progress) {
        vm->store().library.update(vm->store().library->at(index).id, [&](MasterTrack& track) {
            track.stage = stage;
            track.progress = progress;
            track.lastRenderNote = "Mastering";
        });
        binding->refreshNow();
    };

    // Bravo, not selected: its row only.
    report(1, RenderStage::mastering, 0.25);
    EXPECT_EQ(changedRows, std::vector<int>{1});
    EXPECT_EQ(binding->refreshCounts().stage, before.stage);
    EXPECT_EQ(binding->refreshCounts().inspector, before.inspector);
    report(1, RenderStage::mastering, 0.5);
    EXPECT_EQ(changedRows, (std::vector<int>{1, 1}));
    EXPECT_EQ(sidebar->rows()[1]->values().progress, 0.5);

    // Alpha, selected: its row and the stage; the inspector once, when it turns busy.
    changedRows.clear();
    report(0, RenderStage::mastering, 0.1);
    EXPECT_EQ(changedRows, std::vector<int>{0});
    EXPECT_EQ(binding->refreshCounts().stage, before.stage + 1);
    EXPECT_EQ(binding->refreshCounts().inspector, before.inspector + 1);
    report(0, RenderStage::mastering, 0.2);
    EXPECT_EQ(changedRows, (std::vector<int>{0, 0}));
    EXPECT_EQ(binding->refreshCounts().stage, before.stage + 2);
    EXPECT_EQ(binding->refreshCounts().inspector, before.inspector + 1);

    // Notes of a track draw nothing in its row.
    changedRows.clear();
    vm->store().library.update(vm->store().library->at(1).id,
                               [&](MasterTrack& track) { track.notes = "New notes"; });
    binding->refreshNow();
    EXPECT_TRUE(changedRows.empty());
}

// The sidebar follows the library's store track by track: a progress report on one song of many compares
// and repaints that song's row alone, and songs added or removed go in and out where the store has them.
TEST_F(StudioViewsBindingTest, TheSidebarFollowsTheStoreOneTrackAtATime) {
    settleWidgets();
    auto* model = sidebar->list()->libraryModel();
    std::vector<Uuid> added;
    for (int i = 0; i < 40; ++i) {
        MasterTrack track;
        track.id = Uuid::random();
        track.name = "Song " + std::to_string(i);
        track.duration = 60 + i;
        added.push_back(track.id);
        vm->store().library.insert(vm->store().library.size() / 2, std::move(track));
    }
    binding->refreshNow();
    auto rowIDs = [&] {
        std::vector<Uuid> ids;
        for (int row = 0; row < model->rowCount(); ++row) ids.push_back(model->values(row).id);
        return ids;
    };
    auto storeIDs = [&] {
        std::vector<Uuid> ids;
        for (const MasterTrack& track : vm->store().library.all()) ids.push_back(track.id);
        return ids;
    };
    ASSERT_EQ(rowIDs(), storeIDs());
    EXPECT_EQ(sidebar->countText(), "42");

    std::vector<int> changedRows;
    QObject::connect(model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& first, const QModelIndex& last) {
                         for (int row = first.row(); row <= last.row(); ++row) changedRows.push_back(row);
                     });
    const Uuid song = added[25];
    const int row = *model->rowOf(song);
    // A progress report: three changes of the song in one turn.
    vm->store().library.update(song, [](MasterTrack& t) { t.stage = RenderStage::mastering; });
    vm->store().library.update(song, [](MasterTrack& t) { t.progress = 0.3; });
    vm->store().library.update(song, [](MasterTrack& t) { t.lastRenderNote = "Mastering"; });
    binding->refreshNow();
    EXPECT_EQ(changedRows, std::vector<int>{row});
    EXPECT_EQ(model->rowsCompared(), 1u);
    EXPECT_EQ(model->values(row).progress, 0.3);

    // A selection moves: the two rows it leaves and reaches.
    changedRows.clear();
    vm->store().selectedTrackID = song;
    binding->refreshNow();
    EXPECT_THAT(changedRows, ::testing::UnorderedElementsAre(0, row));
    EXPECT_EQ(model->rowsCompared(), 2u);
    EXPECT_TRUE(model->values(row).isSelected);
    EXPECT_FALSE(model->values(0).isSelected);

    // A song removed and one added in the same turn.
    vm->store().library.remove(added[3]);
    MasterTrack late;
    late.id = Uuid::random();
    late.name = "Late";
    vm->store().library.insert(0, late);
    binding->refreshNow();
    EXPECT_EQ(rowIDs(), storeIDs());
    EXPECT_EQ(model->values(0).name, "Late");
    EXPECT_EQ(sidebar->countText(), "42");

    // What the list shows after following the changes is what a list given the whole library shows.
    vm->store().library.update(song, [](MasterTrack& t) { t.stage = RenderStage::ready; });
    binding->refreshNow();
    LibrarySidebar whole;
    whole.resize(sidebar->size());
    whole.setLibrary(vm->store().library.all(), vm->store().selectedTrackID.get(),
                     AppLocalization::shared().currentLanguageID());
    whole.show();
    settleWidgets();
    EXPECT_EQ(zantoro::testing::firstDifference(
                  sidebar->grab().toImage().convertToFormat(QImage::Format_RGB32),
                  whole.grab().toImage().convertToFormat(QImage::Format_RGB32), QRegion()),
              "");
}

TEST_F(StudioViewsBindingTest, SelectionFromTheSidebarReachesTheViewModelAndEveryColumn) {
    ASSERT_EQ(sidebar->rows().size(), 2u);
    EXPECT_EQ(sidebar->countText(), "2");
    EXPECT_TRUE(sidebar->rows()[0]->values().isSelected);
    EXPECT_EQ(stage->hero()->nameLabel()->text(), "Alpha");

    zantoro::testing::click(sidebar->rows()[1], QPointF(40, 40));
    EXPECT_EQ(vm->store().selectedTrackID.get(), b);
    settle();
    EXPECT_TRUE(sidebar->rows()[1]->values().isSelected);
    EXPECT_FALSE(sidebar->rows()[0]->values().isSelected);
    EXPECT_EQ(stage->hero()->nameLabel()->text(), "Bravo");
    EXPECT_EQ(inspector->values().options, vm->store().options.get());
}

TEST_F(StudioViewsBindingTest, TheHeroCardSaysWhenTheSelectedMasterFellShortOfItsTarget) {
    zantoro::testing::click(sidebar->rows()[1], QPointF(40, 40));  // Bravo, whose master is stored
    settle();
    ASSERT_EQ(vm->store().selectedTrackID.get(), b);
    StudioLabel* note = stage->hero()->loudnessNote();
    EXPECT_FALSE(note->isVisible());

    using Shortfalls = std::map<Uuid, std::map<DynamicsStyle, MasterLoudnessShortfall>>;
    vm->store().masterLoudnessShortfalls =
        Shortfalls{{b, {{vm->store().options.get().dynamics, MasterLoudnessShortfall{-9.26, -8.0}}}}};
    settle();
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "Reached -9.3 LUFS (target -8.0): the true-peak ceiling limits it");

    // Another track (without a master) shows nothing; back on Bravo the note returns.
    zantoro::testing::click(sidebar->rows()[0], QPointF(40, 40));
    settle();
    EXPECT_FALSE(note->isVisible());
    zantoro::testing::click(sidebar->rows()[1], QPointF(40, 40));
    settle();
    EXPECT_TRUE(note->isVisible());

    // A later render of the version reached its target.
    vm->store().masterLoudnessShortfalls = Shortfalls{};
    settle();
    EXPECT_FALSE(note->isVisible());
}

TEST_F(StudioViewsBindingTest, PickerAndLoudnessMatchWriteTheViewModel) {
    const PreviewSource other = vm->store().previewSource.get() == PreviewSource::original
                                    ? PreviewSource::mastered
                                    : PreviewSource::original;
    zantoro::testing::click(stage->deckCard()->picker(), stage->deckCard()->picker()->segmentCenter(other));
    EXPECT_EQ(vm->store().previewSource.get(), other);
    settle();
    // The choice shows at once: selected when its audio is in, else pending beside what still plays.
    const PreviewSourcePicker* picker = stage->deckCard()->picker();
    if (picker->pending()) {
        EXPECT_EQ(*picker->pending(), other);
        EXPECT_NE(picker->selected(), other);
        ASSERT_TRUE(vm->store().pendingPreviewSwitch.get());
        EXPECT_EQ(vm->store().pendingPreviewSwitch.get()->chosen, other);
    } else {
        EXPECT_EQ(picker->selected(), other);
    }

    zantoro::testing::click(stage->deckCard()->transport()->button(TransportButtonKind::playPause));
    EXPECT_EQ(plays, 1);  // the shell's transport operation

    const bool matching = vm->store().loudnessMatchEnabled.get();
    stage->deckCard()->loudnessMatch()->click();
    EXPECT_EQ(vm->store().loudnessMatchEnabled.get(), !matching);
    settle();
    EXPECT_EQ(stage->deckCard()->loudnessMatch()->isChecked(), !matching);
}

// A version switch whose audio is still being read: the buttons keep the version heard selected and show
// the chosen one on its way (never as selected); the source picker, with the master heard on both sides,
// shows nothing pending. When the switch is heard (or undone) the buttons show it plainly.
TEST_F(StudioViewsBindingTest, VersionButtonsShowAPendingSwitchBesideTheVersionHeard) {
    const DynamicsStyle heard = vm->store().options.get().dynamics;
    const DynamicsStyle chosen =
        heard == DynamicsStyle::denser ? DynamicsStyle::punchier : DynamicsStyle::denser;
    // What the switch publishes: the options name the chosen version at once.
    MasteringOptions options = vm->store().options.get();
    options.dynamics = chosen;
    vm->store().options = options;
    vm->store().pendingPreviewSwitch =
        PendingPreviewSwitch{a, PreviewSource::mastered, PreviewSource::mastered, chosen, heard};
    settle();
    DynamicsStylePickerView* versions = inspector->versionPicker();
    EXPECT_TRUE(versions->presentation(heard).isSelected);
    EXPECT_FALSE(versions->presentation(heard).isPending);
    EXPECT_TRUE(versions->presentation(chosen).isPending);
    EXPECT_FALSE(versions->presentation(chosen).isSelected);
    EXPECT_EQ(versions->button(chosen)->accessibleDescription().toStdString(),
              "Switching to " + displayName(chosen) + "…");
    EXPECT_TRUE(versions->isSpinnerRunning());
    EXPECT_FALSE(stage->deckCard()->picker()->pending());

    vm->store().pendingPreviewSwitch = std::nullopt;
    settle();
    EXPECT_TRUE(versions->presentation(chosen).isSelected);
    EXPECT_FALSE(versions->presentation(chosen).isPending);
    EXPECT_FALSE(versions->presentation(heard).isSelected);
    EXPECT_TRUE(versions->button(chosen)->accessibleDescription().isEmpty());
}

TEST_F(StudioViewsBindingTest, NotesEditedOnTheHeroCardAreStoredWithTheTrack) {
    TrackNotesButton* notes = stage->hero()->notesButton();
    notes->open();
    ASSERT_TRUE(notes->isPresented());
    notes->editor()->textEdit()->setPlainText("Brighter chorus next time");
    notes->editor()->saveButton()->click();
    EXPECT_FALSE(notes->isPresented());
    ASSERT_NE(vm->store().selectedTrack(), nullptr);
    EXPECT_EQ(vm->store().selectedTrack()->notes, "Brighter chorus next time");
    settle();
    EXPECT_EQ(notes->currentNotes(), "Brighter chorus next time");

    // Cancel leaves the stored notes alone.
    notes->open();
    notes->editor()->textEdit()->setPlainText("scratch");
    notes->editor()->cancelButton()->click();
    EXPECT_EQ(vm->store().selectedTrack()->notes, "Brighter chorus next time");
}

// Typed notes are never lost by the editor closing without Save (a click elsewhere, another song chosen,
// the views rebuilt in another language): each song's unsaved text comes back when its editor opens
// again, and nothing reaches the library until Save.
TEST_F(StudioViewsBindingTest, UnsavedNotesWaitForTheirSongAndNothingIsWrittenUntilSave) {
    auto notes = [&] { return stage->hero()->notesButton(); };
    auto closeWithoutSave = [&] {
        notes()->editor()->window()->close();  // a click outside the popover closes it
        QApplication::processEvents();
        ASSERT_FALSE(notes()->isPresented());
    };
    auto select = [&](const Uuid& id) {
        vm->selectTrack(id);
        settle();
        ASSERT_EQ(vm->store().selectedTrackID.get(), id);
    };
    auto storedNotes = [&](const Uuid& id) { return vm->store().library.find(id)->notes; };

    notes()->open();
    notes()->editor()->textEdit()->setPlainText("Alpha: bass too loud in the bridge");
    closeWithoutSave();
    select(b);
    notes()->open();
    EXPECT_EQ(notes()->editor()->draft(), "") << "Bravo's editor shows Bravo's notes, not Alpha's draft";
    notes()->editor()->textEdit()->setPlainText("Bravo: fade out earlier");
    select(a);  // another song chosen while the editor is open
    closeWithoutSave();

    // The views are made anew (a language change): the drafts belong to the studio, not to the widgets.
    auto fresh = std::make_unique<MainStageView>();
    binding->bindStage(fresh.get());
    stage = std::move(fresh);
    stage->resize(760, 900);
    stage->show();
    settle();

    notes()->open();
    EXPECT_EQ(notes()->editor()->draft(), "Alpha: bass too loud in the bridge");
    EXPECT_EQ(notes()->editor()->textEdit()->textCursor().position(), notes()->editor()->draft().size())
        << "typing goes on at the end of the draft";
    closeWithoutSave();
    select(b);
    notes()->open();
    EXPECT_EQ(notes()->editor()->draft(), "Bravo: fade out earlier");
    closeWithoutSave();

    // Nothing was written: neither the songs nor the library file (saved meanwhile for the selection).
    harness.advance(2s);
    finishLibraryWork();
    EXPECT_EQ(storedNotes(a), "");
    EXPECT_EQ(storedNotes(b), "");
    const auto manifest = nlohmann::json::parse(test::fileText(folders.manifest()));
    for (const auto& track : manifest["tracks"])
        EXPECT_EQ(track.value("notes", std::string()), "") << track.dump();

    // Save stores Bravo's text and forgets its draft; Cancel drops Alpha's.
    notes()->open();
    notes()->editor()->saveButton()->click();
    EXPECT_EQ(storedNotes(b), "Bravo: fade out earlier");
    EXPECT_FALSE(vm->controls().trackNotesDraft(b));
    select(a);
    notes()->open();
    notes()->editor()->cancelButton()->click();
    EXPECT_FALSE(vm->controls().trackNotesDraft(a));
    notes()->open();
    EXPECT_EQ(notes()->editor()->draft(), "");
    notes()->cancel();
    EXPECT_EQ(storedNotes(a), "");
}

TEST_F(StudioViewsBindingTest, ControlsFollowTheEditRule) {
    // Alpha has no rendered master: nothing can be edited.
    EXPECT_FALSE(canEditMasteringSettings(*vm));
    EXPECT_FALSE(inspector->values().canEditMasteringSettings);
    EXPECT_FALSE(inspector->toolbar()->button(0)->isEnabled());
    // The reset values are the defaults without rendered options.
    EXPECT_EQ(inspector->values().resetOptions, MasteringOptions::defaultOptions());
}

TEST_F(StudioViewsBindingTest, ExportStartsOnTheHeroCardAndTheOverlayButtonsReachTheFlow) {
    FakeFileDialogs dialogs;
    vm->exportFlow().setServices(dialogs);
    vm->store().originalClips[a] = test::sineClip();
    ExportProgressOverlay* overlay = binding->makeOverlay(stage.get());
    settle();
    ASSERT_TRUE(stage->hero()->exportButton()->isEnabled());
    stage->hero()->exportButton()->click();
    harness.runAllWork();
    settle();
    ASSERT_TRUE(vm->exportFlow().isWaitingForFormat());
    // Under the overlay's scrim nothing animates: each turn of a spinner would repaint the scrim too.
    EXPECT_TRUE(stage->hero()->exportButton()->isExporting());
    EXPECT_FALSE(stage->hero()->exportButton()->isSpinnerRunning());
    EXPECT_TRUE(inspector->values().versions.isCovered);
    ASSERT_NE(overlay->control("cancel"), nullptr);
    overlay->control("cancel")->click();
    harness.runAllWork();
    EXPECT_FALSE(vm->exportFlow().isExportFlowActive().get());
    settle();
    EXPECT_FALSE(inspector->values().versions.isCovered);

    stage->hero()->exportButton()->click();
    harness.runAllWork();
    settle();
    ASSERT_TRUE(vm->exportFlow().isWaitingForFormat());
    QAbstractButton* wav16 = overlay->control(QString("format-") + rawValue(ExportFormat::wav16).data());
    ASSERT_NE(wav16, nullptr);
    ASSERT_TRUE(wav16->isEnabled());
    wav16->click();
    EXPECT_FALSE(vm->exportFlow().isWaitingForFormat());
    harness.runAllWork();
    EXPECT_TRUE(dialogs.hasSaveDialog());
    vm->exportFlow().cancelExport();
    dialogs.answerSave(std::nullopt);
    harness.runAllWork();
}

// The studio in one window under the export's overlay. While the overlay shows, what changes in the studio
// (the selected song, its name, the inspector) paints nothing: the scrim shows the studio as it was when the
// export began. Once the overlay goes, the window shows the studio as it is now, nothing of it stale.
TEST_F(StudioViewsBindingTest, UnderTheExportOverlayTheStudioPaintsNothingUntilTheExportEnds) {
    FakeFileDialogs dialogs;
    vm->exportFlow().setServices(dialogs);
    vm->store().originalClips[a] = test::sineClip();
    QWidget window;
    window.resize(1440, 900);
    applyStudioAppearance(&window, Appearance::light);
    new StudioBackground(&window);
    // The views belong to the fixture: they leave the window before it goes, whatever the test did.
    struct GiveBack {
        std::vector<QWidget*> views;
        ~GiveBack() {
            for (QWidget* view : views) view->setParent(nullptr);
        }
    } giveBack{{sidebar.get(), stage.get(), inspector.get()}};
    sidebar->setParent(&window);
    sidebar->setGeometry(20, 20, 300, 860);
    stage->setParent(&window);
    stage->setGeometry(340, 20, 720, 860);
    inspector->setParent(&window);
    inspector->setGeometry(1080, 20, 340, 860);
    for (QWidget* view : giveBack.views) view->show();
    window.findChild<StudioBackground*>()->setGeometry(window.rect());
    ExportProgressOverlay* overlay = binding->makeOverlay(&window);
    overlay->setGeometry(window.rect());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A refresh of the views is delivered by a posted event, and the paint it asks for by the next one.
    auto settleAndPaint = [this] {
        settle();
        QApplication::processEvents();
    };
    settleAndPaint();
    ASSERT_FALSE(zantoro::testing::onScreen(&window).isNull())
        << "the platform's backing store cannot be read";

    stage->hero()->exportButton()->click();
    harness.runAllWork();
    settleAndPaint();
    ASSERT_TRUE(overlay->isVisible());
    // The song is renamed, then the selection moves to another song (an import landing would do both).
    {
        const QImage shown = zantoro::testing::onScreen(&window);
        zantoro::testing::WindowPaintLog log(&window);
        vm->store().library.update(vm->store().library->at(0).id,
                           [&](MasterTrack& track) { track.name = "Alpha (Radio Edit)"; });
        settleAndPaint();
        vm->selectTrack(b);
        settleAndPaint();
        ASSERT_EQ(stage->hero()->nameLabel()->text(), "Bravo");
        std::vector<std::string> under;
        for (const auto& [widget, area] : log.paints) {
            // The overlay may copy its picture where a widget under it moved; its panel may change.
            if (widget.startsWith("zantoro::views::ExportProgressOverlay ") ||
                overlay->panelPaintArea().contains(area))
                continue;
            under.push_back(widget.toStdString());
        }
        EXPECT_THAT(under, ::testing::IsEmpty());
        EXPECT_EQ(zantoro::testing::firstDifference(zantoro::testing::onScreen(&window), shown,
                                                    overlay->panelPaintArea()),
                  "");
    }

    ASSERT_NE(overlay->control("cancel"), nullptr);
    overlay->control("cancel")->click();
    harness.runAllWork();
    settleAndPaint();
    ASSERT_FALSE(overlay->isVisible());
    EXPECT_EQ(zantoro::testing::firstDifference(zantoro::testing::onScreen(&window),
                                                window.grab().toImage().convertToFormat(QImage::Format_RGB32),
                                                QRect()),
              "");
}

// Import by a drop from the file manager and by the open dialog, selection, preview source and removal
// after confirming, all through the widgets, checking the view model at each step.
TEST_F(StudioViewsBindingTest, ImportSelectSwitchAndRemoveThroughTheWidgets) {
    FakeFileDialogs dialogs;
    binding->setFileDialogs(&dialogs);
    const auto audio = folders.root.path() / "incoming";
    std::filesystem::create_directories(audio);
    test::writeClipFile(*test::sineClip(2.0, 0.5, 44100), audio / "Dropped Song.wav");
    test::writeClipFile(*test::sineClip(2.0, 0.4, 44100), audio / "Chosen Song.wav");
    auto runAll = [&] {
        for (int i = 0; i < 20; ++i) {
            harness.runAllWork();
            harness.advance(100ms);
        }
        QApplication::processEvents();
    };

    // A drop of a local file on the add button imports it; a web address is refused.
    AddTrackDropButton* add = sidebar->addButton();
    QMimeData web;
    web.setUrls({QUrl("https://example.com/song.wav")});
    QDragEnterEvent refused(add->rect().center(), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(add, &refused);
    EXPECT_FALSE(refused.isAccepted());
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(QString::fromStdString((audio / "Dropped Song.wav").string()))});
    QDragEnterEvent enter(add->rect().center(), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(add, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(add->rect().center()), Qt::CopyAction, &local, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(add, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // While the file is read (its row comes at the end) the add button shows that it is working.
    QApplication::processEvents();
    EXPECT_TRUE(add->isImporting());
    runAll();
    EXPECT_FALSE(add->isImporting());
    ASSERT_EQ(vm->store().library->size(), 3u);
    const Uuid dropped = vm->store().library->front().id;
    EXPECT_EQ(vm->store().library->front().name, "Dropped Song");
    EXPECT_EQ(vm->store().selectedTrackID.get(), dropped);
    ASSERT_EQ(sidebar->rows().size(), 3u);
    EXPECT_TRUE(sidebar->rows()[0]->values().isSelected);
    EXPECT_EQ(stage->hero()->nameLabel()->text(), "Dropped Song");

    // The add button opens the open dialog; the chosen file is imported.
    zantoro::testing::click(add);
    ASSERT_TRUE(dialogs.hasOpenDialog());
    dialogs.answerOpen(audio / "Chosen Song.wav");
    runAll();
    ASSERT_EQ(vm->store().library->size(), 4u);
    EXPECT_EQ(vm->store().library->front().name, "Chosen Song");
    EXPECT_EQ(sidebar->countText(), "4");

    // Select the dropped song again from its row, then switch what the preview plays.
    zantoro::testing::click(sidebar->rows()[1], QPointF(40, 40));
    EXPECT_EQ(vm->store().selectedTrackID.get(), dropped);
    settleWidgets();
    const PreviewSource other = vm->store().previewSource.get() == PreviewSource::original
                                    ? PreviewSource::mastered
                                    : PreviewSource::original;
    zantoro::testing::click(stage->deckCard()->picker(), stage->deckCard()->picker()->segmentCenter(other));
    EXPECT_EQ(vm->store().previewSource.get(), other);

    // Remove it after confirming: the trash asks first, cancel keeps it, remove takes it out.
    runAll();
    const LibraryRow row = sidebar->rows()[1];
    ASSERT_FALSE(row->values().isBusy());
    zantoro::testing::click(row, row->trashRect().center());
    ASSERT_NE(sidebar->removalConfirmation(), nullptr);
    sidebar->removalConfirmation()->findChild<QAbstractButton*>("cancel")->click();
    EXPECT_EQ(vm->store().library->size(), 4u);
    zantoro::testing::click(row, row->trashRect().center());
    sidebar->removalConfirmation()->findChild<QAbstractButton*>("remove")->click();
    runAll();
    ASSERT_EQ(vm->store().library->size(), 3u);
    for (const auto& track : vm->store().library.get()) EXPECT_NE(track.id, dropped);
    EXPECT_EQ(sidebar->rows().size(), 3u);
}

}  // namespace
}  // namespace zantoro::views
