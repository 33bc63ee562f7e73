/*
 * Wraps one options record as a preset document and reads such a document back into options ready
 * to apply. Writing goes from make() through toJson() to fileText(). Reading starts at
 * decodeSettingsPresetDocument(), which tries the envelope first, falls back to a bare options
 * object, and passes either result through checkedOptions().
 */
#include "model/mastering_settings_preset_envelope.h"

#include <algorithm>
#include <cmath>

#include "model/mastering_control_ranges.h"
#include "platform/iso8601.h"
#include "platform/utf8.h"

namespace zantoro {

MasteringSettingsPresetEnvelope MasteringSettingsPresetEnvelope::make(
    const MasteringOptions& options, std::optional<std::string> sourceTrackName,
    std::chrono::system_clock::time_point now) {
    MasteringSettingsPresetEnvelope envelope;
    envelope.createdAt = formatIso8601(now);
    envelope.sourceTrackName = std::move(sourceTrackName);
    envelope.options = options;
    return envelope;
}

OrderedJson MasteringSettingsPresetEnvelope::toJson() const {
    OrderedJson json = OrderedJson::object();
    // Strings pass through validUtf8() because nlohmann::json by default throws when it serialises
    // invalid UTF-8.
    json["format"] = validUtf8(format);
    json["version"] = version;
    json["createdAt"] = validUtf8(createdAt);
    if (sourceTrackName) json["sourceTrackName"] = validUtf8(*sourceTrackName);
    json["options"] = options.toJson();
    return json;
}

std::string MasteringSettingsPresetEnvelope::fileText() const {
    return jsonText(toJson(), true, true);
}

MasteringSettingsPresetEnvelope MasteringSettingsPresetEnvelope::fromJson(const nlohmann::json& value) {
    const JsonObjectReader reader(value, "");
    MasteringSettingsPresetEnvelope envelope;
    envelope.format = reader.requiredString("format");
    envelope.version = reader.requiredInt("version");
    envelope.createdAt = reader.requiredString("createdAt");
    envelope.sourceTrackName = reader.optionalString("sourceTrackName");
    envelope.options = MasteringOptions::fromJson(reader.required("options"), "options");
    return envelope;
}

namespace {

bool looksLikeBareOptions(const nlohmann::json& document) {
    if (!document.is_object() || document.contains("format") || document.contains("options")) return false;
    return std::any_of(kMasteringOptionKeys.begin(), kMasteringOptionKeys.end(),
                       [&](std::string_view key) { return document.contains(key); });
}

MasteringOptions checkedOptions(MasteringOptions options) {
    const double numbers[] = {
        options.loudness,      options.truePeakDbTP,      options.bassWeight,  options.lowMidCleanup,
        options.air,           options.presence,          options.stereoWidth, options.harshnessControl,
        options.vocalFocus,    options.masteringStrength, options.toneTilt,    options.warmth,
        options.bassTightness, options.ambienceDepth};
    // Must run before the clamp: std::clamp would turn an infinite loudness into -6 and hide the
    // bad value, and would let a NaN through.
    for (double number : numbers)
        if (!std::isfinite(number))
            throw dataCorruptedError("", "The settings contain a value that is not a number.");
    options = clampedToControlRanges(options);
    // The ceiling has no row in the slider ranges, so the clamp above leaves it alone.
    options.truePeakDbTP = normalizedTruePeak(options.truePeakDbTP);
    return options;
}

}  // namespace

MasteringOptions decodeSettingsPresetDocument(std::string_view bytes) {
    // Parsed outside the try block, so an error in the JSON text itself goes straight to the
    // caller.
    const nlohmann::json document = parseJsonDocument(bytes);
    try {
        return checkedOptions(MasteringSettingsPresetEnvelope::fromJson(document).options);
    } catch (const Error& envelopeError) {
        // An Error from checkedOptions() is caught here too, but that document has both envelope
        // keys, so it is rethrown unchanged.
        if (!looksLikeBareOptions(document)) {
            if (document.is_object() && (document.contains("format") || document.contains("options")))
                throw;  // an envelope that does not read: its own error says why
            throw dataCorruptedError("", "The data is not a settings preset.");
        }
    }
    // Reached only for bare options; an error from here is passed on as it is.
    return checkedOptions(MasteringOptions::fromJson(document));
}

}  // namespace zantoro
