#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app/studio_program.h"
#include "platform/child_signal.h"
#include "platform/thread_priority.h"

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything starts a child: a SIGCHLD inherited as ignored would hide every tool's exit status.
    zantoro::restoreDefaultChildSignal();
    // Started here, at the studio's own priority, so that the tool checks a lowered render asks for do not
    // run at that render's priority.
    zantoro::startStudioPriorityThread();
    // Without a display Qt would abort; say what is missing instead. A chosen platform (offscreen, vnc)
    // needs none.
    if (!isSet("QT_QPA_PLATFORM") && !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "Zantoro needs a graphical desktop: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
        return 1;
    }
    QApplication application(argc, argv);
    zantoro::StudioApplication::Options options;
    options.handleTerminationSignals = true;
    return zantoro::runStudioProgram(options);
}
