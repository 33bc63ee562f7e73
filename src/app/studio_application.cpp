#include "app/studio_application.h"

#include <QApplication>
#include <QPointer>

#include <QThread>

#include <filesystem>
#include <system_error>

#include "app/package_manager_update_service.h"
#include "app/root_view.h"
#include "app/studio_main_window.h"
#include "app/studio_shell_model.h"
#include "app/termination_signals.h"
#include "app/view_model_shell_model.h"
#include "audio/child_process.h"
#include "audio/float32_audio_clip.h"
#include "engine/job_directory.h"
#include "engine/mastering_service.h"
#include "engine/work_folder_sweep.h"
#include "localization/app_language_store.h"
#include "localization/app_localization.h"
#include "localization/app_support_directory.h"
#include "localization/startup_language.h"
#include "platform/fallback_output_device.h"
#include "platform/preferred_languages.h"
#include "platform/settings_store.h"
#include "platform/sound_library_messages.h"
#include "preview/audio_preview_engine.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/library/studio_dependencies.h"
#include "studio/mastering/localized_stage_notes.h"
#include "studio/services/dialog_folders.h"
#include "views/binding/studio_views_binding.h"
#include "views/inspector/inspector_view.h"
#include "views/look/toast_banner.h"
#include "views/overlay/export_progress_overlay.h"
#include "views/qt/qt_appearance_monitor.h"
#include "views/qt/qt_clipboard.h"
#include "views/qt/qt_desktop_services.h"
#include "views/qt/qt_file_dialogs.h"
#include "views/qt/qt_main_executor.h"
#include "views/qt/qt_scheduler.h"
#include "views/qt/qt_worker_pool.h"
#include "views/qt/studio_view_model_signals.h"
#include "views/qt/window_thread_fills.h"
#include "views/sidebar/library_sidebar.h"
#include "views/stage/main_stage_view.h"

#ifndef ZANTORO_VERSION
#define ZANTORO_VERSION "1.0.0"
#endif

namespace zantoro {

void StudioApplication::describeApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("Zantoro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Zantoro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZANTORO_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zantoro"));
    QGuiApplication::setDesktopFileName(QStringLiteral("zantoro"));
}

StudioApplication::StudioApplication(const Options& options, QObject* parent)
    : QObject(parent),
      jobGrace_(options.jobGrace),
      workFolderGrace_(options.workFolderGrace),
      temporaryFolder_(options.temporaryFolder) {
    describeApplication();
    // Painting must not wait for Qt's pool threads to get a core while renders keep every core busy.
    views::keepRasterFillsOnTheWindowThread();
    // First, so a termination request during start-up (restoring a large library) still quits in order
    // once the event loop runs.
    if (options.handleTerminationSignals) {
        terminationSignals_ =
            options.terminationSignals ? options.terminationSignals : new TerminationSignals(this);
        connect(terminationSignals_, &TerminationSignals::requested, this, [this] {
            if (window_ && window_->isVisible()) {
                window_->closeWithoutAsking();
            } else {
                shutDown();
            }
            QCoreApplication::quit();
        });
    }
    localization_ = options.localization ? options.localization : &AppLocalization::shared();
    settings_ = options.settings ? options.settings : &SettingsStore::shared();

    // The language comes first: every text of the window is looked up while it is built.
    std::vector<std::string> preferred =
        options.preferredLanguages ? *options.preferredLanguages : preferredSystemLanguages();
    languageStore_ =
        std::make_unique<AppLanguageStore>(chooseStartupLanguage(*localization_, *settings_, preferred));

    executor_ = std::make_unique<QtMainExecutor>();
    scheduler_ = std::make_unique<QtScheduler>();
    pool_ = std::make_unique<QtWorkerPool>();

    applicationInfo_.name = "Zantoro";
    applicationInfo_.version = applicationVersionText().toStdString();
    applicationInfo_.supportEmail = supportEmailAddress().toStdString();
    appearanceMonitor_ = std::make_unique<QtAppearanceMonitor>(appearance_);
    auto windowOrNull = [this]() -> QWidget* { return window_.get(); };
    fileDialogs_ = std::make_unique<QtFileDialogs>(windowOrNull);
    // Each dialog opens where it last chose a file (kept with the settings), else in the Music folder.
    dialogFolders_ = std::make_unique<DialogFolders>(*settings_);
    fileDialogs_->setFolders(dialogFolders_.get());
    clipboard_ = std::make_unique<QtClipboard>();
    openUrl_ = options.openUrl ? options.openUrl : systemUrlOpener();
    desktop_ = std::make_unique<QtDesktopServices>(openUrl_);
    updates_ = std::make_unique<PackageManagerUpdateService>(windowOrNull, *localization_);

    if (options.model) {
        model_ = options.model;
    } else {
        // Problems go to the terminal; everything, the whole text of each, to the diagnostics log.
        std::optional<std::filesystem::path> log = options.diagnosticsLog;
        if (!log) {
            try {
                log = appSupportDirectory("Logs") / "diagnostics.log";
            } catch (const std::exception&) {
                // No data folder: the problems still reach the terminal.
            }
        }
        DiagnosticsLog::shared().setFile(log);
        ownsDiagnosticsLog_ = true;
        // What ALSA and JACK say while the outputs are probed (a hundred lines where no server answers)
        // is kept in the log, never printed on the terminal.
        setSoundLibraryMessageSink([](std::string_view line) {
            DiagnosticsLog::shared().line("Zantoro sound library: " + std::string(line));
        });
        // Work folders a crashed or killed studio left behind go before any job of ours makes new ones.
        sweepWorkFolders();
        // One view model for the process: it restores the library before the window shows it.
        masteringService_ = std::make_unique<LocalMasteringService>();
        // The engine's progress notes reach the views in the interface language.
        localizedMasteringService_ =
            std::make_unique<StageNoteLocalizingService>(*masteringService_, *localization_);
        player_ = std::make_unique<AudioPreviewEngine>(
            options.audioOutput ? options.audioOutput : FallbackOutputDevice::systemFactory(), *scheduler_,
            SteadyClock::shared(), *settings_, standardOutputDiagnostics());
        // A whole song's memory is freed by a utility thread, not the window's: what the player lets go of,
        // and a song's samples whichever holder lets go of them last (a finished render, a version stored in
        // the background, the library dropping what is not shown). Taken back before the pool goes.
        const auto releaseOnPool = [pool = pool_.get()](auto held) {
            pool->submit(
                WorkPriority::utility, [held = std::move(held)]() mutable { held = {}; }, "release audio");
        };
        player_->playbackState().setRetiredRelease(releaseOnPool);
        setLargeClipMemoryRelease(releaseOnPool);
        StudioDependencies dependencies{runtime(), *localizedMasteringService_, *player_, *settings_,
                                        options.folders ? *options.folders : LibraryFolders::standard()};
        AppLocalization* localization = localization_;
        dependencies.text = [localization](std::string_view key) { return localization->text(key); };
        dependencies.localization = localization;
        viewModel_ = std::make_unique<MasteringStudioViewModel>(std::move(dependencies));
        viewModel_->controls().setSettingsPresetServices(*clipboard_, *fileDialogs_);
        viewModel_->exportFlow().setServices(*fileDialogs_);
        viewModelSignals_ = std::make_unique<StudioViewModelSignals>(*viewModel_);
        viewsBinding_ = std::make_unique<views::StudioViewsBinding>(*viewModel_);
        viewsBinding_->setContactSupport([this] { openSupportContact(openUrl_); });
        viewsBinding_->setRevealFile(
            [this](const std::filesystem::path& file) { desktop_->revealFile(file); });
        viewsBinding_->setFileDialogs(fileDialogs_.get());  // the add button's and the empty deck's import
        // The transport bar and the keys share the same operations.
        views::TransportActions transport;
        transport.playPause = [this] { model_->togglePlayback(); };
        transport.back = [this] { model_->skipPlayback(-StudioMainWindow::kSkipSeconds); };
        transport.forward = [this] { model_->skipPlayback(StudioMainWindow::kSkipSeconds); };
        transport.loop = [this] { model_->toggleLoop(); };
        transport.returnToStart = [this] { model_->seekPlayback(0); };
        viewsBinding_->setTransportActions(std::move(transport));
        ownedModel_ = std::make_unique<ViewModelShellModel>(
            *viewModel_, [localization](std::string_view key) { return localization->text(key); });
        model_ = ownedModel_.get();
    }

    StudioMainWindow::Actions actions;
    actions.showAbout = [this] { showAboutPanel(window_.get(), *localization_); };
    actions.checkForUpdates = [this] { updates_->checkForUpdates(); };
    actions.contactSupport = [this] { openSupportContact(openUrl_); };
    window_ = std::make_unique<StudioMainWindow>(
        *languageStore_, *localization_, *model_, appearance_,
        options.content ? *options.content : (viewModel_ ? studioContent() : placeholderRootViewContent()),
        std::move(actions));
    if (viewModelSignals_) {
        // Errors of every flow arrive as the view model's presented error; the alert shows them.
        connect(viewModelSignals_.get(), &StudioViewModelSignals::noticesChanged, window_.get(),
                [this] { window_->rootView()->refreshAlert(); });
        // The question about quitting during an export goes when the export ends.
        connect(viewModelSignals_.get(), &StudioViewModelSignals::exportFlowChanged, window_.get(),
                [this] { window_->refreshQuitQuestion(); });
    }
    // Closing the one window quits; the state is saved before anything is torn down.
    window_->onCloseRequested = [this] { shutDown(); };

    // Also when the event loop ends another way (the session ends, quit() from elsewhere).
    connect(qApp, &QCoreApplication::aboutToQuit, this, &StudioApplication::shutDown);
}

StudioApplication::~StudioApplication() {
    shutDown();
    // Views first (they read the view model), then the view model, then what it uses.
    window_.reset();
    viewsBinding_.reset();
    viewModelSignals_.reset();
    viewModel_.reset();
    player_.reset();
    localizedMasteringService_.reset();
    masteringService_.reset();
    setLargeClipMemoryRelease(nullptr);
    if (ownsDiagnosticsLog_) DiagnosticsLog::shared().setFile(std::nullopt);
}

RootViewContent StudioApplication::studioContent() {
    RootViewContent content = placeholderRootViewContent();
    content.sidebar = [this](QWidget* parent) -> QWidget* { return viewsBinding_->makeSidebar(parent); };
    content.stage = [this](QWidget* parent) -> QWidget* { return viewsBinding_->makeStage(parent); };
    content.inspector = [this](QWidget* parent) -> QWidget* { return viewsBinding_->makeInspector(parent); };
    content.toast = [this](QWidget* parent) -> QWidget* {
        auto* toast = new views::ToastBanner(parent);
        toast->setObjectName(QStringLiteral("toast"));
        QPointer<views::ToastBanner> guard(toast);
        auto show = [this, guard] {
            if (!guard) return;
            if (const auto& banner = viewModel_->store().banner.get()) {
                guard->setMessage(QString::fromStdString(banner->text), banner->systemImage);
                guard->show();
                guard->raise();
            } else {
                guard->hide();
            }
            guard->updateGeometry();
        };
        connect(viewModelSignals_.get(), &StudioViewModelSignals::noticesChanged, toast, show);
        show();
        return toast;
    };
    content.overlay = [this](QWidget* parent) -> QWidget* { return viewsBinding_->makeOverlay(parent); };
    return content;
}

Runtime StudioApplication::runtime() {
    return Runtime{*executor_, *scheduler_, *pool_, SteadyClock::shared()};
}

PlatformServices StudioApplication::services() {
    return PlatformServices{*fileDialogs_,
                            *clipboard_,
                            *desktop_,
                            *updates_,
                            applicationInfo_,
                            appearance_,
                            DiagnosticsLog::shared(),
                            quitHooks_};
}

void StudioApplication::show() {
    window_->show();
    // An error from start-up (a library that could not be read) shows over the window, not before it.
    window_->rootView()->refreshAlert();
}

void StudioApplication::openFiles(const std::vector<std::filesystem::path>& files) {
    if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (!viewModel_) return;
    for (const std::filesystem::path& file : files) {
        if (file.extension() == ".zantoropreset") {
            viewModel_->controls().openSettingsPresetFile(file);
        } else {
            viewModel_->importAudio(file);
        }
    }
}

void StudioApplication::shutDown() {
    if (hasShutDown_) return;
    hasShutDown_ = true;
    // Pending debounced writes reach the disk first, then the player falls silent; then whatever the
    // studio left running (child processes, work folders) is ended, and the jobs that ran them get a
    // bounded time to unwind (their work folders go with them).
    model_->flushPendingChanges();
    model_->stopPlayback();
    quitHooks_.runAll();
    for (auto& step : shutdownSteps_) step();
    // A render or export cut short fails at once and its job removes its own folder as it unwinds.
    endAllChildProcesses();
    pool_->waitForIdle(jobGrace_);
    // A job that did not unwind in time (a background render busy in a long step of its own) loses its
    // folder now, as the process ends next; then the sweep takes what is left. Held folders of another
    // studio's live jobs are kept.
    if (!waitForWorkFoldersToEmpty(workFolderGrace_)) {
        removeLiveJobDirectories();
        if (viewModel_) sweepWorkFolders();
    }
    emit shutdownFinished();
}

void StudioApplication::sweepWorkFolders() const {
    if (!temporaryFolder_) {
        sweepAbandonedWorkFolders();
        return;
    }
    std::vector<std::filesystem::path> jobFolders;
    for (std::string_view name : {"EngineRenders", "EncodedDownloads"}) {
        try {
            jobFolders.push_back(appSupportDirectory(name));
        } catch (const std::exception&) {
            // No data folder: nothing was left there.
        }
    }
    sweepAbandonedWorkFolders(jobFolders, *temporaryFolder_);
}

bool StudioApplication::waitForWorkFoldersToEmpty(std::chrono::milliseconds limit) {
    namespace fs = std::filesystem;
    auto isEmpty = [](std::string_view name) {
        try {
            std::error_code error;
            const fs::path folder = appSupportDirectory(name);
            return fs::is_empty(folder, error) || error;
        } catch (const std::exception&) {
            return true;  // no folder to leave anything in
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(isEmpty("EngineRenders") && isEmpty("EncodedDownloads"))) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QThread::msleep(10);
    }
    return true;
}

}  // namespace zantoro
