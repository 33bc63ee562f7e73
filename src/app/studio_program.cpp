#include "app/studio_program.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/library_in_use_window.h"
#include "app/single_instance.h"
#include "app/termination_signals.h"
#include "localization/app_localization.h"
#include "platform/settings_store.h"
#include "platform/user_folders.h"

namespace zantoro {

int runStudioProgram(const StudioApplication::Options& options) {
    StudioApplication::describeApplication();
    const std::vector<std::filesystem::path> files = commandLineFiles(QCoreApplication::arguments().mid(1));
    // Before the claim, which makes the data folder and can wait for another studio: a termination request
    // from here on quits in order (it waits in the handler's pipe until the studio's event loop runs)
    // instead of ending the process the default way.
    std::unique_ptr<TerminationSignals> terminationSignals;
    if (options.handleTerminationSignals) terminationSignals = std::make_unique<TerminationSignals>();
    try {
        const std::filesystem::path dataFolder = userDataHome() / "Zantoro";
        SingleInstance::Claim claim = SingleInstance::claim(dataFolder, files);
        if (claim.outcome == SingleInstance::Claim::Outcome::handedOver) return 0;
        if (claim.outcome == SingleInstance::Claim::Outcome::heldElsewhere) {
            std::fprintf(stderr, "Zantoro: another studio holds the library in %s and does not answer.\n",
                         dataFolder.c_str());
            // Started from a file manager there is no terminal: the user sees why nothing opened.
            if (terminationSignals)
                QObject::connect(terminationSignals.get(), &TerminationSignals::requested,
                                 [] { QApplication::closeAllWindows(); });
            showLibraryInUseWindow(options.localization ? *options.localization : AppLocalization::shared(),
                                   options.settings ? *options.settings : SettingsStore::shared(),
                                   options.preferredLanguages);
            return 1;
        }
        SingleInstance& instance = *claim.instance;
        StudioApplication::Options studioOptions = options;
        studioOptions.terminationSignals = terminationSignals.get();
        StudioApplication studio(studioOptions);
        QObject::connect(&instance, &SingleInstance::filesReceived, &studio, [&studio](const QStringList& received) {
            std::vector<std::filesystem::path> handed;
            for (const QString& file : received) handed.emplace_back(file.toStdString());
            studio.openFiles(handed);
        });
        studio.show();
        if (!files.empty()) QTimer::singleShot(0, &studio, [&studio, &files] { studio.openFiles(files); });
        return QApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Zantoro could not start: %s\n", error.what());
        return 1;
    }
}

}  // namespace zantoro
