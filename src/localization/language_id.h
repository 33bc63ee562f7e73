#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantoro {

class SettingsStore;

// Settings keys of the stored language choice.
inline constexpr std::string_view kSelectedLanguageIDKey = "Zantoro.selectedLanguageID";
inline constexpr std::string_view kLanguagePreferenceIsManualKey = "Zantoro.languagePreferenceIsManual";

// A supported language id for a system or stored identifier ("en_US" -> "en", "iw" -> "he",
// "zh-Hant-HK" -> "zh-HK"), or no value. Lower-casing is ASCII only: ids are ASCII.
std::optional<std::string> normalizeLanguageID(std::optional<std::string_view> identifier);

// For a lower-cased identifier beginning with "zh": "zh-Hans", "zh-HK" or "zh-TW".
std::string resolveChineseVariant(std::string_view lowercasedIdentifier);

// The user's manual language choice, repaired in place: a normalisable id is written back normalised
// with the manual flag true; an unusable one is removed and the flag set false.
std::optional<std::string> storedManualLanguageID(SettingsStore& settings);

// The normalised id of the first identifier that normalises.
std::optional<std::string> firstSupportedLanguage(const std::vector<std::string>& preferredIdentifiers);

}  // namespace zantoro
