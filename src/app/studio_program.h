#pragma once

#include "app/studio_application.h"

namespace zantoro {

// The program once its QApplication exists: one studio per data folder ($XDG_DATA_HOME/Zantoro). The first
// start runs the studio and opens the files on its command line; a later start hands its files to the
// running studio and returns 0 at once. A studio that holds the folder and takes nothing within a few
// seconds is reported in a small window (exit status 1); one that is ending leaves the folder to this
// start. Returns the exit status.
int runStudioProgram(const StudioApplication::Options& options);

}  // namespace zantoro
