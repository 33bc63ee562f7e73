// The studio as its program starts it (the user's folders from XDG_DATA_HOME and XDG_CONFIG_HOME, Ctrl+Q
// and termination signals), with a silent audio output, importing the files named on its command line.
// Scenarios start it as a process of its own so they can kill it.
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/studio_application.h"
#include "platform/child_signal.h"
#include "platform/null_audio_output_device.h"
#include "studio/core/mastering_studio_view_model.h"

int main(int argc, char** argv) {
    zantoro::restoreDefaultChildSignal();
    QApplication application(argc, argv);
    zantoro::StudioApplication::Options options;
    options.handleTerminationSignals = true;
    options.audioOutput = [] { return std::make_unique<zantoro::NullAudioOutputDevice>(); };
    try {
        zantoro::StudioApplication studio(options);
        studio.show();
        QTimer::singleShot(0, &studio, [&studio, argc, argv] {
            for (int i = 1; i < argc; ++i) studio.viewModel()->importAudio(std::filesystem::path(argv[i]));
        });
        return QApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Zantoro could not start: %s\n", error.what());
        return 1;
    }
}
