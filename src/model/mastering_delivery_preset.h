#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zantoro {

class AppLocalization;

// One-click loudness and ceiling targets. Not stored.
enum class MasteringDeliveryPreset { streamingSafe = 0, streamingLoud = 1, appleAlbum = 2, clubDj = 3 };

inline constexpr std::array<MasteringDeliveryPreset, 4> allMasteringDeliveryPresets{
    MasteringDeliveryPreset::streamingSafe, MasteringDeliveryPreset::streamingLoud,
    MasteringDeliveryPreset::appleAlbum, MasteringDeliveryPreset::clubDj};

std::string_view rawValue(MasteringDeliveryPreset preset);  // equal to the case name
std::optional<MasteringDeliveryPreset> masteringDeliveryPresetFromRawValue(std::string_view text);
double targetLoudness(MasteringDeliveryPreset preset);  // LUFS: -14, -11, -16, -8
double targetTruePeak(MasteringDeliveryPreset preset);  // dBTP: -1.0, -2.0, -1.0, -0.5
// "controls.deliveryPreset.<raw value>".
std::string_view titleKey(MasteringDeliveryPreset preset);
// The localised title (the title key looked up with no arguments).
std::string title(MasteringDeliveryPreset preset);
std::string title(MasteringDeliveryPreset preset, const AppLocalization& localization);
// Key of the state in which no preset matches.
inline constexpr std::string_view kManualDeliveryPresetTitleKey = "controls.deliveryPreset.manual";

// The first preset (in case order) whose loudness target is within 0.05 LU of the loudness and whose
// true-peak target is within 0.0001 dB of the snapped true peak; no value means the manual state.
std::optional<MasteringDeliveryPreset> matchingDeliveryPreset(double loudness, double truePeak);

}  // namespace zantoro
