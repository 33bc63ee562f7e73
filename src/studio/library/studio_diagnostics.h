#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zantoro {

// Where the studio's one-line diagnostics go ("Zantoro persistence failed: ..."). The application keeps
// them in its diagnostics log and prints the problems among them on the standard output; tests collect
// them.
using StudioDiagnostics = std::function<void(std::string_view line)>;
// The application's: DiagnosticsLog::shared().
StudioDiagnostics standardOutputDiagnostics();

// The interface text of a localisation key (no arguments). The application asks AppLocalization; tests
// may answer with the key itself.
using StudioTextLookup = std::function<std::string(std::string_view key)>;
StudioTextLookup sharedLocalizationText();

}  // namespace zantoro
