/*
 * Picks the launch language and makes it current. It passes persist as false so that a system
 * language is not recorded as the user's own choice and is looked up afresh next launch.
 */
#include "localization/startup_language.h"

#include "localization/app_localization.h"
#include "localization/language_id.h"

namespace zantoro {

std::string chooseStartupLanguage(AppLocalization& localization, SettingsStore& settings,
                                  const std::vector<std::string>& systemPreferredLanguages) {
    std::optional<std::string> id = storedManualLanguageID(settings);
    if (!id) id = firstSupportedLanguage(systemPreferredLanguages);
    return localization.setLanguage(id.value_or("en"), /*persist=*/false);
}

}  // namespace zantoro
