#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/root_view_content.h"
#include "app/support_services.h"
#include "platform/audio_output_device.h"
#include "runtime/runtime.h"
#include "studio/library/library_folders.h"
#include "studio/services/platform_services.h"

namespace zantoro {

class AppLanguageStore;
class AppLocalization;
class AudioPreviewEngine;
class DialogFolders;
class LocalMasteringService;
class MasteringStudioViewModel;
class PackageManagerUpdateService;
class QtAppearanceMonitor;
class QtClipboard;
class QtDesktopServices;
class QtFileDialogs;
class QtMainExecutor;
class QtScheduler;
class QtWorkerPool;
class SettingsStore;
class StudioMainWindow;
class StudioShellModel;
class StudioViewModelSignals;
class StageNoteLocalizingService;
class TerminationSignals;
namespace views {
class StudioViewsBinding;
class ToastBanner;
}  // namespace views

// The running studio: the event-loop runtime and the desktop services the view model works with, the
// language store, the one window with its menus and keys, and the order of quitting. main() makes one
// inside a QApplication; tests make them with their own folders and doubles.
class StudioApplication final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Defaults: the shared lookup and settings, the system's preferred languages.
        AppLocalization* localization = nullptr;
        SettingsStore* settings = nullptr;
        std::optional<std::vector<std::string>> preferredLanguages;
        // The shell's model. Default: the studio's view model, made here with the options below.
        StudioShellModel* model = nullptr;
        // The view model's player output (default: the sound card) and library folders (default: the
        // user's data folder).
        AudioOutputDeviceFactory audioOutput;
        std::optional<LibraryFolders> folders;
        // Where imports decode (the sweep of abandoned decode folders looks there); default: the system's.
        std::optional<std::filesystem::path> temporaryFolder;
        // Default: placeholders.
        std::optional<RootViewContent> content;
        // Default: the system's opener.
        UrlOpener openUrl;
        // Whether SIGTERM, SIGINT and SIGHUP quit the studio in order (the program: yes; tests choose).
        bool handleTerminationSignals = false;
        // The program makes the signals' handler before it claims the library (see runStudioProgram);
        // none: the studio makes its own.
        TerminationSignals* terminationSignals = nullptr;
        // How long quitting waits for background jobs once their child processes were ended.
        std::chrono::milliseconds jobGrace{std::chrono::seconds(10)};
        // How long quitting waits for ended renders and exports to remove their work folders.
        std::chrono::milliseconds workFolderGrace{std::chrono::seconds(5)};
        // The studio's diagnostics log (default: Logs/diagnostics.log in the user's data folder).
        std::optional<std::filesystem::path> diagnosticsLog;
    };

    explicit StudioApplication(const Options& options, QObject* parent = nullptr);
    ~StudioApplication() override;

    StudioMainWindow& window() const { return *window_; }
    AppLanguageStore& languageStore() const { return *languageStore_; }
    AppLocalization& localization() const { return *localization_; }
    SettingsStore& settings() const { return *settings_; }
    StudioShellModel& model() const { return *model_; }
    // The view model and its Qt signals (none when the options gave a model of their own).
    MasteringStudioViewModel* viewModel() const { return viewModel_.get(); }
    StudioViewModelSignals* viewModelSignals() const { return viewModelSignals_.get(); }

    // What the view model is made with.
    Runtime runtime();
    PlatformServices services();
    QtScheduler& scheduler() const { return *scheduler_; }
    QtWorkerPool& pool() const { return *pool_; }
    QtFileDialogs& fileDialogs() const { return *fileDialogs_; }
    Appearance& appearance() { return appearance_; }
    QuitHooks& quitHooks() { return quitHooks_; }
    const ApplicationInfo& applicationInfo() const { return applicationInfo_; }

    void show();

    // Files the desktop handed to the studio (on its command line, or from a later start): the window
    // comes forward, presets (.zantoropreset) are applied, anything else is imported as audio.
    void openFiles(const std::vector<std::filesystem::path>& files);

    // The steps of quitting, in order; run once, whichever way quitting started (the window closed,
    // Ctrl+Q, a termination signal, the event loop ending): pending changes are written, the player
    // stops, the quit hooks run, then the extra steps; then every ffmpeg/ffprobe child is ended
    // (terminated, killed after 2 s) so none outlives the studio, background jobs get `jobGrace` to
    // finish, and the renders and exports that were cut short get `workFolderGrace` to remove their work
    // folders.
    void shutDown();
    bool hasShutDown() const { return hasShutDown_; }
    void addShutdownStep(std::function<void()> step) { shutdownSteps_.push_back(std::move(step)); }

    // Waits until the render and export work folders are empty (their jobs remove them), at most `limit`.
    static bool waitForWorkFoldersToEmpty(std::chrono::milliseconds limit);

private:
    // Work folders a crashed or killed studio left (those a live job holds are kept).
    void sweepWorkFolders() const;

public:
    // The studio's views in the window's regions, bound to the view model.
    RootViewContent studioContent();

    // Sets the process-wide names and version the desktop shows.
    static void describeApplication();

signals:
    void shutdownFinished();

private:
    AppLocalization* localization_ = nullptr;
    SettingsStore* settings_ = nullptr;
    std::unique_ptr<AppLanguageStore> languageStore_;

    std::unique_ptr<QtMainExecutor> executor_;
    std::unique_ptr<QtScheduler> scheduler_;
    std::unique_ptr<QtWorkerPool> pool_;

    ApplicationInfo applicationInfo_;
    Appearance appearance_;
    QuitHooks quitHooks_;
    bool ownsDiagnosticsLog_ = false;  // set the shared log's file, so lets go of it
    std::unique_ptr<QtAppearanceMonitor> appearanceMonitor_;
    std::unique_ptr<DialogFolders> dialogFolders_;
    std::unique_ptr<QtFileDialogs> fileDialogs_;
    std::unique_ptr<QtClipboard> clipboard_;
    std::unique_ptr<QtDesktopServices> desktop_;
    std::unique_ptr<PackageManagerUpdateService> updates_;

    std::unique_ptr<LocalMasteringService> masteringService_;
    std::unique_ptr<StageNoteLocalizingService> localizedMasteringService_;
    std::unique_ptr<AudioPreviewEngine> player_;
    std::unique_ptr<MasteringStudioViewModel> viewModel_;
    std::unique_ptr<StudioViewModelSignals> viewModelSignals_;
    std::unique_ptr<views::StudioViewsBinding> viewsBinding_;
    std::unique_ptr<StudioShellModel> ownedModel_;
    StudioShellModel* model_ = nullptr;
    UrlOpener openUrl_;
    std::unique_ptr<StudioMainWindow> window_;
    TerminationSignals* terminationSignals_ = nullptr;
    std::vector<std::function<void()>> shutdownSteps_;
    std::chrono::milliseconds jobGrace_;
    std::chrono::milliseconds workFolderGrace_;
    std::optional<std::filesystem::path> temporaryFolder_;
    bool hasShutDown_ = false;
};

}  // namespace zantoro
