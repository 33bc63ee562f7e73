#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"
#include "model/premium_dynamic_cut_settings.h"
#include "model/premium_record_fields.h"

namespace zantoro {

// Detection ramps and frequency search ranges of the four corrective dynamic cuts (mud, harshness,
// sibilance, resonance), then the attack, release and ratio of each cut.
struct PremiumCorrectiveSettings {
    double mudRatioStart = 0;
    double mudRatioFull = 0;
    double lowMidMudScale = 0;
    double harshPresenceStart = 0;
    double harshPresenceFull = 0;
    double harshBrightnessStart = 0;
    double harshBrightnessFull = 0;
    double harshBrightnessScale = 0;
    double deessSibilanceStart = 0;
    double deessSibilanceFull = 0;
    double deessHarshScale = 0;
    double resonancePeakinessStart = 0;
    double resonancePeakinessFull = 0;
    double resonanceDeessDodgeScale = 0;
    double mudMinHz = 0;
    double mudMaxHz = 0;
    double harshMinHz = 0;
    double harshMaxHz = 0;
    double deessMinHz = 0;
    double deessMaxHz = 0;
    double resonanceMinHz = 0;
    double resonanceMaxHz = 0;
    PremiumDynamicCutSettings mud;
    PremiumDynamicCutSettings harsh;
    PremiumDynamicCutSettings deess;
    PremiumDynamicCutSettings resonance;

    // The 22 numbers in order, then the cuts mud, harsh, deess, resonance.
    bool operator==(const PremiumCorrectiveSettings&) const = default;

    static PremiumCorrectiveSettings fromJson(const nlohmann::json& value, std::string_view codingPath = {});
    OrderedJson toJson() const;

    // One of the 22 numbers by name, or no value.
    std::optional<double> number(std::string_view key) const;
    // The 22 numbers (the cuts are checked on their own).
    bool allFinite() const;
    // Checks the numbers, then the cuts mud, harsh, deess, resonance in that order.
    void validate() const;
};

// The 22 numbers in declaration order.
inline constexpr std::array<PremiumNumberField<PremiumCorrectiveSettings>, 22> kPremiumCorrectiveFields{{
    {"mudRatioStart", &PremiumCorrectiveSettings::mudRatioStart},
    {"mudRatioFull", &PremiumCorrectiveSettings::mudRatioFull},
    {"lowMidMudScale", &PremiumCorrectiveSettings::lowMidMudScale},
    {"harshPresenceStart", &PremiumCorrectiveSettings::harshPresenceStart},
    {"harshPresenceFull", &PremiumCorrectiveSettings::harshPresenceFull},
    {"harshBrightnessStart", &PremiumCorrectiveSettings::harshBrightnessStart},
    {"harshBrightnessFull", &PremiumCorrectiveSettings::harshBrightnessFull},
    {"harshBrightnessScale", &PremiumCorrectiveSettings::harshBrightnessScale},
    {"deessSibilanceStart", &PremiumCorrectiveSettings::deessSibilanceStart},
    {"deessSibilanceFull", &PremiumCorrectiveSettings::deessSibilanceFull},
    {"deessHarshScale", &PremiumCorrectiveSettings::deessHarshScale},
    {"resonancePeakinessStart", &PremiumCorrectiveSettings::resonancePeakinessStart},
    {"resonancePeakinessFull", &PremiumCorrectiveSettings::resonancePeakinessFull},
    {"resonanceDeessDodgeScale", &PremiumCorrectiveSettings::resonanceDeessDodgeScale},
    {"mudMinHz", &PremiumCorrectiveSettings::mudMinHz},
    {"mudMaxHz", &PremiumCorrectiveSettings::mudMaxHz},
    {"harshMinHz", &PremiumCorrectiveSettings::harshMinHz},
    {"harshMaxHz", &PremiumCorrectiveSettings::harshMaxHz},
    {"deessMinHz", &PremiumCorrectiveSettings::deessMinHz},
    {"deessMaxHz", &PremiumCorrectiveSettings::deessMaxHz},
    {"resonanceMinHz", &PremiumCorrectiveSettings::resonanceMinHz},
    {"resonanceMaxHz", &PremiumCorrectiveSettings::resonanceMaxHz},
}};

// The four cuts in declaration order.
inline constexpr std::array<
    std::pair<std::string_view, PremiumDynamicCutSettings PremiumCorrectiveSettings::*>, 4>
    kPremiumCorrectiveCuts{{
        {"mud", &PremiumCorrectiveSettings::mud},
        {"harsh", &PremiumCorrectiveSettings::harsh},
        {"deess", &PremiumCorrectiveSettings::deess},
        {"resonance", &PremiumCorrectiveSettings::resonance},
    }};

}  // namespace zantoro
