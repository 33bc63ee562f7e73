/*
 * Runs the desktop application in-process against a mock model and checks what a user would
 * notice: language, mirroring, column layout, light or dark look, keys, menus, alerts and the ways
 * of quitting. The fixture owns the settings, localization and model, and start() builds the
 * application from them, shows its window and waits for it to become active. Tests then act
 * through menu actions, key events or signals and judge the outcome by model calls, widget state
 * and recorded URLs. The toast test differs by building a root view of its own, and the last test
 * needs no window because it reads the translation tables directly.
 */
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QUrlQuery>
#include <QWindow>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/root_view.h"
#include "app/studio_application.h"
#include "app/studio_main_window.h"
#include "app/support/app_test_support.h"
#include "localization/app_language.h"
#include "localization/app_language_store.h"
#include "localization/language_id.h"
#include "views/look/studio_palette.h"
#include "views/look/toast_banner.h"

// QtGui's own entry for key events from the window system (what a keyboard sends, shortcuts included).
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key,
                                    Qt::KeyboardModifiers modifiers, const QString& text = QString(),
                                    bool autoRepeat = false, ushort count = 1);

namespace zantoro {
namespace {

using ::testing::InSequence;
using testing::LocalizedEnvironment;
using testing::MockShellModel;
using ::testing::NiceMock;
using testing::processEventsUntil;
using ::testing::Return;
using testing::testApplication;

// toStdString() yields UTF-8, so results compare directly with the literals here, Arabic ones
// included, and print readably when a check fails.
std::string text(const QString& value) {
    return value.toStdString();
}

class StudioApplicationTest : public ::testing::Test {
protected:
    // Widgets need an application object, so it is requested before a test body creates one.
    void SetUp() override { testApplication(); }

    // May be called again within a test after studio.reset(); settings and localization belong to
    // the fixture, so the second launch sees what the first one stored.
    StudioApplication& start(std::vector<std::string> preferredLanguages = {"en_US"}) {
        StudioApplication::Options options;
        options.localization = &environment.localization;
        options.settings = &environment.settings;
        options.preferredLanguages = std::move(preferredLanguages);
        options.model = &model;
        // Captures the fixture, not copies of its members: openSucceeds is read at each call, so a
        // test may change it while the application runs.
        options.openUrl = [this](const QUrl& url) {
            openedURLs.push_back(url);
            return openSucceeds;
        };
        // Copied at this point, so a test that wants signal handling has to set handleSignals
        // before start().
        options.handleTerminationSignals = handleSignals;
        // On a second start() without a reset, the new application would be built before the
        // assignment destroys the old one, leaving two alive for a moment.
        studio = std::make_unique<StudioApplication>(std::move(options));
        studio->show();
        studio->window().activateWindow();
        // Activation arrives through the event loop, so it has to be waited for; shortcuts depend
        // on an active window.
        EXPECT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &studio->window(); }));
        return *studio;
    }

    // Valid from start() until studio.reset(); outside that span there is no application to
    // dereference.
    StudioMainWindow& window() { return studio->window(); }
    MasteringStudioRootView& root() { return *window().rootView(); }

    // Goes through the menu's action, so a test covers the same path as a user's click. The
    // assertion leaves this helper but not the calling test.
    void chooseLanguage(const std::string& id) {
        QAction* action = window().languageAction(id);
        ASSERT_NE(action, nullptr) << id;
        action->trigger();
    }

    // A key through the window system, as a keyboard would send it (shortcuts included).
    void key(int keyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString(),
             bool autoRepeat = false) {
        // The native handle exists once the window has been shown, which start() takes care of.
        QWindow* handle = window().windowHandle();
        qt_handleKeyEvent(handle, QEvent::KeyPress, keyCode, modifiers, text, autoRepeat);
        qt_handleKeyEvent(handle, QEvent::KeyRelease, keyCode, modifiers, text, autoRepeat);
        // Runs whatever the key has posted, so callers can check its effects as soon as key()
        // returns.
        QCoreApplication::processEvents();
    }

    // Left edge of a region in window coordinates.
    int leftOf(QWidget* region) { return region->geometry().left(); }

    LocalizedEnvironment environment;
    // The nice mock lets calls without an expectation pass silently, so a test names just the
    // calls it cares about.
    NiceMock<MockShellModel> model;
    std::vector<QUrl> openedURLs;
    bool openSucceeds = true;
    bool handleSignals = false;
    // Declared last so that it is destroyed first: the application holds pointers to the
    // environment and the model above, and its opener refers to this fixture.
    std::unique_ptr<StudioApplication> studio;
};

TEST_F(StudioApplicationTest, StartsInTheSystemLanguageWithoutStoringAChoice) {
    // "xx" matches no language and is passed over, "de_AT" comes down to "de", and that wins over
    // the later "fr".
    start({"xx", "de_AT", "fr"});
    EXPECT_EQ(studio->languageStore().selectedLanguageID(), "de");
    EXPECT_EQ(text(window().languageMenu()->title()), environment.localization.text("menu.language"));
    // The check above proves that menu and localization agree; this literal proves that they agree
    // on German and not on some other language.
    EXPECT_EQ(text(window().languageMenu()->title()), "Sprache");
    // A detected language must stay out of the settings, because a stored one wins over the
    // system's list at the next launch.
    EXPECT_FALSE(environment.settings.contains(kSelectedLanguageIDKey));
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
}

TEST_F(StudioApplicationTest, NoSupportedSystemLanguageStartsInEnglish) {
    start({"xx_YY"});
    EXPECT_EQ(studio->languageStore().selectedLanguageID(), "en");
    EXPECT_EQ(text(window().supportMenu()->title()), "Support");
    EXPECT_FALSE(environment.settings.contains(kSelectedLanguageIDKey));
}

TEST_F(StudioApplicationTest, LanguageMenuOffersEveryLanguageWithOneCheckmark) {
    start();
    const auto actions = window().languageMenu()->actions();
    // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(AppLanguage::supportedLanguages().size()));
    // The check above compares two views of one list, so a language lost from that list would show
    // up here alone.
    ASSERT_EQ(actions.size(), 42);
    std::set<std::string> ids;
    int checked = 0;
    for (int i = 0; i < actions.size(); ++i) {
        const AppLanguage& language = AppLanguage::supportedLanguages()[i];
        EXPECT_TRUE(actions[i]->isCheckable());
        EXPECT_EQ(text(actions[i]->data().toString()), language.id);
        EXPECT_EQ(text(actions[i]->text()), language.displayName());
        ids.insert(language.id);
        if (actions[i]->isChecked()) {
            ++checked;
            // start() without arguments prefers "en_US", so the checkmark belongs on English.
            EXPECT_EQ(language.id, "en");
        }
    }
    // A language listed twice would pass the checks in the loop, but its repeated id would leave
    // the set smaller than 42.
    EXPECT_EQ(ids.size(), 42u);
    EXPECT_EQ(checked, 1);
}

TEST_F(StudioApplicationTest, ArabicMirrorsTheWindowAndEnglishRestoresIt) {
    start();
    QWidget* sidebarBefore = root().sidebar();
    ASSERT_NE(sidebarBefore, nullptr);
    // Left to right the order is sidebar, stage, inspector; the Arabic checks below expect exactly
    // the reverse.
    EXPECT_LT(leftOf(root().sidebar()), leftOf(root().stage()));
    EXPECT_LT(leftOf(root().stage()), leftOf(root().inspector()));

    chooseLanguage("ar");
    EXPECT_EQ(studio->languageStore().selectedLanguageID(), "ar");
    EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(window().layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(text(window().languageMenu()->title()), "اللغة");
    EXPECT_EQ(text(window().aboutAction()->text()), environment.localization.text("menu.about"));
    EXPECT_TRUE(window().languageAction("ar")->isChecked());
    EXPECT_FALSE(window().languageAction("en")->isChecked());
    // The choice is the user's now, stored for the next launch.
    EXPECT_EQ(environment.settings.string(kSelectedLanguageIDKey), "ar");
    // Marks the language as chosen by hand, in contrast to one taken from the system, which leaves
    // the selected language key unwritten.
    EXPECT_EQ(environment.settings.boolean(kLanguagePreferenceIsManualKey), true);
    // The content is made anew, mirrored: the library on the right.
    processEventsUntil([&] { return sidebarBefore == nullptr || !sidebarBefore->isVisible(); },
                       std::chrono::milliseconds(200));
    EXPECT_NE(root().sidebar(), sidebarBefore);
    EXPECT_GT(leftOf(root().sidebar()), leftOf(root().stage()));
    EXPECT_GT(leftOf(root().stage()), leftOf(root().inspector()));
    const RootLayoutMetrics m = root().metrics();
    // QRect::right() is left + width - 1, hence the extra 1. In a root 1300 wide, a sidebar at
    // 1000 that is 280 wide has right() 1279, and 1300 - 1279 - 1 leaves a gap of 20.
    EXPECT_EQ(root().width() - root().sidebar()->geometry().right() - 1, m.horizontalPadding);
    EXPECT_EQ(root().sidebar()->width(), m.sidebarWidth);
    EXPECT_EQ(root().inspector()->width(), m.inspectorWidth);

    chooseLanguage("en");
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(text(window().languageMenu()->title()), "Language");
    EXPECT_EQ(environment.settings.string(kSelectedLanguageIDKey), "en");
    EXPECT_LT(leftOf(root().sidebar()), leftOf(root().stage()));
    // Uses the metrics read in the Arabic layout: mirroring swaps the sides but keeps the padding.
    EXPECT_EQ(leftOf(root().sidebar()), m.horizontalPadding);

    // Hebrew and Urdu are right to left too; a language chosen twice stays the one checked.
    for (const char* id : {"he", "ur"}) {
        chooseLanguage(id);
        EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft) << id;
    }
    // Triggering a checkable action normally flips its mark, so choosing the current language
    // again could uncheck it.
    chooseLanguage("ur");
    EXPECT_TRUE(window().languageAction("ur")->isChecked());
    // The layout direction belongs to the whole QApplication, so ending on German also leaves it
    // left to right for the tests that follow.
    chooseLanguage("de");
    EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
}

TEST_F(StudioApplicationTest, AChosenLanguageIsKeptForTheNextLaunch) {
    start({"de_DE"});
    chooseLanguage("fr");
    // Ends the first launch completely; the stored choice survives in the fixture's settings.
    studio.reset();
    // The system still prefers German; the user chose French.
    start({"de_DE"});
    EXPECT_EQ(studio->languageStore().selectedLanguageID(), "fr");
    EXPECT_TRUE(window().languageAction("fr")->isChecked());
    EXPECT_EQ(text(window().languageMenu()->title()), environment.localization.text("menu.language"));
}

TEST_F(StudioApplicationTest, ColumnsFollowTheWidthSteps) {
    start();
    for (int width : {1219, 1220, 1380, 1540, 1700}) {
        // The columns are checked right after this call, without running the event loop, so they
        // have to be placed during the resize itself.
        root().resize(width, 900);
        // The expected numbers come from the same function the layout is built on, so this test
        // covers where the columns are put, not the values of the metrics.
        const RootLayoutMetrics m = rootLayoutMetrics(width);
        SCOPED_TRACE(width);
        EXPECT_EQ(root().sidebar()->geometry(),
                  QRect(m.horizontalPadding, m.verticalPadding, m.sidebarWidth, 900 - 2 * m.verticalPadding));
        EXPECT_EQ(root().inspector()->geometry().right() + 1, width - m.horizontalPadding);
        EXPECT_EQ(root().inspector()->width(), m.inspectorWidth);
        EXPECT_EQ(root().stage()->geometry().left(), m.horizontalPadding + m.sidebarWidth + m.spacing);
        // right() is the last pixel inside the stage, so with the stage ending at 899 and the
        // inspector starting at 920 the gap is 920 - 899 - 1 = 20.
        EXPECT_EQ(root().inspector()->geometry().left() - root().stage()->geometry().right() - 1, m.spacing);
        EXPECT_EQ(root().background()->geometry(), root().rect());
    }
}

TEST_F(StudioApplicationTest, WindowIsNeverSmallerThanItsContent) {
    start();
    const QSize minimum = root().minimumSizeHint();
    EXPECT_GE(window().minimumSizeHint().width(), minimum.width());
    EXPECT_GE(window().width(), minimum.width());
    EXPECT_GE(window().height(), minimum.height());
    // The opening width is capped at 1560 unless the content needs more: a minimum of 1220 keeps
    // the cap at 1560, a minimum of 1600 raises it to 1600.
    EXPECT_LE(window().width(), std::max(1560, minimum.width()));
    // Asks for far less than the content needs; the root view must still get its minimum in both
    // directions.
    window().resize(200, 200);
    QCoreApplication::processEvents();
    EXPECT_GE(root().width(), minimum.width());
    EXPECT_GE(root().height(), minimum.height());
}

TEST_F(StudioApplicationTest, WindowFollowsTheDesktopsLightOrDarkLook) {
    // The palette is shared by the whole process, so it is saved here and put back at the end for
    // later tests.
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(views::studioQPalette(views::Appearance::light));
    start();
    EXPECT_EQ(views::appearanceOf(root().stage()), views::Appearance::light);
    QApplication::setPalette(views::studioQPalette(views::Appearance::dark));
    // Lets the palette change reach the existing views before they are asked for their look.
    QCoreApplication::processEvents();
    EXPECT_EQ(views::appearanceOf(root().stage()), views::Appearance::dark);
    EXPECT_EQ(views::appearanceOf(root().sidebar()), views::Appearance::dark);
    // Views made after the change (a language switch) are dark too.
    chooseLanguage("ar");
    EXPECT_EQ(views::appearanceOf(root().inspector()), views::Appearance::dark);
    QApplication::setPalette(views::studioQPalette(views::Appearance::light));
    QCoreApplication::processEvents();
    EXPECT_EQ(views::appearanceOf(root().inspector()), views::Appearance::light);
    QApplication::setPalette(desktop);
}

// Each new banner text gets a toast of its own size: one line for a short text, wrapped lines in a taller
// capsule for a long one, and back.
TEST_F(StudioApplicationTest, TheToastTakesTheSizeOfEachNewText) {
    // The model, the content and the toast pointer are declared before the root view, so they
    // outlive it; the factory below writes to the pointer by reference.
    NiceMock<MockShellModel> shell;
    RootViewContent content = placeholderRootViewContent();
    // A QPointer turns null if the banner is destroyed, so the assertion below would catch a root
    // view that never made one or did not keep it.
    QPointer<views::ToastBanner> toast;
    content.toast = [&](QWidget* parent) -> QWidget* {
        toast = new views::ToastBanner(parent);
        return toast;
    };
    MasteringStudioRootView root(shell, environment.localization, content);
    root.resize(1300, 800);
    root.show();
    ASSERT_TRUE(toast);
    for (const char* message :
         {"Notes saved", "Playback Failed: No audio output device is available, so nothing can be heard until one is connected",
          "Choose a song with audio to play", "Saved"}) {
        SCOPED_TRACE(message);
        // As the application shows a banner.
        toast->setMessage(QString::fromUtf8(message), "info.circle.fill");
        toast->show();
        toast->raise();
        // Announces that the size hint has changed; without it the parent has no reason to lay out
        // the toast again for the new text.
        toast->updateGeometry();
        const int available = root.width() - 2 * root.metrics().horizontalPadding;
        // The text's natural width, limited to the space between the paddings. With 1252
        // available, a hint of 1500 gives 1252 and the height then grows with the wrapped lines,
        // while a hint of 160 stays 160.
        const int width = std::min(available, toast->sizeHint().width());
        const QSize expected(width, toast->heightForWidth(width));
        // The new layout is done from the event loop, so the size is waited for instead of read at
        // once.
        EXPECT_TRUE(processEventsUntil([&] { return toast->size() == expected; }))
            << "the toast is " << toast->width() << "x" << toast->height() << ", its text needs " << expected.width()
            << "x" << expected.height();
    }
}

TEST_F(StudioApplicationTest, KeysOfTheWindowReachTheTransport) {
    start();
    {
        // Ties the calls to the order of the keys below, so two keys with swapped actions would
        // fail even though the same set of calls was made.
        InSequence order;
        EXPECT_CALL(model, togglePlayback());
        EXPECT_CALL(model, skipPlayback(-3.0));
        EXPECT_CALL(model, skipPlayback(3.0));
        EXPECT_CALL(model, toggleLoop());
        // Return goes back to the beginning of the song.
        EXPECT_CALL(model, seekPlayback(0.0));
    }
    key(Qt::Key_Space, Qt::NoModifier, " ");
    key(Qt::Key_Left);
    key(Qt::Key_Right);
    key(Qt::Key_L, Qt::NoModifier, "l");
    key(Qt::Key_Return, Qt::NoModifier, "\r");
}

TEST_F(StudioApplicationTest, KeysDoNothingWhileTheExportOverlayShows) {
    start();
    // Set after start(), so the overlay state has to be asked for when a key arrives, not
    // remembered from the launch.
    ON_CALL(model, isExportPresented()).WillByDefault(Return(true));
    EXPECT_CALL(model, togglePlayback()).Times(0);
    // Without an argument list the expectation covers any number of seconds, so neither direction
    // may get through.
    EXPECT_CALL(model, skipPlayback).Times(0);
    EXPECT_CALL(model, toggleLoop()).Times(0);
    EXPECT_CALL(model, seekPlayback).Times(0);
    key(Qt::Key_Space, Qt::NoModifier, " ");
    key(Qt::Key_Right);
    key(Qt::Key_L, Qt::NoModifier, "l");
    key(Qt::Key_Return, Qt::NoModifier, "\r");
}

TEST_F(StudioApplicationTest, SupportMenuContactsTheMakerFromAnywhere) {
    start();
    // Sent to the main window with no menu open, which shows that the shortcut works on its own.
    key(Qt::Key_Slash, Qt::ControlModifier | Qt::ShiftModifier, "/");
    ASSERT_EQ(openedURLs.size(), 1u);
    EXPECT_EQ(openedURLs[0], contactPageURL());
    EXPECT_EQ(openedURLs[0].scheme(), "https");

    // Without a browser the mail program gets the pre-addressed message.
    openedURLs.clear();
    openSucceeds = false;
    window().contactSupportAction()->trigger();
    // Two attempts are recorded: the contact page at index 0, which the opener now refuses, and
    // then the mail address.
    ASSERT_EQ(openedURLs.size(), 2u);
    EXPECT_EQ(openedURLs[1], supportMailURL());
    EXPECT_EQ(openedURLs[1].scheme(), "mailto");
    EXPECT_EQ(openedURLs[1].path(), supportEmailAddress());
    // Full decoding turns the percent escapes back into characters, so the subject can be compared
    // with its spaces.
    EXPECT_EQ(QUrlQuery(openedURLs[1]).queryItemValue("subject", QUrl::FullyDecoded),
              "Zantoro Linux Support");
}

TEST_F(StudioApplicationTest, MenusOpenTheAboutPanelAndTheUpdateNote) {
    start();
    // Set after the launch, so the panel has to read the version when it opens.
    QCoreApplication::setApplicationVersion("2.3.1");
    ASSERT_EQ(window().menuBar()->actions().size(), 3);
    window().aboutAction()->trigger();
    auto* about = window().findChild<QMessageBox*>("aboutPanel");
    ASSERT_NE(about, nullptr);
    // Visible as soon as the trigger returns, so the panel must not block in a nested event loop.
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(text(about->text()), "Zantoro");
    EXPECT_THAT(text(about->informativeText()), ::testing::HasSubstr("Version 2.3.1"));
    EXPECT_THAT(text(about->informativeText()), ::testing::HasSubstr(text(supportEmailAddress())));
    // Asking again brings the open panel forward instead of stacking a second one.
    window().aboutAction()->trigger();
    EXPECT_EQ(window().findChildren<QMessageBox*>("aboutPanel").size(), 1);
    about->close();
    // A closed panel remains a child of the window until it is deleted, which takes a turn of the
    // event loop.
    EXPECT_TRUE(processEventsUntil([&] { return window().findChildren<QMessageBox*>("aboutPanel").isEmpty(); }));
    // Once closed, the next request opens it again.
    window().aboutAction()->trigger();
    ASSERT_EQ(window().findChildren<QMessageBox*>("aboutPanel").size(), 1);
    window().findChild<QMessageBox*>("aboutPanel")->close();

    // Updates come from the package manager; the studio only says so, in one note however often it is asked.
    window().checkForUpdatesAction()->trigger();
    window().checkForUpdatesAction()->trigger();
    auto notes = window().findChildren<QMessageBox*>("updateInformation");
    EXPECT_EQ(notes.size(), 1);
    ASSERT_FALSE(notes.isEmpty());
    EXPECT_EQ(text(notes[0]->text()), environment.localization.text("updates.packageManager.title"));
    // An English phrase, which holds because start() was called with its English default.
    EXPECT_THAT(text(notes[0]->informativeText()), ::testing::HasSubstr("package manager"));
    EXPECT_TRUE(openedURLs.empty());
    for (auto* note : notes) note->close();
    StudioApplication::describeApplication();
}

TEST_F(StudioApplicationTest, AlertShowsTheErrorAndClearsItWhenDismissed) {
    start();
    // German makes the button check meaningful: the OK label has to come from the localization,
    // while the error's own text is shown unchanged.
    chooseLanguage("de");
    // The tags are there on purpose: a message box would by default recognise them as rich text
    // and swallow them.
    UserFacingError error{Uuid::random(), "Export failed", "The file <b>x</b> could not be written."};
    std::optional<UserFacingError> current = error;
    // The local variable plays the model's error state: the view reads it at each refresh, and
    // clearing resets it as a real model would.
    ON_CALL(model, presentedError()).WillByDefault([&] { return current; });
    EXPECT_CALL(model, clearPresentedError()).WillOnce([&] { current.reset(); });

    root().refreshAlert();
    QMessageBox* alert = root().alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(text(alert->text()), "Export failed");
    EXPECT_EQ(text(alert->informativeText()), "The file <b>x</b> could not be written.");
    // This is the object name Qt itself gives the label. The format is checked on it because
    // informativeText() returns the raw string however it is displayed.
    auto* label = alert->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(text(alert->buttons()[0]->text()), environment.localization.text("common.ok"));
    // Showing the same error again keeps the one alert.
    root().refreshAlert();
    EXPECT_EQ(root().alert(), alert);

    alert->buttons()[0]->click();
    // The click clears the model's error, but the alert goes away through the event loop, so its
    // disappearance is waited for.
    EXPECT_TRUE(processEventsUntil([&] { return root().alert() == nullptr; }));
    EXPECT_FALSE(current.has_value());
}

TEST_F(StudioApplicationTest, ANewerErrorReplacesTheShownOneWithoutBeingCleared) {
    start();
    std::optional<UserFacingError> current = UserFacingError{Uuid::random(), "First", "one"};
    ON_CALL(model, presentedError()).WillByDefault([&] { return current; });
    // Clearing while one alert replaces another would wipe the newer error from the model before
    // the user has read it.
    EXPECT_CALL(model, clearPresentedError()).Times(0);
    root().refreshAlert();
    QMessageBox* first = root().alert();
    ASSERT_NE(first, nullptr);
    current = UserFacingError{Uuid::random(), "Second", "two"};
    root().refreshAlert();
    ASSERT_NE(root().alert(), nullptr);
    EXPECT_EQ(text(root().alert()->text()), "Second");
    // When the model drops its error by itself, the next refresh must remove the alert without a
    // click.
    current.reset();
    root().refreshAlert();
    EXPECT_EQ(root().alert(), nullptr);
}

TEST_F(StudioApplicationTest, ClosingTheWindowSavesThenStopsOnce) {
    start();
    std::vector<std::string> steps;
    // Steps added from outside run after the model has saved and stopped, as the recorded order at
    // the end shows.
    studio->addShutdownStep([&] { steps.push_back("children"); });
    {
        InSequence order;
        // Saving comes before stopping; WillOnce also makes a second call an error, which guards
        // the repeated shutdown below.
        EXPECT_CALL(model, flushPendingChanges()).WillOnce([&] { steps.push_back("flush"); });
        EXPECT_CALL(model, stopPlayback()).WillOnce([&] { steps.push_back("stop"); });
    }
    window().close();
    EXPECT_TRUE(studio->hasShutDown());
    // The event loop ending afterwards, and the application going away, repeat nothing.
    QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection);
    studio.reset();
    EXPECT_EQ(steps, (std::vector<std::string>{"flush", "stop", "children"}));
}

TEST_F(StudioApplicationTest, CtrlQQuits) {
    start();
    // One request to quit must save exactly once, although both the key and the closing window
    // lead to shutdown.
    EXPECT_CALL(model, flushPendingChanges()).Times(1);
    key(Qt::Key_Q, Qt::ControlModifier, "q");
    EXPECT_TRUE(studio->hasShutDown());
    EXPECT_FALSE(window().isVisible());
}

TEST_F(StudioApplicationTest, QuittingWhileAnExportWorksAsksFirst) {
    start();
    ON_CALL(model, isExportWorking()).WillByDefault(Return(true));
    // A hidden alert counts as no question, so waiting for null works whether the dialog has been
    // deleted or merely closed.
    auto question = [&]() -> QMessageBox* {
        QMessageBox* alert = window().quitDuringExportAlert();
        return alert && alert->isVisible() ? alert : nullptr;
    };
    // Ctrl+Q, then Cancel: the studio and its export go on.
    key(Qt::Key_Q, Qt::ControlModifier, "q");
    ASSERT_TRUE(processEventsUntil([&] { return question() != nullptr; }));
    EXPECT_EQ(text(question()->text()), environment.localization.text("alert.quitDuringExport.message"));
    EXPECT_FALSE(studio->hasShutDown());
    EXPECT_TRUE(window().isVisible());
    // Escape is Cancel.
    EXPECT_EQ(question()->escapeButton(), question()->findChild<QPushButton*>("keepExporting"));
    question()->findChild<QPushButton*>("keepExporting")->click();
    EXPECT_TRUE(processEventsUntil([&] { return question() == nullptr; }));
    EXPECT_FALSE(studio->hasShutDown());
    EXPECT_TRUE(window().isVisible());

    // Closing the window asks too; Quit quits, once.
    EXPECT_CALL(model, flushPendingChanges()).Times(1);
    // With an export at work this does not close the window yet; it brings up the question, and
    // the shutdown waits for the answer.
    window().close();
    ASSERT_TRUE(processEventsUntil([&] { return question() != nullptr; }));
    EXPECT_FALSE(studio->hasShutDown());
    question()->findChild<QPushButton*>("quitAnyway")->click();
    EXPECT_TRUE(processEventsUntil([&] { return studio->hasShutDown(); }));
    EXPECT_FALSE(window().isVisible());
}

TEST_F(StudioApplicationTest, TerminationSignalQuitsInOrder) {
    // Has to come before start(), which copies the flag into the options. Without a handler the
    // signal raised below would end the test process.
    handleSignals = true;
    start();
    // At once, even while an export works: nobody is there to answer a question.
    ON_CALL(model, isExportWorking()).WillByDefault(Return(true));
    EXPECT_CALL(model, flushPendingChanges()).Times(1);
    EXPECT_CALL(model, stopPlayback()).Times(1);
    ASSERT_EQ(::raise(SIGTERM), 0);
    // The handler has run by the time raise() returns, but the orderly quit follows from the event
    // loop and is waited for here.
    EXPECT_TRUE(processEventsUntil([&] { return studio->hasShutDown(); }));
    EXPECT_FALSE(window().isVisible());
    // The question must never have been created, not just be hidden.
    EXPECT_EQ(window().quitDuringExportAlert(), nullptr);
    // Destroys the application while the expectations are still active, so a second flush or stop
    // from its destructor would fail the test.
    studio.reset();
}

// Every text the shell shows exists in every language.
TEST(ShellTexts, EveryTableHoldsTheShellsKeys) {
    testing::TemporaryFolder folder;
    for (const AppLanguage& language : AppLanguage::supportedLanguages()) {
        // Looks in each language's table itself instead of asking for a finished text, so the
        // error names the language that lacks a key.
        TranslationTable table = AppLocalization::loadTable(testing::testBundle(), language.id);
        // The list is kept by hand: a new shell text is covered once its key is added here.
        for (const char* key : {"menu.about", "menu.quit", "menu.language", "menu.support",
                                "menu.checkForUpdates", "menu.contactSupport", "updates.packageManager.title",
                                "updates.packageManager.message", "about.version", "common.ok",
                                "common.cancel", "alert.quitDuringExport.message"}) {
            auto it = table.find(key);
            // A missing key ends the test, since the iterator is used on the next line; an empty
            // text is reported and the loop goes on.
            ASSERT_NE(it, table.end()) << language.id << " lacks " << key;
            EXPECT_FALSE(it->second.empty()) << language.id << " " << key;
        }
    }
}

}  // namespace
}  // namespace zantoro
