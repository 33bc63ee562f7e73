#include "app/studio_application.h"

#include <QApplication>

#include "app/studio_main_window.h"
#include "app/studio_shell_model.h"
#include "app/termination_signals.h"
#include "localization/app_language_store.h"
#include "localization/app_localization.h"
#include "localization/startup_language.h"
#include "platform/preferred_languages.h"
#include "platform/settings_store.h"
#include "views/qt/qt_scheduler.h"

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

StudioApplication::StudioApplication(const Options& options, QObject* parent) : QObject(parent) {
    describeApplication();
    localization_ = options.localization ? options.localization : &AppLocalization::shared();
    settings_ = options.settings ? options.settings : &SettingsStore::shared();

    // The language comes first: every text of the window is looked up while it is built.
    std::vector<std::string> preferred =
        options.preferredLanguages ? *options.preferredLanguages : preferredSystemLanguages();
    languageStore_ =
        std::make_unique<AppLanguageStore>(chooseStartupLanguage(*localization_, *settings_, preferred));

    scheduler_ = std::make_unique<QtScheduler>();
    if (options.model) {
        model_ = options.model;
    } else {
        ownedModel_ = std::make_unique<InertShellModel>();
        model_ = ownedModel_.get();
    }
    openUrl_ = options.openUrl ? options.openUrl : systemUrlOpener();

    StudioMainWindow::Actions actions;
    actions.showAbout = [this] { showAboutPanel(window_.get(), *localization_); };
    actions.checkForUpdates = [this] { showUpdateInformation(window_.get(), *localization_); };
    actions.contactSupport = [this] { openSupportContact(openUrl_); };
    window_ = std::make_unique<StudioMainWindow>(
        *languageStore_, *localization_, *model_,
        options.content ? *options.content : placeholderRootViewContent(), std::move(actions));
    // Closing the one window quits; the state is saved before anything is torn down.
    window_->onCloseRequested = [this] { shutDown(); };

    if (options.handleTerminationSignals) {
        terminationSignals_ = new TerminationSignals(this);
        connect(terminationSignals_, &TerminationSignals::requested, this, [this] {
            if (window_ && window_->isVisible()) {
                window_->close();
            } else {
                shutDown();
            }
            QCoreApplication::quit();
        });
    }
    // Also when the event loop ends another way (the session ends, quit() from elsewhere).
    connect(qApp, &QCoreApplication::aboutToQuit, this, &StudioApplication::shutDown);
}

StudioApplication::~StudioApplication() {
    shutDown();
    window_.reset();
}

void StudioApplication::show() {
    window_->show();
}

void StudioApplication::shutDown() {
    if (hasShutDown_) return;
    hasShutDown_ = true;
    // Pending debounced writes reach the disk first, then the player falls silent; then whatever the
    // studio left running (child processes, work folders) is ended.
    model_->flushPendingChanges();
    model_->stopPlayback();
    for (auto& step : shutdownSteps_) step();
    emit shutdownFinished();
}

}  // namespace zantoro
