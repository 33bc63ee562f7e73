#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/resource_bundle.h"

namespace zantoro {

class SettingsStore;

// Placeholder name (without braces) to the text put in its place.
using TextArguments = std::map<std::string, std::string, std::less<>>;
// One translation document: localisation key to text.
using TranslationTable = std::map<std::string, std::string, std::less<>>;

// The interface's text lookup: the current language's table, then English, then the key itself.
// text() may be called from any thread.
class AppLocalization {
public:
    // The application's instance, over ResourceBundle::main() and SettingsStore::shared().
    static AppLocalization& shared();

    // Reads the English table from <resources>/Localization/en.json.
    AppLocalization(ResourceBundle bundle, SettingsStore& settings);

    // The text for `key` with each "{name}" of `arguments` replaced by its value. The text is scanned once,
    // left to right, so a value that itself contains "{...}" is never replaced again (track and file names
    // are the user's own). Names are case-sensitive; placeholders without an argument stay as written.
    std::string text(std::string_view key, const TextArguments& arguments = {}) const;

    // Makes the language current (unsupported identifiers select English) and returns the id used. With
    // `persist` the id is stored as the user's manual choice.
    std::string setLanguage(std::string_view identifier, bool persist);

    std::string currentLanguageID() const;

    // A document decoded as a flat object of strings; anything else (missing, unreadable, malformed,
    // a non-string value, invalid UTF-8) gives an empty table.
    static TranslationTable loadTable(const ResourceBundle& bundle, std::string_view languageID);

    // Replaces "{name}" placeholders in one left-to-right pass.
    static std::string substitute(std::string_view text, const TextArguments& arguments);

private:
    ResourceBundle bundle_;
    SettingsStore& settings_;
    const std::shared_ptr<const TranslationTable> fallbackTranslations_;

    mutable std::mutex mutex_;
    std::shared_ptr<const TranslationTable> translations_;  // guarded by mutex_
    std::string currentLanguageID_ = "en";                  // guarded by mutex_
};

}  // namespace zantoro
