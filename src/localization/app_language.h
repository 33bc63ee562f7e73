#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zantoro {

enum class AppLanguageTextDirection { leftToRight, rightToLeft };

// One interface language. `id` is also the name of its translation document.
struct AppLanguage {
    std::string id;
    std::string englishName;
    std::string nativeName;
    AppLanguageTextDirection textDirection = AppLanguageTextDirection::leftToRight;

    bool operator==(const AppLanguage&) const = default;

    // "Deutsch (German)"; a language whose native name is its English name shows just that ("English").
    std::string displayName() const;

    // The 42 languages in the order they are offered (by English name).
    static const std::vector<AppLanguage>& supportedLanguages();
    static const std::set<std::string>& supportedLanguageIDs();
    // Lower-cased id to id ("zh-hans" -> "zh-Hans").
    static const std::map<std::string, std::string>& languageIDsByLowercasedID();
    // The language with that exact id, if supported.
    static const AppLanguage* find(const std::string& id);
};

}  // namespace zantoro

template <>
struct std::hash<zantoro::AppLanguage> {
    std::size_t operator()(const zantoro::AppLanguage& language) const noexcept;
};
