/*
 * Holds the fixed table of interface languages and the lookups derived from it. The table is the
 * single source: the id set and the lower-cased map are filled from it on first use, so a language
 * added there reaches both without further edits. The three containers are function-local statics,
 * built once even when threads race for them, and callers get references to them. The hash at the
 * end covers the same fields as the defaulted equality.
 */
#include "localization/app_language.h"

namespace zantoro {

namespace {

constexpr auto LTR = AppLanguageTextDirection::leftToRight;
constexpr auto RTL = AppLanguageTextDirection::rightToLeft;

}  // namespace

std::string AppLanguage::displayName() const {
    // Comparing the names avoids a doubled label: Filipino shows once, while Finnish gives "Suomi
    // (Finnish)".
    if (nativeName == englishName) return nativeName;
    return nativeName + " (" + englishName + ")";
}

// The vector is const and lives until the program exits, so pointers and references to its
// elements stay good between calls.
const std::vector<AppLanguage>& AppLanguage::supportedLanguages() {
    // Offered ascending by English name, as the file manager compares names (Lithuanian before
    // Luxembourgish); the test keeps this order honest.
    static const std::vector<AppLanguage> languages = {
        {"ar", "Arabic", "العربية", RTL},
        {"bs", "Bosnian", "Bosanski", LTR},
        {"ca", "Catalan", "Català", LTR},
        {"zh-HK", "Chinese (Hong Kong)", "繁體中文（香港）", LTR},
        {"zh-Hans", "Chinese (Simplified)", "简体中文", LTR},
        {"zh-TW", "Chinese (Taiwan)", "繁體中文（台灣）", LTR},
        {"hr", "Croatian", "Hrvatski", LTR},
        {"cs", "Czech", "Čeština", LTR},
        {"da", "Danish", "Dansk", LTR},
        {"nl", "Dutch", "Nederlands", LTR},
        {"en", "English", "English", LTR},
        {"et", "Estonian", "Eesti", LTR},
        {"fil", "Filipino", "Filipino", LTR},
        {"fi", "Finnish", "Suomi", LTR},
        {"fr", "French", "Français", LTR},
        {"de", "German", "Deutsch", LTR},
        {"el", "Greek", "Ελληνικά", LTR},
        {"he", "Hebrew", "עברית", RTL},
        {"hi", "Hindi", "हिन्दी", LTR},
        {"hu", "Hungarian", "Magyar", LTR},
        {"id", "Indonesian", "Bahasa Indonesia", LTR},
        {"it", "Italian", "Italiano", LTR},
        {"ja", "Japanese", "日本語", LTR},
        {"ko", "Korean", "한국어", LTR},
        {"lt", "Lithuanian", "Lietuvių", LTR},
        {"lb", "Luxembourgish", "Lëtzebuergesch", LTR},
        {"ms", "Malay", "Bahasa Melayu", LTR},
        {"mt", "Maltese", "Malti", LTR},
        {"no", "Norwegian", "Norsk", LTR},
        {"pl", "Polish", "Polski", LTR},
        {"pt", "Portuguese", "Português", LTR},
        {"ro", "Romanian", "Română", LTR},
        {"sr", "Serbian", "Srpski", LTR},
        {"sk", "Slovak", "Slovenčina", LTR},
        {"sl", "Slovenian", "Slovenščina", LTR},
        {"es", "Spanish", "Español", LTR},
        {"sv", "Swedish", "Svenska", LTR},
        {"th", "Thai", "ไทย", LTR},
        {"tr", "Turkish", "Türkçe", LTR},
        {"uk", "Ukrainian", "Українська", LTR},
        {"ur", "Urdu", "اردو", RTL},
        {"vi", "Vietnamese", "Tiếng Việt", LTR},
    };
    return languages;
}

const std::set<std::string>& AppLanguage::supportedLanguageIDs() {
    // The lambda runs only on the first call; later calls return the finished set.
    static const std::set<std::string> ids = [] {
        std::set<std::string> out;
        for (const auto& language : supportedLanguages()) out.insert(language.id);
        return out;
    }();
    return ids;
}

const std::map<std::string, std::string>& AppLanguage::languageIDsByLowercasedID() {
    static const std::map<std::string, std::string> ids = [] {
        std::map<std::string, std::string> out;
        for (const auto& language : supportedLanguages()) {
            std::string lower = language.id;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            // Keys must be unique after lower-casing: emplace keeps the first entry, so an id
            // differing from an earlier one only by case would be left out.
            out.emplace(lower, language.id);
        }
        return out;
    }();
    return ids;
}

// Case matters here: "zh-Hans" is found, "zh-hans" gives nullptr. Identifiers from outside go
// through normalizeLanguageID first. The result points into the static table, so the caller must
// not delete it.
const AppLanguage* AppLanguage::find(const std::string& id) {
    for (const auto& language : supportedLanguages())
        if (language.id == id) return &language;
    return nullptr;
}

}  // namespace zantoro

// Equal languages must hash alike, so a field added to AppLanguage may be mixed in here but one
// excluded from equality must not be.
std::size_t std::hash<zantoro::AppLanguage>::operator()(const zantoro::AppLanguage& language) const noexcept {
    std::size_t seed = std::hash<std::string>{}(language.id);
    auto mix = [&seed](std::size_t value) {
        // The running seed feeds each step through its shifts, which makes the order count:
        // swapping the English and native names normally changes the result.
        seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
    };
    mix(std::hash<std::string>{}(language.englishName));
    mix(std::hash<std::string>{}(language.nativeName));
    mix(static_cast<std::size_t>(language.textDirection));
    return seed;
}
