/*
 * Turns language identifiers from the system or the settings into supported ids. Normalising tries
 * the exact id, then older or related codes, then the Chinese variants, and last the leading part
 * alone. The stored choice and the system's list both pass through it, so callers receive ids from
 * the supported list or no value.
 */
#include "localization/language_id.h"

#include "localization/app_language.h"
#include "platform/settings_store.h"

namespace zantoro {

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string resolveChineseVariant(std::string_view text) {
    // The order decides: a script outranks a region, so "zh-hans-hk" gives "zh-Hans". "zh-mo"
    // gives "zh-HK", "zh-hant" gives "zh-TW", and a bare "zh" ends at "zh-Hans".
    if (contains(text, "-hans")) return "zh-Hans";
    bool hongKongOrMacau = contains(text, "-hk") || contains(text, "-mo");
    if (contains(text, "-hant")) return hongKongOrMacau ? "zh-HK" : "zh-TW";
    if (hongKongOrMacau) return "zh-HK";
    if (contains(text, "-tw")) return "zh-TW";
    return "zh-Hans";
}

std::optional<std::string> normalizeLanguageID(std::optional<std::string_view> identifier) {
    if (!identifier) return std::nullopt;
    std::string text(*identifier);
    for (char& c : text) {
        if (c == '_') c = '-';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }

    const auto& byLowercased = AppLanguage::languageIDsByLowercasedID();
    if (auto it = byLowercased.find(text); it != byLowercased.end()) return it->second;

    // These codes are not supported ids themselves, so without the aliases most would fail the
    // check of the leading part below.
    if (text == "iw" || text == "iw-il") return "he";
    if (text == "in" || text == "in-id") return "id";
    if (text == "tl" || text == "tl-ph" || text == "fil-ph") return "fil";
    if (text == "nb" || text == "nb-no" || text == "nn" || text == "nn-no") return "no";

    // This has to precede the split, since "zh" alone is not a supported id and would give no
    // value.
    if (text.starts_with("zh")) return resolveChineseVariant(text);

    std::string_view rest(text);
    while (!rest.empty()) {
        size_t dash = rest.find('-');
        std::string_view part = rest.substr(0, dash);
        // Only the first non-empty part counts: "pt-br" gives "pt", "-de" gives "de", and "xx-de"
        // gives no value.
        if (!part.empty()) {
            std::string base(part);
            if (AppLanguage::supportedLanguageIDs().contains(base)) return base;
            return std::nullopt;
        }
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    return std::nullopt;
}

std::optional<std::string> storedManualLanguageID(SettingsStore& settings) {
    std::optional<std::string> storedID = settings.string(kSelectedLanguageIDKey);
    std::optional<nlohmann::json> flag = settings.value(kLanguagePreferenceIsManualKey);
    // Without a boolean flag, a stored id on its own counts as a manual choice. A flag of false
    // returns early and leaves both settings untouched.
    bool isManual = flag && flag->is_boolean() ? flag->get<bool>() : storedID.has_value();
    if (!isManual) return std::nullopt;

    std::optional<std::string> id = storedID ? normalizeLanguageID(*storedID) : std::nullopt;
    if (id) {
        settings.setString(kSelectedLanguageIDKey, *id);
        settings.setBool(kLanguagePreferenceIsManualKey, true);
        return id;
    }
    // Reached when the choice is marked manual but the id is absent or unusable; clearing both
    // keys makes the next call return early.
    settings.remove(kSelectedLanguageIDKey);
    settings.setBool(kLanguagePreferenceIsManualKey, false);
    return std::nullopt;
}

std::optional<std::string> firstSupportedLanguage(const std::vector<std::string>& preferredIdentifiers) {
    for (const auto& identifier : preferredIdentifiers)
        if (auto id = normalizeLanguageID(identifier)) return id;
    return std::nullopt;
}

}  // namespace zantoro
