#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantoro {

// Ambience character. wideHall exists for old documents only: it is never offered, and reading its
// texts yields naturalRoom.
enum class MasteringAmbienceStyle { naturalRoom = 0, softPlate = 1, wideHall = 2 };

// The styles offered: naturalRoom and softPlate only.
inline constexpr std::array<MasteringAmbienceStyle, 2> allMasteringAmbienceStyles{
    MasteringAmbienceStyle::naturalRoom, MasteringAmbienceStyle::softPlate};

std::string_view rawValue(MasteringAmbienceStyle style);  // "natural_room", "soft_plate", "wide_hall"
// Exact raw value, including "wide_hall" (the raw-value initialiser knows all three cases).
std::optional<MasteringAmbienceStyle> masteringAmbienceStyleFromRawValue(std::string_view text);
// "natural_room"/"Natural Room" -> naturalRoom, "soft_plate"/"Soft Plate" -> softPlate,
// "wide_hall"/"Wide Hall" -> naturalRoom; anything else gives no value.
std::optional<MasteringAmbienceStyle> masteringAmbienceStyleFromStoredName(std::string_view text);

nlohmann::json masteringAmbienceStyleJson(MasteringAmbienceStyle style);
// Else "Unknown ambience style: <text>" (data corrupted).
MasteringAmbienceStyle decodeMasteringAmbienceStyle(const nlohmann::json& value, std::string_view codingPath);

}  // namespace zantoro
