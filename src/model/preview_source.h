#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zantoro {

class AppLocalization;

// Which audio the player and the waveform show. The case index is used as a number elsewhere.
enum class PreviewSource { original = 0, mastered = 1 };

inline constexpr std::array<PreviewSource, 2> allPreviewSources{PreviewSource::original,
                                                                PreviewSource::mastered};

// "Original Track" / "Mastered": also the JSON text.
std::string_view rawValue(PreviewSource source);
std::optional<PreviewSource> previewSourceFromRawValue(std::string_view text);
// Localisation key of the interface's name ("previewSource.original", "previewSource.mastered").
std::string_view displayKey(PreviewSource source);

// The name in the interface language.
std::string displayName(PreviewSource source);
std::string displayName(PreviewSource source, const AppLocalization& localization);

nlohmann::json previewSourceJson(PreviewSource source);
// Any other text is a data-corrupted decoding error.
PreviewSource decodePreviewSource(const nlohmann::json& value, std::string_view codingPath);

}  // namespace zantoro
