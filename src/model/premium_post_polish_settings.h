#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"
#include "model/premium_record_fields.h"

namespace zantoro {

// How the user's tone and width controls become EQ filters and a width factor, relative to per-pack
// baselines (the control values at which the options stage adds nothing).
struct PremiumPostPolishSettings {
    double baselineStereoWidth = 0;
    double baselineLowMidCleanup = 0;
    double baselinePresence = 0;
    double baselineAir = 0;
    double baselineHarshness = 0;
    double bassShelfHz = 0;
    double bassShelfQ = 0;
    double lowMidHz = 0;
    double lowMidQ = 0;
    double presenceHz = 0;
    double presenceQ = 0;
    double airShelfHz = 0;
    double airShelfQ = 0;
    double harshPrimaryHz = 0;
    double harshPrimaryQ = 0;
    double harshPrimaryGainScale = 0;
    double harshSecondaryHz = 0;
    double harshSecondaryQ = 0;
    double harshSecondaryGainScale = 0;
    double stereoNarrowStartPercent = 0;
    double stereoWideStartPercent = 0;
    double stereoCenterSlope = 0;
    double stereoWideBase = 0;
    double stereoWideExtra = 0;
    double stereoNarrowBase = 0;
    double stereoNarrowExtra = 0;

    // Every field compared in declaration order as IEEE doubles (0 equals -0, NaN equals nothing).
    bool operator==(const PremiumPostPolishSettings&) const = default;

    // Every key required; a missing key, a null or a non-number fails with a decoding error.
    static PremiumPostPolishSettings fromJson(const nlohmann::json& value, std::string_view codingPath = {});
    // All 26 keys in declaration order.
    OrderedJson toJson() const;

    // The value of the field with that name, or no value.
    std::optional<double> number(std::string_view key) const;
    bool allFinite() const;
    // Throws "...contain invalid values." or "...are outside supported limits."
    void validate() const;
};

// The 26 fields in declaration order.
inline constexpr std::array<PremiumNumberField<PremiumPostPolishSettings>, 26> kPremiumPostPolishFields{{
    {"baselineStereoWidth", &PremiumPostPolishSettings::baselineStereoWidth},
    {"baselineLowMidCleanup", &PremiumPostPolishSettings::baselineLowMidCleanup},
    {"baselinePresence", &PremiumPostPolishSettings::baselinePresence},
    {"baselineAir", &PremiumPostPolishSettings::baselineAir},
    {"baselineHarshness", &PremiumPostPolishSettings::baselineHarshness},
    {"bassShelfHz", &PremiumPostPolishSettings::bassShelfHz},
    {"bassShelfQ", &PremiumPostPolishSettings::bassShelfQ},
    {"lowMidHz", &PremiumPostPolishSettings::lowMidHz},
    {"lowMidQ", &PremiumPostPolishSettings::lowMidQ},
    {"presenceHz", &PremiumPostPolishSettings::presenceHz},
    {"presenceQ", &PremiumPostPolishSettings::presenceQ},
    {"airShelfHz", &PremiumPostPolishSettings::airShelfHz},
    {"airShelfQ", &PremiumPostPolishSettings::airShelfQ},
    {"harshPrimaryHz", &PremiumPostPolishSettings::harshPrimaryHz},
    {"harshPrimaryQ", &PremiumPostPolishSettings::harshPrimaryQ},
    {"harshPrimaryGainScale", &PremiumPostPolishSettings::harshPrimaryGainScale},
    {"harshSecondaryHz", &PremiumPostPolishSettings::harshSecondaryHz},
    {"harshSecondaryQ", &PremiumPostPolishSettings::harshSecondaryQ},
    {"harshSecondaryGainScale", &PremiumPostPolishSettings::harshSecondaryGainScale},
    {"stereoNarrowStartPercent", &PremiumPostPolishSettings::stereoNarrowStartPercent},
    {"stereoWideStartPercent", &PremiumPostPolishSettings::stereoWideStartPercent},
    {"stereoCenterSlope", &PremiumPostPolishSettings::stereoCenterSlope},
    {"stereoWideBase", &PremiumPostPolishSettings::stereoWideBase},
    {"stereoWideExtra", &PremiumPostPolishSettings::stereoWideExtra},
    {"stereoNarrowBase", &PremiumPostPolishSettings::stereoNarrowBase},
    {"stereoNarrowExtra", &PremiumPostPolishSettings::stereoNarrowExtra},
}};

}  // namespace zantoro
