/*
 * Drives a complete studio, window and real view model together, with synthetic keys, button
 * clicks and direct writes to the view model's store, then checks the banner, the player and the
 * widgets. The fixture starts one studio per test in a temporary folder and takes it down
 * afterwards; the tests reach its view model through vm(), so they and the window work on the same
 * store. Views follow a store write from the event loop, so a test has to process events before it
 * looks at a widget. The helpers near the end walk the window's widgets and list the controls that
 * lack an accessible name.
 */
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include "app/root_view.h"
#include "app/studio_application.h"
#include "app/studio_main_window.h"
#include "app/support/app_test_support.h"
#include "audio/float32_audio_clip.h"
#include "localization/app_language_store.h"
#include "localization/app_localization.h"
#include "localization/app_support_directory.h"
#include "platform/null_audio_output_device.h"
#include "studio/core/mastering_studio_view_model.h"
#include "views/overlay/export_progress_overlay.h"
#include "views/qt/qt_file_dialogs.h"
#include "views/qt/studio_view_model_signals.h"
#include "views/sidebar/library_sidebar.h"
#include "views/stage/main_stage_view.h"
#include "views/stage/stage_controls.h"

// Qt's GUI library exports this function but its public headers do not declare it, so the
// signature here must match the library's or the link fails. It feeds the key in at window level,
// where shortcuts are matched before the focused widget gets the key.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key,
                                    Qt::KeyboardModifiers modifiers, const QString& text = QString(),
                                    bool autoRepeat = false, ushort count = 1);

namespace zantoro {
namespace {

using testing::LocalizedEnvironment;
using testing::processEventsUntil;
using testing::studioOptionsFor;
using testing::testApplication;

// The application with its real view model, on a silent output device and a library in a temporary folder.
class StudioViewModelShellTest : public ::testing::Test {
protected:
    // Runs before the studio starts (a test's library on disk).
    virtual void prepareLibrary(const std::filesystem::path& dataRoot) {}

    // The QApplication has to exist before any widget is made. A failed ASSERT in here makes the
    // test framework skip the test body, so the bodies can rely on an active window and a view
    // model.
    void SetUp() override {
        testApplication();
        // Called from here and not from a constructor, where a derived fixture's override would
        // not run yet.
        prepareLibrary(environment.folder.path() / "data");
        // The start-up sweep of work folders looks only into this test's folders.
        setAppSupportRootForTesting(environment.folder.path() / "data");
        StudioApplication::Options options = studioOptionsFor(environment);
        // Stands in for opening a page on the desktop: the address is only recorded, and true
        // tells the caller that it was opened.
        options.openUrl = [this](const QUrl& url) {
            openedURLs.push_back(url);
            return true;
        };
        studio = std::make_unique<StudioApplication>(options);
        studio->show();
        studio->window().activateWindow();
        // Activation arrives through the event loop. Focus and window shortcuts depend on the
        // active window, so no key may be sent before this holds.
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &studio->window(); }));
        ASSERT_NE(studio->viewModel(), nullptr);
    }

    // The studio goes first, so that it still sees this test's folder while it shuts down.
    // Clearing the root afterwards keeps the next test from inheriting a folder that is gone.
    void TearDown() override {
        studio.reset();
        setAppSupportRootForTesting(std::nullopt);
    }

    MasteringStudioViewModel& vm() { return *studio->viewModel(); }

    // The text is passed next to the key code because Qt does not derive one from the other here.
    // One pass of the event loop follows; an effect that needs more turns has to be awaited with
    // processEventsUntil.
    void key(int code, const QString& text = QString()) {
        qt_handleKeyEvent(studio->window().windowHandle(), QEvent::KeyPress, code, Qt::NoModifier, text);
        qt_handleKeyEvent(studio->window().windowHandle(), QEvent::KeyRelease, code, Qt::NoModifier, text);
        QCoreApplication::processEvents();
    }

    // A key with modifiers, as the keyboard sends it (shortcuts included).
    void chord(int code, Qt::KeyboardModifiers modifiers, const QString& text = QString()) {
        // No separate press of Ctrl is sent: the modifiers travel as flags on the event of the key
        // itself.
        qt_handleKeyEvent(studio->window().windowHandle(), QEvent::KeyPress, code, modifiers, text);
        qt_handleKeyEvent(studio->window().windowHandle(), QEvent::KeyRelease, code, modifiers, text);
        QCoreApplication::processEvents();
    }

    // An empty string stands for no banner, so a test can check for silence without touching the
    // optional.
    std::string bannerText() {
        return vm().store().banner.get() ? vm().store().banner.get()->text : std::string();
    }

    // Null while there is no overlay or when it is of another type. The panel can outlive its
    // showing as a hidden widget, so a result that is not null does not mean it is on screen; ask
    // isVisible() too.
    views::ExportProgressOverlay* overlay() {
        return qobject_cast<views::ExportProgressOverlay*>(studio->window().rootView()->overlay());
    }

    // The export's steps as the flow publishes them: choosing a format, then writing to a chosen file.
    static ExportProgressPresentation formatStep() {
        ExportProgressPresentation step;
        step.title = "Choose a format";
        step.formatChoices = {ExportFormatChoice{ExportFormat::wavFloat32, "Song-MASTERED-WAV32.wav"},
                              ExportFormatChoice{ExportFormat::mp3_320, "Song-MASTERED-MP3-320.mp3"}};
        step.canCancel = true;
        return step;
    }
    // The path is only data for the panel: the tests assign this step to the flow and start no
    // export. Setting isComplete and a progress of 1 on a copy turns it into the finished step.
    static ExportProgressPresentation writingStep() {
        ExportProgressPresentation step;
        step.title = "Writing";
        step.destinationURL = std::filesystem::path("/tmp/Song-MASTERED-WAV32.wav");
        step.progress = 0.4;
        return step;
    }

    std::vector<QFileDialog*> openDialogs() { return studio->fileDialogs().openDialogs(); }

    // The order of these members matters. They are destroyed last to first, so the studio goes
    // before the list its openUrl callback writes to and before the environment whose localization
    // and settings its options point at.
    LocalizedEnvironment environment;
    std::vector<QUrl> openedURLs;
    std::unique_ptr<StudioApplication> studio;
};

TEST_F(StudioViewModelShellTest, TransportKeysWithoutASongSayWhatIsMissing) {
    EXPECT_TRUE(vm().store().library.get().empty());
    key(Qt::Key_Space, " ");
    // Each key's message replaces the one before, so every check reads the answer to the key just
    // sent.
    EXPECT_EQ(bannerText(), environment.localization.text("banner.chooseAudioForPlayback"));
    EXPECT_FALSE(vm().player().isPlaying());
    key(Qt::Key_L, "l");
    EXPECT_EQ(bannerText(), environment.localization.text("banner.chooseSongBeforeLoop"));
    EXPECT_FALSE(vm().player().isLooping());
    key(Qt::Key_Right);
    key(Qt::Key_Left);
    key(Qt::Key_Return, "\r");
    EXPECT_EQ(vm().player().currentTime(), 0.0);
}

// A song just imported is being mastered while the deck shows its master: Play says so and names the
// source that plays now, instead of claiming the song has no audio.
TEST_F(StudioViewModelShellTest, PlayOnASongStillBeingMasteredSaysSoAndNamesTheOriginal) {
    const double rate = 8000;
    // Two channels of 8000 * 2 = 16000 samples each, which at 8000 Hz makes a clip of 2 seconds.
    std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(rate * 2), 0.1f));
    const Float32AudioClipPtr original =
        Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(rate, channels), "wav");
    MasterTrack track;
    track.id = Uuid::random();
    track.name = "Night Drive";
    track.hasOriginalAudio = true;
    track.duration = original->duration();
    track.stage = RenderStage::mastering;
    track.previewSource = PreviewSource::mastered;
    // Only the original clip is stored under the track's id. With the mastered source chosen
    // below, the deck points at audio that does not exist yet.
    vm().store().originalClips[track.id] = original;
    vm().store().library.replaceAll({track});
    vm().store().selectedTrackID = track.id;
    vm().store().previewSource =
        PreviewSource::mastered;  // as an import leaves it while the first master renders

    key(Qt::Key_Space, " ");
    const std::string expected =
        AppLocalization::substitute(environment.localization.text("banner.masteringBeforePlayback"),
                                    {{"original", environment.localization.text("previewSource.original")}});
    EXPECT_EQ(bannerText(), expected);
    // The expected text above comes from the same lookup and substitution as the banner, so a
    // placeholder left unfilled could match on both sides. Looking for the English word itself
    // rules that out.
    EXPECT_NE(bannerText().find("Original"), std::string::npos);
    EXPECT_FALSE(vm().player().isPlaying());

    // Once mastering failed there is no master on its way: the general answer.
    vm().store().library.update(vm().store().library.get()[0].id,
                        [](MasterTrack& track) { track.stage = RenderStage::failed; });
    // Without this the banner from the first Space would still be up, and the next check could not
    // tell which key press it came from.
    vm().alerts().dismissBanner();
    key(Qt::Key_Space, " ");
    EXPECT_EQ(bannerText(), environment.localization.text("banner.chooseAudioForPlayback"));
}

TEST_F(StudioViewModelShellTest, TheViewModelsErrorsShowAsAnAlertUntilDismissed) {
    vm().store().presentedError =
        UserFacingError{Uuid::random(), "Import failed", "The file could not be read."};
    ASSERT_TRUE(processEventsUntil([&] { return studio->window().rootView()->alert() != nullptr; }));
    QMessageBox* alert = studio->window().rootView()->alert();
    EXPECT_EQ(alert->text(), "Import failed");
    // The way back from view to store: clicking the alert's button must empty presentedError, and
    // by then the root view must have let go of the alert.
    alert->buttons().front()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !vm().store().presentedError.get().has_value(); }));
    EXPECT_EQ(studio->window().rootView()->alert(), nullptr);
}

TEST_F(StudioViewModelShellTest, NoKeyActsWhileTheExportOverlayShows) {
    ExportProgressPresentation presentation;
    // A presentation with default fields is enough, since what counts is that the optional holds a
    // value. No events are processed between this write and the first key, so the keys must be
    // held back from the moment of the write.
    vm().exportFlow().exportPresentation() = presentation;
    key(Qt::Key_Space, " ");
    key(Qt::Key_L, "l");
    EXPECT_EQ(bannerText(), "");
    vm().exportFlow().exportPresentation() = std::nullopt;
    // The same key now gets its usual answer, which shows that the silence before came from the
    // export and not from a key that never arrived.
    key(Qt::Key_Space, " ");
    EXPECT_EQ(bannerText(), environment.localization.text("banner.chooseAudioForPlayback"));
}

// The export panel shown and gone again, whichever way it went (Cancel at the format step, Done after a
// finished export): Ctrl+O opens the import dialog, Ctrl+Q quits, and the focus is where it was before.
TEST_F(StudioViewModelShellTest, AfterTheExportPanelWentCtrlOAndCtrlQReachTheirActions) {
    // Both rounds run in one studio, so the second also shows that the first left nothing behind
    // that blocks the keys or keeps the focus.
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "Done after a finished export" : "Cancel at the format step");
        QWidget* before = QApplication::focusWidget();
        vm().exportFlow().exportPresentation() = formatStep();
        ASSERT_TRUE(processEventsUntil([&] { return overlay() && overlay()->isVisible(); }));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus == overlay() || overlay()->isAncestorOf(focus)) << "the panel holds the keyboard";
        // This round swaps the format step for a completed one while the panel is up, so the panel
        // changes its content before it goes.
        if (finished) {
            ExportProgressPresentation done = writingStep();
            done.isComplete = true;
            done.progress = 1;
            vm().exportFlow().exportPresentation() = done;
            QCoreApplication::processEvents();
        }
        vm().exportFlow().exportPresentation() = std::nullopt;
        ASSERT_TRUE(processEventsUntil([&] { return !overlay()->isVisible(); }));
        focus = QApplication::focusWidget();
        // The focus widget may be null, so it is tested before it is compared.
        EXPECT_FALSE(focus && (focus == overlay() || overlay()->isAncestorOf(focus)))
            << "a hidden panel keeps no focus";
        EXPECT_EQ(focus, before) << "the focus is back where it was";

        chord(Qt::Key_O, Qt::ControlModifier, "o");
        ASSERT_TRUE(processEventsUntil([&] { return !openDialogs().empty(); })) << "Ctrl+O opened nothing";
        // The loop walks its own copy of the list, so a dialog that leaves the list on reject
        // cannot disturb it.
        for (QFileDialog* dialog : openDialogs()) dialog->reject();
        ASSERT_TRUE(processEventsUntil([&] { return openDialogs().empty(); }));
        // The dialog may have taken the activation. The main window needs it back before the next
        // round records its focus, and before Ctrl+Q after the last one.
        studio->window().activateWindow();
        ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &studio->window(); }));
    }
    // Outside the loop because quitting ends the studio that both rounds share.
    chord(Qt::Key_Q, Qt::ControlModifier, "q");
    EXPECT_TRUE(studio->hasShutDown()) << "Ctrl+Q did not quit";
}

// Ctrl+Q while the export panel shows a running export asks, as the menu's Quit does; the question goes by
// itself once the export has ended, and Ctrl+Q then quits at once.
TEST_F(StudioViewModelShellTest, CtrlQDuringAnExportAsksAndTheQuestionGoesWhenTheExportEnds) {
    // The window may still hand out a message box that has been closed, so a hidden one counts as
    // no question.
    auto question = [&]() -> QMessageBox* {
        QMessageBox* alert = studio->window().quitDuringExportAlert();
        return alert && alert->isVisible() ? alert : nullptr;
    };
    vm().exportFlow().exportPresentation() = writingStep();
    ASSERT_TRUE(processEventsUntil([&] { return overlay() && overlay()->isVisible(); }));
    chord(Qt::Key_Q, Qt::ControlModifier, "q");
    ASSERT_TRUE(processEventsUntil([&] { return question() != nullptr; })) << "Ctrl+Q was ignored";
    EXPECT_FALSE(studio->hasShutDown());
    EXPECT_TRUE(studio->window().isVisible());

    // The file is written while the question is up: nothing is left to lose, and the question goes.
    ExportProgressPresentation done = writingStep();
    done.isComplete = true;
    done.progress = 1;
    // The panel is still presented after this, now with a completed step. The second Ctrl+Q below
    // therefore has to tell a finished export from a running one, not just see whether a panel is
    // up.
    vm().exportFlow().exportPresentation() = done;
    ASSERT_TRUE(processEventsUntil([&] { return question() == nullptr; }));
    EXPECT_FALSE(studio->hasShutDown()) << "the question closing is no answer to it";
    studio->window().activateWindow();
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &studio->window(); }));

    chord(Qt::Key_Q, Qt::ControlModifier, "q");
    EXPECT_TRUE(processEventsUntil([&] { return studio->hasShutDown(); }));
    EXPECT_EQ(question(), nullptr);
}

TEST_F(StudioViewModelShellTest, ChangesAreToldOncePerEventLoopTurn) {
    StudioViewModelSignals& adapter = *studio->viewModelSignals();
    // Delivers what start-up left pending, so that the counts below start from nothing.
    QCoreApplication::processEvents();
    std::vector<uint32_t> told;
    int noticesTold = 0;
    QObject::connect(&adapter, &StudioViewModelSignals::changed,
                     [&](uint32_t groups) { told.push_back(groups); });
    QObject::connect(&adapter, &StudioViewModelSignals::noticesChanged, [&] { ++noticesTold; });
    // Four writes in one turn touch two groups: the drop flag belongs to playback, the banners to
    // notices. Setting the flag back to false does not take the change back, so the single signal
    // expected below carries both bits, and noticesChanged comes once for two banners.
    vm().store().isDropTargeted = true;
    vm().store().isDropTargeted = false;
    vm().alerts().showBanner(BannerMessage{Uuid::random(), "one", "hourglass"});
    vm().alerts().showBanner(BannerMessage{Uuid::random(), "two", "hourglass"});
    EXPECT_TRUE(told.empty()) << "nothing is told within the turn";
    ASSERT_TRUE(processEventsUntil([&] { return !told.empty(); }));
    // One more pass gives a second signal the chance to arrive; without it a count of 1 could just
    // mean that the test looked too early.
    QCoreApplication::processEvents();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0],
              static_cast<uint32_t>(StudioChange::playback) | static_cast<uint32_t>(StudioChange::notices));
    EXPECT_EQ(noticesTold, 1);
    EXPECT_EQ(adapter.pendingChanges(), 0u);
}

TEST_F(StudioViewModelShellTest, StudioViewsAreRebuiltMirroredInArabicAndBack) {
    MasteringStudioRootView& root = *studio->window().rootView();
    ASSERT_NE(qobject_cast<views::LibrarySidebar*>(root.sidebar()), nullptr);
    ASSERT_NE(qobject_cast<views::MainStageView*>(root.stage()), nullptr);
    EXPECT_LT(root.sidebar()->x(), root.stage()->x());
    // English comes last, so the loop ends in the language it started from and the left-to-right
    // position check after it holds again.
    for (const char* id : {"ar", "en"}) {
        studio->window().languageAction(id)->trigger();
        QCoreApplication::processEvents();
        // The sidebar is fetched from the root each time because a language change replaces the
        // widget; a pointer kept from before the switch must not be used.
        ASSERT_NE(qobject_cast<views::LibrarySidebar*>(root.sidebar()), nullptr) << id;
        EXPECT_EQ(root.sidebar()->layoutDirection(),
                  std::string(id) == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    }
    EXPECT_LT(root.sidebar()->x(), root.stage()->x());
    // The rebuilt views still follow the view model.
    vm().alerts().showBanner(BannerMessage{Uuid::random(), "Mastered", "checkmark.circle.fill"});
    ASSERT_TRUE(processEventsUntil([&] { return root.toast() && root.toast()->isVisible(); }));
    EXPECT_GT(root.toast()->y(), root.stage()->y());
}

TEST_F(StudioViewModelShellTest, TransportBarButtonsShareTheKeysOperations) {
    auto* stage = qobject_cast<views::MainStageView*>(studio->window().rootView()->stage());
    ASSERT_NE(stage, nullptr);
    auto* bar = stage->findChild<views::TransportBar*>();
    ASSERT_NE(bar, nullptr);
    // click() runs the button's handlers before it returns, so the banner can be read at once. It
    // must be the message the Space key gives.
    bar->button(TransportButtonKind::playPause)->click();
    EXPECT_EQ(bannerText(), environment.localization.text("banner.chooseAudioForPlayback"));
    // Without a song the loop button is disabled; the key still says why nothing happens.
    EXPECT_FALSE(bar->button(TransportButtonKind::loop)->isEnabled());
}

TEST_F(StudioViewModelShellTest, SidebarSupportButtonContactsTheMaker) {
    auto* sidebar = qobject_cast<views::LibrarySidebar*>(studio->window().rootView()->sidebar());
    ASSERT_NE(sidebar, nullptr);
    sidebar->supportButton()->click();
    // The fixture's openUrl callback collected the address. Exactly one entry means that a click
    // does not open the page twice.
    ASSERT_EQ(openedURLs.size(), 1u);
    EXPECT_EQ(openedURLs[0], contactPageURL());
}

TEST_F(StudioViewModelShellTest, QuittingWritesAPendingLibrarySave) {
    vm().saves().scheduleSave();
    // Checked first, so that the false at the end can only come from closing the window. No events
    // are processed in between that could let the save run by itself.
    ASSERT_TRUE(vm().saves().isSavePending());
    studio->window().close();
    EXPECT_TRUE(studio->hasShutDown());
    EXPECT_FALSE(vm().saves().isSavePending());
}

// Every control a pointer or the keyboard can use: buttons, sliders, text fields, drop targets, focusable
// widgets and painted controls that follow the pointer. Scroll areas, their bars and the menu bar are
// announced by their role and their content or items.
bool isInteractive(QWidget* widget) {
    // The exclusions have to come first: a scroll bar is also a QAbstractSlider and a scroll area
    // usually takes focus, so the test at the end would count both.
    if (qobject_cast<QScrollBar*>(widget) || qobject_cast<QAbstractScrollArea*>(widget) ||
        qobject_cast<QMenuBar*>(widget))
        return false;
    // A viewport is a plain widget that may accept drops or track the mouse. It is recognised by
    // being its parent's viewport, so other children of a scroll area still count. A widget
    // without a parent passes through, as the cast of null gives null.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
        area && widget == area->viewport())
        return false;
    return qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractSlider*>(widget) ||
           widget->focusPolicy() != Qt::NoFocus || widget->acceptDrops() || widget->hasMouseTracking();
}

// "ClassName (objectName)" of every shown interactive widget of the window without an accessible name.
std::vector<std::string> unnamedControls(QWidget* window) {
    std::vector<std::string> unnamed;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Visibility is asked relative to the window, so a control on a hidden page is left out,
        // whether or not the window itself is on screen.
        if (!widget->isVisibleTo(window) || !isInteractive(widget)) continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        // A widget without an accessible interface counts as unnamed, and so does one whose name
        // is only spaces.
        if (accessible && !accessible->text(QAccessible::Name).trimmed().isEmpty()) continue;
        // A button without an object name reads "QPushButton ()". Returning the entries instead of
        // a count lets a failed comparison print which controls are at fault.
        unnamed.push_back(std::string(widget->metaObject()->className()) + " (" +
                          widget->objectName().toStdString() + ")");
    }
    return unnamed;
}

TEST_F(StudioViewModelShellTest, EveryControlOfTheWindowHasAnAccessibleName) {
    EXPECT_EQ(unnamedControls(&studio->window()), std::vector<std::string>{}) << "empty";
    // A library of a ready song (selected) and one being mastered.
    std::vector<MasterTrack> tracks(2);
    for (size_t i = 0; i < tracks.size(); ++i) {
        tracks[i].id = Uuid::random();
        tracks[i].name = i == 0 ? "Night Drive" : "Morning Light";
        tracks[i].duration = 184;
        tracks[i].hasOriginalAudio = true;
        tracks[i].waveformValues = std::vector<double>(400, 0.5);
        tracks[i].rmsWaveformValues = std::vector<double>(400, 0.3);
    }
    tracks[0].stage = RenderStage::ready;
    tracks[1].stage = RenderStage::mastering;
    tracks[1].progress = 0.4;
    vm().store().library.replaceAll(tracks);
    vm().store().selectedTrackID = tracks[0].id;
    QCoreApplication::processEvents();
    auto* stage = qobject_cast<views::MainStageView*>(studio->window().rootView()->stage());
    ASSERT_NE(stage, nullptr);
    // The hero shows once the selection has reached the stage. Checking earlier would walk the
    // empty stage a second time.
    ASSERT_TRUE(processEventsUntil([&] { return stage->hero()->isVisible(); }));
    EXPECT_EQ(unnamedControls(&studio->window()), std::vector<std::string>{}) << "a selected song";
    // The export overlay over it, and a banner.
    ExportProgressPresentation exporting;
    exporting.title = "Preparing the export";
    vm().exportFlow().exportPresentation() = exporting;
    vm().alerts().showBanner(BannerMessage{Uuid::random(), "Mastered", "checkmark.circle.fill"});
    MasteringStudioRootView& root = *studio->window().rootView();
    ASSERT_TRUE(processEventsUntil([&] { return root.toast() && root.toast()->isVisible(); }));
    // The widgets are collected anew on each call, so this pass also covers those made since the
    // last one.
    EXPECT_EQ(unnamedControls(&studio->window()), std::vector<std::string>{}) << "exporting";
}

// Only the files on disk differ. The inherited SetUp still asserts a window and a view model, so a
// library that cannot be read must not keep the studio from starting.
class StudioWithUnreadableLibraryTest : public StudioViewModelShellTest {
protected:
    void prepareLibrary(const std::filesystem::path& dataRoot) override {
        // Must be the place where the studio looks for its library below the data folder,
        // otherwise it would start with an empty one and report no error.
        const auto library = dataRoot / "Zantoro" / "Library";
        std::filesystem::create_directories(library);
        // The brace is never closed, so this does not parse as JSON. The temporary stream closes
        // at the end of the statement, which puts the text on disk before the studio starts.
        std::ofstream(library / "library.json") << "{ this is not a library";
    }
};

TEST_F(StudioWithUnreadableLibraryTest, TheStartUpErrorShowsOverTheWindow) {
    ASSERT_TRUE(vm().store().presentedError.get().has_value());
    // Read without waiting: the alert has to be up by the time SetUp has finished.
    QMessageBox* alert = studio->window().rootView()->alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->parentWidget(), &studio->window());
    EXPECT_EQ(alert->text().toStdString(), vm().store().presentedError.get()->title);
}

}  // namespace
}  // namespace zantoro
