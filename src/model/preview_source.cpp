/*
 * Converts the preview choice to and from its fixed JSON text, and separately to a name looked up
 * in the interface language, so a change of language leaves stored values readable.
 */
#include "model/preview_source.h"

#include "localization/app_localization.h"
#include "model/json_fields.h"

namespace zantoro {

std::string_view rawValue(PreviewSource source) {
    return source == PreviewSource::mastered ? "Mastered" : "Original Track";
}

std::optional<PreviewSource> previewSourceFromRawValue(std::string_view text) {
    // Searches with rawValue() itself, so reading and writing cannot disagree. The match is exact,
    // including case: "Mastered" is found, "mastered" is not.
    for (auto source : allPreviewSources)
        if (rawValue(source) == text) return source;
    return std::nullopt;
}

std::string_view displayKey(PreviewSource source) {
    return source == PreviewSource::mastered ? "previewSource.mastered" : "previewSource.original";
}

std::string displayName(PreviewSource source) {
    return displayName(source, AppLocalization::shared());
}

std::string displayName(PreviewSource source, const AppLocalization& localization) {
    return localization.text(displayKey(source));
}

nlohmann::json previewSourceJson(PreviewSource source) {
    return std::string(rawValue(source));
}

PreviewSource decodePreviewSource(const nlohmann::json& value, std::string_view codingPath) {
    const std::string text = jsonString(value, codingPath);
    if (auto source = previewSourceFromRawValue(text)) return *source;
    throw dataCorruptedError(codingPath, "Cannot initialize PreviewSource from invalid String value " + text);
}

}  // namespace zantoro
