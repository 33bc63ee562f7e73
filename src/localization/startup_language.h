#pragma once

#include <string>
#include <vector>

namespace zantoro {

class AppLocalization;
class SettingsStore;

// The language at launch: the stored manual choice, else the first supported system language, else "en".
// Makes it current in `localization` without storing it, and returns it; the application starts its
// AppLanguageStore with this id.
std::string chooseStartupLanguage(AppLocalization& localization, SettingsStore& settings,
                                  const std::vector<std::string>& systemPreferredLanguages);

}  // namespace zantoro
