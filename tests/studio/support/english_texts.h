#pragma once

#include <filesystem>
#include <memory>

#include "localization/app_localization.h"
#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"

namespace zantoro::testing {

// The application's real English table, with settings in a throw-away folder, so tests compare the texts
// the user reads.
class EnglishTexts {
public:
    EnglishTexts()
        : settings_(folder_.path() / "settings.json"),
          localization_(ResourceBundle(std::filesystem::path(ZANTORO_TEST_RESOURCES) / ".." / ".." / "bin",
                                       ZANTORO_TEST_RESOURCES),
                        settings_) {}

    const AppLocalization& localization() const { return localization_; }
    // Another language's table (English stays the fallback).
    void useLanguage(const std::string& languageID) { localization_.setLanguage(languageID, false); }
    std::string text(std::string_view key, const TextArguments& arguments = {}) const {
        return localization_.text(key, arguments);
    }

private:
    TemporaryFolder folder_;
    SettingsStore settings_;
    AppLocalization localization_;
};

}  // namespace zantoro::testing
