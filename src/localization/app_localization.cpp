/*
 * Loads translation tables from JSON and answers text lookups from them. The English table is read
 * once at construction and kept as the fallback; setLanguage loads another table and swaps it in
 * together with its id. Tables are immutable once shared, and the mutex guards which one is
 * current. Lookups copy the text under the lock and fill in placeholders after releasing it.
 */
#include "localization/app_localization.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "localization/language_id.h"
#include "platform/atomic_file.h"
#include "platform/settings_store.h"

namespace zantoro {

namespace {

// Translation documents are a few tens of kilobytes; refuse anything absurd before reading it.
constexpr std::uintmax_t kMaxDocumentBytes = 8 * 1024 * 1024;

}  // namespace

AppLocalization& AppLocalization::shared() {
    static AppLocalization instance(ResourceBundle::main(), SettingsStore::shared());
    return instance;
}

// Member order matters: the English table is loaded through bundle_, since the parameter has
// already been moved from, and translations_ then shares that table.
AppLocalization::AppLocalization(ResourceBundle bundle, SettingsStore& settings)
    : bundle_(std::move(bundle)),
      settings_(settings),
      fallbackTranslations_(std::make_shared<const TranslationTable>(loadTable(bundle_, "en"))),
      translations_(fallbackTranslations_) {}

TranslationTable AppLocalization::loadTable(const ResourceBundle& bundle, std::string_view languageID) {
    auto path = bundle.resource(languageID, "json", "Localization");
    if (!path) return {};
    try {
        auto document = nlohmann::json::parse(readWholeFile(*path, kMaxDocumentBytes));
        if (!document.is_object()) return {};
        TranslationTable table;
        for (const auto& [key, value] : document.items()) {
            // One value that is not a string rejects the whole document, so lookups fall back to
            // English instead of using half a table.
            if (!value.is_string()) return {};
            table.emplace(key, value.get<std::string>());
        }
        return table;
    } catch (const std::exception&) {
        // Reading and parsing failures end here as an empty table, which leaves the interface in
        // English.
        return {};
    }
}

std::string AppLocalization::setLanguage(std::string_view identifier, bool persist) {
    // "de_AT" becomes "de"; an identifier that cannot be normalised becomes "en", which reuses the
    // table already in memory.
    std::string id = normalizeLanguageID(identifier).value_or("en");
    // Read and decode outside the lock; only the swap happens under it.
    auto table =
        id == "en" ? fallbackTranslations_ : std::make_shared<const TranslationTable>(loadTable(bundle_, id));
    {
        // Table and id change under one lock, so no reader gets the new id while the old table is
        // still current.
        std::lock_guard lock(mutex_);
        translations_ = std::move(table);
        currentLanguageID_ = id;
    }
    if (persist) {
        settings_.setString(kSelectedLanguageIDKey, id);
        settings_.setBool(kLanguagePreferenceIsManualKey, true);
    }
    return id;
}

// Returns a copy, because a reference would be read after the lock is gone.
std::string AppLocalization::currentLanguageID() const {
    std::lock_guard lock(mutex_);
    return currentLanguageID_;
}

std::string AppLocalization::text(std::string_view key, const TextArguments& arguments) const {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        if (auto it = translations_->find(key); it != translations_->end())
            text = it->second;
        else if (auto fallback = fallbackTranslations_->find(key); fallback != fallbackTranslations_->end())
            text = fallback->second;
        else
            text = std::string(key);
    }
    if (arguments.empty()) return text;
    return substitute(text, arguments);
}

std::string AppLocalization::substitute(std::string_view text, const TextArguments& arguments) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('{', i);
        if (open == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) {
            // A brace that is never closed is plain text: the append after the loop copies it and
            // everything behind it.
            i = open;
            break;
        }
        std::string_view name = text.substr(open + 1, close - open - 1);
        if (auto it = arguments.find(name); it != arguments.end()) {
            out.append(it->second);
            i = close + 1;
        } else {
            // Not one of ours: keep the brace and look for a placeholder starting after it ("{{value}").
            out.push_back('{');
            // With value = "3", "{{value}" first yields the name "{value", which is unknown; the
            // scan resumes at the second brace and the result is "{3".
            i = open + 1;
        }
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace zantoro
