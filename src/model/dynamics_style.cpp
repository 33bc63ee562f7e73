/*
 * Keeps the texts of the master versions in one table and answers lookups in both directions from
 * it. The accessors index a row by the enum's number, while the parsers walk allDynamicsStyles and
 * compare columns. JSON is written with the stored name but read through the wider match, so a
 * document may carry another of the accepted spellings and still decode.
 */
#include "model/dynamics_style.h"

#include "localization/app_localization.h"
#include "model/json_fields.h"

namespace zantoro {

namespace {
struct DynamicsStyleTexts {
    std::string_view raw, id, stored, key, displayKey, packID;
};

// Row order must follow the enum's numbers, since texts() indexes with the cast value. Swapped
// rows would still compile and give one version the texts and pack of another: neutral is 1, so it
// reads "Open" and "mac-open-depth-v1".
constexpr std::array<DynamicsStyleTexts, 4> kTexts{{
    {"More Dynamic", "more_dynamic", "Balanced", "balanced", "masterVersion.balanced", "mac-open-v1"},
    {"Neutral", "neutral", "Open", "open", "masterVersion.open", "mac-open-depth-v1"},
    {"Punchier", "punchier", "Punchy", "punchy", "masterVersion.punchy", "mac-punchy-v1"},
    {"Denser", "denser", "Dense", "dense", "masterVersion.dense", "mac-dense-v1"},
}};

// The index is not checked, so style must be one of the declared cases.
const DynamicsStyleTexts& texts(DynamicsStyle style) {
    return kTexts[static_cast<size_t>(style)];
}
}  // namespace

std::string_view rawValue(DynamicsStyle style) {
    return texts(style).raw;
}
std::string_view identifier(DynamicsStyle style) {
    return texts(style).id;
}
std::string_view storedName(DynamicsStyle style) {
    return texts(style).stored;
}
std::string_view versionKey(DynamicsStyle style) {
    return texts(style).key;
}
std::string_view displayKey(DynamicsStyle style) {
    return texts(style).displayKey;
}
std::string_view finishingPackID(DynamicsStyle style) {
    return texts(style).packID;
}

std::string displayName(DynamicsStyle style) {
    return displayName(style, AppLocalization::shared());
}

std::string displayName(DynamicsStyle style, const AppLocalization& localization) {
    return localization.text(displayKey(style));
}

std::optional<DynamicsStyle> dynamicsStyleFromRawValue(std::string_view text) {
    for (auto style : allDynamicsStyles)
        if (rawValue(style) == text) return style;
    return std::nullopt;
}

std::optional<DynamicsStyle> dynamicsStyleFromStoredName(std::string_view text) {
    for (auto style : allDynamicsStyles) {
        const auto& t = texts(style);
        // No text stands in two rows, so the order of the search does not matter; if a new text
        // repeated one, the earlier version would win.
        if (text == t.raw || text == t.stored || text == t.id || text == t.key) return style;
    }
    return std::nullopt;
}

const std::set<std::string, std::less<>>& allowedFinishingPackIDs() {
    // The transparent comparator lets callers look up a string_view without building a
    // std::string.
    static const std::set<std::string, std::less<>> ids = [] {
        std::set<std::string, std::less<>> result;
        for (auto style : allDynamicsStyles) result.emplace(finishingPackID(style));
        return result;
    }();
    return ids;
}

nlohmann::json dynamicsStyleJson(DynamicsStyle style) {
    return std::string(storedName(style));
}

DynamicsStyle decodeDynamicsStyle(const nlohmann::json& value, std::string_view codingPath) {
    const std::string text = jsonString(value, codingPath);
    if (auto style = dynamicsStyleFromStoredName(text)) return *style;
    // Case counts: "Punchy" and "punchy" decode, "PUNCHY" ends here.
    throw dataCorruptedError(codingPath, "Unknown master version: " + text);
}

}  // namespace zantoro
