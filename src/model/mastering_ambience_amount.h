#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantoro {

// Ambience amount class of the mastering options. The case index is used as a number elsewhere.
enum class MasteringAmbienceAmount { off = 0, light = 1, medium = 2 };

inline constexpr std::array<MasteringAmbienceAmount, 3> allMasteringAmbienceAmounts{
    MasteringAmbienceAmount::off, MasteringAmbienceAmount::light, MasteringAmbienceAmount::medium};

std::string_view rawValue(MasteringAmbienceAmount amount);  // "off", "light", "medium" (also the JSON text)
std::optional<MasteringAmbienceAmount> masteringAmbienceAmountFromRawValue(std::string_view text);
// The raw value or its capitalised form ("Off", "Light", "Medium"), exactly; else no value.
std::optional<MasteringAmbienceAmount> masteringAmbienceAmountFromStoredName(std::string_view text);
// Ambience depth that a stored record with this amount but no depth gets: 0, 30, 55.
double defaultAmbienceDepth(MasteringAmbienceAmount amount);

nlohmann::json masteringAmbienceAmountJson(MasteringAmbienceAmount amount);
// Else "Unknown ambience amount: <text>" (data corrupted).
MasteringAmbienceAmount decodeMasteringAmbienceAmount(const nlohmann::json& value,
                                                      std::string_view codingPath);

}  // namespace zantoro
