// The studio as its program starts it (the user's folders from XDG_DATA_HOME and XDG_CONFIG_HOME, one
// studio per data folder, Ctrl+Q and termination signals), with a silent audio output, importing the files
// named on its command line. Scenarios start it as a process of its own so they can kill it.
#include <QApplication>

#include <memory>

#include "app/studio_program.h"
#include "platform/child_signal.h"
#include "platform/null_audio_output_device.h"

int main(int argc, char** argv) {
    zantoro::restoreDefaultChildSignal();
    QApplication application(argc, argv);
    zantoro::StudioApplication::Options options;
    options.handleTerminationSignals = true;
    options.audioOutput = [] { return std::make_unique<zantoro::NullAudioOutputDevice>(); };
    return zantoro::runStudioProgram(options);
}
