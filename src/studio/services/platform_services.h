#pragma once

// studio/services: what the desktop gives the studio (dialogs, clipboard, logs), at the bottom.

#include "studio/services/appearance.h"
#include "studio/services/application_info.h"
#include "studio/services/clipboard.h"
#include "studio/services/desktop_services.h"
#include "studio/services/diagnostics.h"
#include "studio/services/file_dialogs.h"
#include "studio/services/quit_hooks.h"
#include "studio/services/update_service.h"

namespace zantoro {

// The desktop seams the studio reaches, passed by injection: the shell builds Qt implementations, tests
// use FakePlatformServices (studio/services/testing).
struct PlatformServices {
    FileDialogs& fileDialogs;
    Clipboard& clipboard;
    DesktopServices& desktop;
    UpdateService& updates;
    const ApplicationInfo& application;
    Appearance& appearance;
    DiagnosticSink& diagnostics;
    QuitHooks& quitHooks;
};

}  // namespace zantoro
