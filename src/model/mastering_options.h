#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/dynamics_style.h"
#include "model/json_fields.h"
#include "model/mastering_ambience_amount.h"
#include "model/mastering_ambience_style.h"
#include "model/mastering_delivery_preset.h"
#include "model/true_peak.h"

namespace zantoro {

// The user's mastering settings for one master version of one track. Field order is the JSON key order
// and the order of equality. Only the true peak (snapped) and the ambience depth (0...100) are
// normalised, and only when read from JSON; the tone controls are stored as they are.
struct MasteringOptions {
    double loudness = -11.2;     // integrated loudness target, LUFS
    double truePeakDbTP = -1.0;  // ceiling, dBTP; one of allowedTruePeakValues
    double bassWeight = 0;
    double lowMidCleanup = 0.05;
    double air = 0.05;
    double presence = 0.05;
    double stereoWidth = 7.0;
    double harshnessControl = 0.08;
    double vocalFocus = 0;
    double masteringStrength = 0;
    double toneTilt = 0;
    double warmth = 0;
    double bassTightness = 0;
    double ambienceDepth = 0;  // 0...100
    MasteringAmbienceAmount ambience = MasteringAmbienceAmount::off;
    MasteringAmbienceStyle ambienceStyle = MasteringAmbienceStyle::naturalRoom;
    DynamicsStyle dynamics = DynamicsStyle::moreDynamic;

    // The shared default record (every key missing from stored JSON takes its value from here).
    static const MasteringOptions& defaultOptions();

    // Field-wise, numbers as IEEE doubles: 0 equals -0, a NaN equals nothing (so a record holding a NaN
    // is not equal to itself).
    bool operator==(const MasteringOptions&) const = default;

    // All 17 keys in field order. Non-finite numbers are never written: such a field is written with its
    // default value.
    OrderedJson toJson() const;

    // Every key optional (absent or null takes the default); unknown keys ignored. A wrong JSON type or an
    // unknown enum text fails the whole record.
    static MasteringOptions fromJson(const nlohmann::json& value, std::string_view codingPath = {});
};

// The 17 JSON keys in field order.
inline constexpr std::array<std::string_view, 17> kMasteringOptionKeys{
    "loudness",      "truePeakDbTP",     "bassWeight", "lowMidCleanup",     "air",      "presence",
    "stereoWidth",   "harshnessControl", "vocalFocus", "masteringStrength", "toneTilt", "warmth",
    "bassTightness", "ambienceDepth",    "ambience",   "ambienceStyle",     "dynamics"};

}  // namespace zantoro

template <>
struct std::hash<zantoro::MasteringOptions> {
    std::size_t operator()(const zantoro::MasteringOptions& options) const noexcept;
};
