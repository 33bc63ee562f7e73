#include "app/studio_program.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <vector>

#include "app/single_instance.h"
#include "platform/user_folders.h"

namespace zantoro {

int runStudioProgram(const StudioApplication::Options& options) {
    StudioApplication::describeApplication();
    const std::vector<std::filesystem::path> files = commandLineFiles(QCoreApplication::arguments().mid(1));
    try {
        SingleInstance instance(userDataHome() / "Zantoro");
        if (instance.role() == SingleInstance::Role::secondary && instance.handOff(files)) return 0;
        if (instance.role() != SingleInstance::Role::primary) {
            std::fprintf(stderr, "Zantoro is already running for this library but does not answer.\n");
            return 1;
        }
        StudioApplication studio(options);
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
