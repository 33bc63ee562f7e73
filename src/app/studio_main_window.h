#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <string>

class QAction;
class QActionGroup;
class QMenu;

namespace zantoro {

class Appearance;
class AppLanguageStore;
class AppLocalization;
class KeyboardShortcutBridge;
class MasteringStudioRootView;
class StudioShellModel;
struct RootViewContent;

// The studio's one window: the root view, the menus (Zantoro with About and Quit, the 42 languages,
// Support with the update check and the contact), and the transport keys. Its texts and direction follow
// the language store; a language change rebuilds the window's content in the new language.
class StudioMainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // How far Left and Right skip, in seconds.
    static constexpr double kSkipSeconds = 3.0;

    struct Actions {
        std::function<void()> checkForUpdates;
        std::function<void()> contactSupport;
        std::function<void()> showAbout;
    };

    StudioMainWindow(AppLanguageStore& languageStore, AppLocalization& localization, StudioShellModel& model,
                     Appearance& appearance, RootViewContent content, Actions actions,
                     QWidget* parent = nullptr);
    ~StudioMainWindow() override;

    MasteringStudioRootView* rootView() const { return rootView_; }
    KeyboardShortcutBridge* keyboardBridge() const { return keyboardBridge_; }

    QMenu* applicationMenu() const { return applicationMenu_; }
    QMenu* languageMenu() const { return languageMenu_; }
    QMenu* supportMenu() const { return supportMenu_; }
    QAction* aboutAction() const { return aboutAction_; }
    QAction* quitAction() const { return quitAction_; }
    QAction* checkForUpdatesAction() const { return checkForUpdatesAction_; }
    QAction* contactSupportAction() const { return contactSupportAction_; }
    // The language entry for an id, or none.
    QAction* languageAction(const std::string& languageID) const;

    // 1560 × 960 within the available area of the screen, never below the content's minimum.
    void applyDefaultSize();

    // Called when the window is asked to close, before it closes (quitting is the application's).
    std::function<void()> onCloseRequested;

    // Light or dark as the appearance says (the desktop's, or the user's choice).
    void applyAppearance();

    // Closes without asking, also while an export works (a termination signal quits at once).
    void closeWithoutAsking();
    // The question shown when quitting would lose a running export, while it shows.
    QMessageBox* quitDuringExportAlert() const { return quitAlert_; }
    // Called whenever the export's state changes: once nothing is left to lose, the question goes by
    // itself (quitting then loses nothing, and asks nothing).
    void refreshQuitQuestion();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void askToQuitDuringExport();
    void applyLanguage();

    AppLanguageStore& languageStore_;
    AppLocalization& localization_;
    StudioShellModel& model_;
    Appearance& appearance_;
    Actions actions_;
    uint64_t languageObserver_ = 0;
    uint64_t appearanceObserver_ = 0;

    MasteringStudioRootView* rootView_ = nullptr;
    KeyboardShortcutBridge* keyboardBridge_ = nullptr;
    QMenu* applicationMenu_ = nullptr;
    QMenu* languageMenu_ = nullptr;
    QMenu* supportMenu_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QAction* checkForUpdatesAction_ = nullptr;
    QAction* contactSupportAction_ = nullptr;
    QActionGroup* languageGroup_ = nullptr;
    QPointer<QMessageBox> quitAlert_;
    bool closesWithoutAsking_ = false;
};

}  // namespace zantoro
