/*
 * Builds the studio's window from a root view, a key bridge and a menu bar, and keeps its texts,
 * direction and colours in step with the language store and the appearance. The constructor makes
 * the view and the menus before it calls applyLanguage or registers for language changes, because
 * both write into them. A close, from the quit action or the frame, arrives in closeEvent, which
 * either asks about a working export or calls onCloseRequested and lets Qt go on. Answering the
 * question with quit sets closesWithoutAsking_ and closes again.
 */
#include "app/studio_main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QScreen>

#include <algorithm>

#include "app/keyboard_shortcut_bridge.h"
#include "app/root_view.h"
#include "app/studio_shell_model.h"
#include "localization/app_language.h"
#include "localization/app_language_store.h"
#include "localization/app_localization.h"
#include "studio/services/appearance.h"
#include "views/look/studio_palette.h"

namespace zantoro {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Menu labels treat '&' as a mnemonic marker; language names are shown as written.
QString menuLabel(const std::string& text) {
    return qt(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

Qt::LayoutDirection layoutDirectionOf(const AppLanguageStore& store) {
    return store.textDirection() == AppLanguageTextDirection::rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
}

}  // namespace

StudioMainWindow::StudioMainWindow(AppLanguageStore& languageStore, AppLocalization& localization,
                                   StudioShellModel& model, Appearance& appearance, RootViewContent content,
                                   Actions actions, QWidget* parent)
    : QMainWindow(parent),
      languageStore_(languageStore),
      localization_(localization),
      model_(model),
      appearance_(appearance),
      actions_(std::move(actions)) {
    setObjectName(QStringLiteral("studioWindow"));
    // Task switchers show the title; the studio has no title text of its own inside the window.
    setWindowTitle(QStringLiteral("Zantoro"));
    applyAppearance();
    // The new scheme passed in is ignored: applyAppearance reads the current one from appearance_
    // itself, so the first call and later changes take the same path.
    appearanceObserver_ = appearance_.observe([this](ColorScheme) { applyAppearance(); });
    // Direction first, so the content is built mirrored from the start in a right-to-left language.
    QApplication::setLayoutDirection(layoutDirectionOf(languageStore_));

    // The content is moved into the view and must not be read after this.
    rootView_ = new MasteringStudioRootView(model_, localization_, std::move(content), this);
    setCentralWidget(rootView_);

    // The callbacks ask the model at each key press, so nothing has to be told when the export
    // overlay opens or closes. Back passes -3.0 seconds and Forward 3.0.
    keyboardBridge_ =
        new KeyboardShortcutBridge(this,
                                   KeyboardShortcutBridge::Actions{
                                       .isEnabled = [this] { return !model_.isExportPresented(); },
                                       .onPlayPause = [this] { model_.togglePlayback(); },
                                       .onBack = [this] { model_.skipPlayback(-kSkipSeconds); },
                                       .onForward = [this] { model_.skipPlayback(kSkipSeconds); },
                                       .onLoop = [this] { model_.toggleLoop(); },
                                       .onReturnToStart = [this] { model_.seekPlayback(0); },
                                   },
                                   this);

    buildMenus();
    applyLanguage();
    languageObserver_ = languageStore_.addObserver([this](const std::string&) {
        applyLanguage();
        // Every view is made again in the new language; the view model, the keys and the alert stay.
        rootView_->rebuildContent();
    });
    // Last, because the lower bound comes from minimumSizeHint, which depends on the content and
    // the menus built above.
    applyDefaultSize();
}

// Both callbacks capture this window, so they are removed before it goes. The store and the
// appearance are held by reference and must outlive it.
StudioMainWindow::~StudioMainWindow() {
    languageStore_.removeObserver(languageObserver_);
    appearance_.removeObserver(appearanceObserver_);
}

// Runs once. Translated entries start with an empty text that applyLanguage fills in; the language
// names are set here and stay as they are.
void StudioMainWindow::buildMenus() {
    QMenuBar* bar = menuBar();

    // The product's own menu: its name is not translated.
    applicationMenu_ = bar->addMenu(QStringLiteral("Zantoro"));
    applicationMenu_->setObjectName(QStringLiteral("applicationMenu"));
    aboutAction_ = applicationMenu_->addAction(QString());
    aboutAction_->setMenuRole(QAction::AboutRole);
    connect(aboutAction_, &QAction::triggered, this, [this] {
        // An action may be left unset: calling an empty std::function would throw.
        if (actions_.showAbout) actions_.showAbout();
    });
    applicationMenu_->addSeparator();
    quitAction_ = applicationMenu_->addAction(QString());
    quitAction_->setMenuRole(QAction::QuitRole);
    // Ctrl+Q on every desktop, also where the theme binds Quit to nothing.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    // The first shortcut is the one the menu shows, so a missing Ctrl+Q goes to the front.
    if (!quitKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q)))
        quitKeys.prepend(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction_->setShortcuts(quitKeys);
    quitAction_->setShortcutContext(Qt::ApplicationShortcut);
    // Quitting goes through close(), which lets closeEvent hold it back while an export works.
    connect(quitAction_, &QAction::triggered, this, &QWidget::close);

    languageMenu_ = bar->addMenu(QString());
    languageMenu_->setObjectName(QStringLiteral("languageMenu"));
    languageGroup_ = new QActionGroup(this);
    languageGroup_->setExclusive(true);
    for (const AppLanguage& language : AppLanguage::supportedLanguages()) {
        QAction* action = languageMenu_->addAction(menuLabel(language.displayName()));
        action->setCheckable(true);
        // The id kept as data identifies the entry; applyLanguage and languageAction compare it
        // instead of the label.
        action->setData(qt(language.id));
        languageGroup_->addAction(action);
        // The handler runs long after the loop, so it holds its own copy of the id.
        const std::string id = language.id;
        connect(action, &QAction::triggered, this, [this, id] {
            languageStore_.chooseLanguage(localization_, id);
            // Choosing the current language again changes nothing, yet its entry stays the checked one.
            applyLanguage();
        });
    }

    supportMenu_ = bar->addMenu(QString());
    supportMenu_->setObjectName(QStringLiteral("supportMenu"));
    checkForUpdatesAction_ = supportMenu_->addAction(QString());
    connect(checkForUpdatesAction_, &QAction::triggered, this, [this] {
        if (actions_.checkForUpdates) actions_.checkForUpdates();
    });
    contactSupportAction_ = supportMenu_->addAction(QString());
    // Ctrl+Shift+/ is Ctrl+? on most layouts, where Shift+/ types "?".
    contactSupportAction_->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash),
                                         QKeySequence(Qt::CTRL | Qt::Key_Question),
                                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Question)});
    contactSupportAction_->setShortcutContext(Qt::ApplicationShortcut);
    connect(contactSupportAction_, &QAction::triggered, this, [this] {
        if (actions_.contactSupport) actions_.contactSupport();
    });
}

// Changes texts in place, so the actions and their connections survive a language change. Running
// it again with the same language gives the same result.
void StudioMainWindow::applyLanguage() {
    QApplication::setLayoutDirection(layoutDirectionOf(languageStore_));
    aboutAction_->setText(menuLabel(localization_.text("menu.about")));
    quitAction_->setText(menuLabel(localization_.text("menu.quit")));
    languageMenu_->setTitle(menuLabel(localization_.text("menu.language")));
    supportMenu_->setTitle(menuLabel(localization_.text("menu.support")));
    checkForUpdatesAction_->setText(menuLabel(localization_.text("menu.checkForUpdates")));
    contactSupportAction_->setText(menuLabel(localization_.text("menu.contactSupport")));
    const QString selected = qt(languageStore_.selectedLanguageID());
    // If no entry has the selected id, none stays checked.
    for (QAction* action : languageGroup_->actions())
        action->setChecked(action->data().toString() == selected);
}

QAction* StudioMainWindow::languageAction(const std::string& languageID) const {
    const QString id = qt(languageID);
    for (QAction* action : languageGroup_->actions())
        if (action->data().toString() == id) return action;
    return nullptr;
}

void StudioMainWindow::applyDefaultSize() {
    QSize size(1560, 960);
    // Without any screen the size below is not capped.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // The frame (title bar, borders) comes on top of the client area on most desktops.
        const QSize available = screen->availableGeometry().size() - QSize(0, 40);
        // Each side takes the smaller value. With 1366 × 768 available the bound is 1366 × 728,
        // and that becomes the size; with 1920 × 1080 the bound is 1920 × 1040 and 1560 × 960
        // stays.
        size = size.boundedTo(available);
    }
    // After the screen bound, so the content's minimum wins on a very small screen, even if the
    // window is then larger than the screen.
    size = size.expandedTo(minimumSizeHint());
    resize(size);
}

void StudioMainWindow::applyAppearance() {
    views::applyStudioAppearance(this, appearance_.colorScheme() == ColorScheme::dark
                                           ? views::Appearance::dark
                                           : views::Appearance::light);
}

void StudioMainWindow::closeWithoutAsking() {
    // Set before close(), which sends closeEvent at once and would otherwise ask again. Nothing
    // resets it, so later closes do not ask either.
    closesWithoutAsking_ = true;
    if (quitAlert_) quitAlert_->close();
    close();
}

void StudioMainWindow::askToQuitDuringExport() {
    // One question at a time: a further attempt to quit brings the open one forward.
    if (quitAlert_ && quitAlert_->isVisible()) {
        quitAlert_->raise();
        quitAlert_->activateWindow();
        return;
    }
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("quitDuringExportAlert"));
    // Answered is gone: the next attempt to quit asks afresh.
    connect(box, &QMessageBox::finished, box, &QObject::deleteLater);
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(QStringLiteral("Zantoro"));
    // A translated text with '<' or '&' is shown as written, not read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(qt(localization_.text("alert.quitDuringExport.message")));
    QPushButton* quit = box->addButton(menuLabel(localization_.text("menu.quit")), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(qt(localization_.text("common.cancel")), QMessageBox::RejectRole);
    quit->setObjectName(QStringLiteral("quitAnyway"));
    cancel->setObjectName(QStringLiteral("keepExporting"));
    // Return and Escape keep the export: losing it takes a deliberate click.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The close waits for the next turn of the event loop, so the click and the box's own closing
    // finish first. With this window as context, the call is dropped if the window is gone by
    // then.
    connect(quit, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, &StudioMainWindow::closeWithoutAsking); });
    // A QPointer turns null once the box is deleted. Between the answer and that deletion the box
    // is merely hidden, which is why the checks also ask isVisible().
    quitAlert_ = box;
    // open() returns at once, unlike exec(), so closeEvent can finish and the answer comes later
    // as a signal.
    box->open();
}

void StudioMainWindow::refreshQuitQuestion() {
    // Ends like a cancel: reject() emits finished, which deletes the box, and the window stays
    // open.
    if (quitAlert_ && quitAlert_->isVisible() && !model_.isExportWorking()) quitAlert_->reject();
}

void StudioMainWindow::closeEvent(QCloseEvent* event) {
    if (!closesWithoutAsking_ && model_.isExportWorking()) {
        // Ignoring the event keeps the window open; the quit button of the question later starts a
        // new close.
        event->ignore();
        askToQuitDuringExport();
        return;
    }
    // Runs while the window and its views still exist, and not for a close that was held back
    // above.
    if (onCloseRequested) onCloseRequested();
    QMainWindow::closeEvent(event);
}

}  // namespace zantoro
