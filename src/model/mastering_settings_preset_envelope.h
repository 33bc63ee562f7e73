#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"
#include "model/mastering_options.h"

namespace zantoro {

// A settings preset: one options record in an envelope saying what the document is, its format version,
// when it was made and from which track. Written to .zantoropreset files and to the clipboard.
struct MasteringSettingsPresetEnvelope {
    static constexpr std::string_view kFormat = "com.zantoro.mastering-settings";
    static constexpr int64_t kVersion = 1;

    std::string format{kFormat};
    int64_t version = kVersion;
    std::string createdAt;  // ISO 8601, UTC, whole seconds, "Z"
    std::optional<std::string> sourceTrackName;
    MasteringOptions options;

    bool operator==(const MasteringSettingsPresetEnvelope&) const = default;

    // The envelope this build writes, stamped with `now`.
    static MasteringSettingsPresetEnvelope make(const MasteringOptions& options,
                                                std::optional<std::string> sourceTrackName,
                                                std::chrono::system_clock::time_point now);

    // Keys in the order format, version, createdAt, sourceTrackName (only when present), options.
    OrderedJson toJson() const;
    // The document's text: pretty-printed with sorted keys.
    std::string fileText() const;
    // format, version (an integer), createdAt and options are required; their values are taken as they
    // are (another format text, version or date text still reads).
    static MasteringSettingsPresetEnvelope fromJson(const nlohmann::json& value);
};

// The options of a pasted or opened preset document. Accepted: a settings envelope, or a bare options
// object holding at least one of the option keys and neither "format" nor "options" (so an arbitrary JSON
// object, or an envelope with one mistyped field, is not silently applied as the default settings).
// The values are then checked: a non-finite number is refused, every slider's value is kept within that
// slider's range and the true peak is snapped. Failures are decoding errors.
MasteringOptions decodeSettingsPresetDocument(std::string_view bytes);

}  // namespace zantoro
