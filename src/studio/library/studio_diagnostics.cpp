/*
 * Connects the studio's two injectable functions to the application-wide singletons, which are
 * looked up at each call and not when the function is made.
 */
#include "studio/library/studio_diagnostics.h"

#include "localization/app_localization.h"
#include "studio/services/diagnostics.h"

namespace zantoro {

StudioDiagnostics standardOutputDiagnostics() {
    return [](std::string_view line) { DiagnosticsLog::shared().line(line); };
}

StudioTextLookup sharedLocalizationText() {
    return [](std::string_view key) { return AppLocalization::shared().text(key); };
}

}  // namespace zantoro
