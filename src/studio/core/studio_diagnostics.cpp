#include "studio/core/studio_diagnostics.h"

#include <cstdio>
#include <mutex>

#include "localization/app_localization.h"

namespace zantoro {

StudioDiagnostics standardOutputDiagnostics() {
    return [](std::string_view line) {
        // Worker threads print too (the legacy-upload repair); keep each line whole.
        static std::mutex mutex;
        std::lock_guard lock(mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
}

StudioTextLookup sharedLocalizationText() {
    return [](std::string_view key) { return AppLocalization::shared().text(key); };
}

}  // namespace zantoro
