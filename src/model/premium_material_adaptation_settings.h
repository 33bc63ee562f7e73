#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"
#include "model/premium_record_fields.h"

namespace zantoro {

// How the finishing preset bends to the analysed source: ramps over which material counts as bright,
// bass-heavy, wide or in need of vocal rescue (each *Start/*Full pair rises, the Low/High pair falls), and
// the scales for such material, for lossy sources and for damaged sources.
struct PremiumMaterialAdaptationSettings {
    double brightRatioStart = 0;
    double brightRatioFull = 0;
    double bassRatioStart = 0;
    double bassRatioFull = 0;
    double wideRatioStart = 0;
    double wideRatioFull = 0;
    double vocalRescueBrightnessLow = 0;
    double vocalRescueBrightnessHigh = 0;
    double vocalRescueLowEndStart = 0;
    double vocalRescueLowEndFull = 0;
    double highTameScale = 0;
    double sideAirTameScale = 0;
    double bassDriveTameScale = 0;
    double sideWidthClampScale = 0;
    double vocalPresenceBoostDb = 0;
    double vocalMidCompMixBoost = 0;
    double vocalMidCompMixMax = 0;
    double lossyExciterScale = 0;
    double lossySideScale = 0;
    double lossyWidthScale = 0;
    double damagedDriveScale = 0;
    double damagedClipDriveTrimDb = 0;
    double damagedDeliveryTruePeakDbtp = 0;

    // Every field compared in declaration order as IEEE doubles (0 equals -0, NaN equals nothing).
    bool operator==(const PremiumMaterialAdaptationSettings&) const = default;

    // Every key required; a missing key, a null or a non-number fails with a decoding error.
    static PremiumMaterialAdaptationSettings fromJson(const nlohmann::json& value,
                                                      std::string_view codingPath = {});
    // All 23 keys in declaration order.
    OrderedJson toJson() const;

    // The value of the field with that name, or no value.
    std::optional<double> number(std::string_view key) const;
    bool allFinite() const;
    // Throws "...contain invalid values." or "...are outside supported limits."
    void validate() const;
};

// The 23 fields in declaration order.
inline constexpr std::array<PremiumNumberField<PremiumMaterialAdaptationSettings>, 23>
    kPremiumMaterialAdaptationFields{{
        {"brightRatioStart", &PremiumMaterialAdaptationSettings::brightRatioStart},
        {"brightRatioFull", &PremiumMaterialAdaptationSettings::brightRatioFull},
        {"bassRatioStart", &PremiumMaterialAdaptationSettings::bassRatioStart},
        {"bassRatioFull", &PremiumMaterialAdaptationSettings::bassRatioFull},
        {"wideRatioStart", &PremiumMaterialAdaptationSettings::wideRatioStart},
        {"wideRatioFull", &PremiumMaterialAdaptationSettings::wideRatioFull},
        {"vocalRescueBrightnessLow", &PremiumMaterialAdaptationSettings::vocalRescueBrightnessLow},
        {"vocalRescueBrightnessHigh", &PremiumMaterialAdaptationSettings::vocalRescueBrightnessHigh},
        {"vocalRescueLowEndStart", &PremiumMaterialAdaptationSettings::vocalRescueLowEndStart},
        {"vocalRescueLowEndFull", &PremiumMaterialAdaptationSettings::vocalRescueLowEndFull},
        {"highTameScale", &PremiumMaterialAdaptationSettings::highTameScale},
        {"sideAirTameScale", &PremiumMaterialAdaptationSettings::sideAirTameScale},
        {"bassDriveTameScale", &PremiumMaterialAdaptationSettings::bassDriveTameScale},
        {"sideWidthClampScale", &PremiumMaterialAdaptationSettings::sideWidthClampScale},
        {"vocalPresenceBoostDb", &PremiumMaterialAdaptationSettings::vocalPresenceBoostDb},
        {"vocalMidCompMixBoost", &PremiumMaterialAdaptationSettings::vocalMidCompMixBoost},
        {"vocalMidCompMixMax", &PremiumMaterialAdaptationSettings::vocalMidCompMixMax},
        {"lossyExciterScale", &PremiumMaterialAdaptationSettings::lossyExciterScale},
        {"lossySideScale", &PremiumMaterialAdaptationSettings::lossySideScale},
        {"lossyWidthScale", &PremiumMaterialAdaptationSettings::lossyWidthScale},
        {"damagedDriveScale", &PremiumMaterialAdaptationSettings::damagedDriveScale},
        {"damagedClipDriveTrimDb", &PremiumMaterialAdaptationSettings::damagedClipDriveTrimDb},
        {"damagedDeliveryTruePeakDbtp", &PremiumMaterialAdaptationSettings::damagedDeliveryTruePeakDbtp},
    }};

}  // namespace zantoro
