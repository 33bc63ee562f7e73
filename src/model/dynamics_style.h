#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantoro {

class AppLocalization;

// The four master versions of a track. The case index is used as a number elsewhere.
// Texts differ by role: raw value "More Dynamic" (internal), identifier "more_dynamic", stored name
// "Balanced" (JSON and the interface's version name), localisation key "masterVersion.balanced".
enum class DynamicsStyle { moreDynamic = 0, neutral = 1, punchier = 2, denser = 3 };

inline constexpr std::array<DynamicsStyle, 4> allDynamicsStyles{
    DynamicsStyle::moreDynamic, DynamicsStyle::neutral, DynamicsStyle::punchier, DynamicsStyle::denser};

std::string_view rawValue(DynamicsStyle style);  // "More Dynamic", "Neutral", "Punchier", "Denser"
std::optional<DynamicsStyle> dynamicsStyleFromRawValue(std::string_view text);
std::string_view identifier(DynamicsStyle style);  // "more_dynamic", "neutral", "punchier", "denser"
std::string_view storedName(DynamicsStyle style);  // "Balanced", "Open", "Punchy", "Dense"
// The lower-case stored name that keys the library's per-version maps: "balanced", "open", ...
std::string_view versionKey(DynamicsStyle style);
// Exact match (case included) of the raw value, the stored name, the identifier or the lower-case
// stored name; anything else gives no value.
std::optional<DynamicsStyle> dynamicsStyleFromStoredName(std::string_view text);
// "masterVersion.balanced", "masterVersion.open", "masterVersion.punchy", "masterVersion.dense".
std::string_view displayKey(DynamicsStyle style);

// The version's name in the interface language ("Balanced", "Open", ... in English).
std::string displayName(DynamicsStyle style);
std::string displayName(DynamicsStyle style, const AppLocalization& localization);

// Pack id of the version's finishing pack: "mac-open-v1" (Balanced), "mac-open-depth-v1" (Open),
// "mac-punchy-v1" (Punchy), "mac-dense-v1" (Dense).
std::string_view finishingPackID(DynamicsStyle style);
// The four pack ids; built once, shared read-only.
const std::set<std::string, std::less<>>& allowedFinishingPackIDs();

// Written as the stored name, never the raw value.
nlohmann::json dynamicsStyleJson(DynamicsStyle style);
// Read through dynamicsStyleFromStoredName; else "Unknown master version: <text>" (data corrupted).
DynamicsStyle decodeDynamicsStyle(const nlohmann::json& value, std::string_view codingPath);

}  // namespace zantoro
