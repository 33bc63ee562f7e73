/*
 * Converts the finishing preset record to and from JSON and answers lookups by name. Each method
 * passes the same field table to a shared helper, so a key added to that table reaches all four
 * without edits here.
 */
#include "model/premium_finishing_preset_settings.h"

namespace zantoro {

PremiumFinishingPresetSettings PremiumFinishingPresetSettings::fromJson(const nlohmann::json& value,
                                                                        std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    PremiumFinishingPresetSettings record;
    decodePremiumNumbers(reader, record, kPremiumFinishingPresetFields);
    return record;
}

OrderedJson PremiumFinishingPresetSettings::toJson() const {
    OrderedJson json = OrderedJson::object();
    // Starting from an empty ordered object, the keys keep the table's order in the output.
    encodePremiumNumbers(json, *this, kPremiumFinishingPresetFields);
    return json;
}

std::optional<double> PremiumFinishingPresetSettings::number(std::string_view key) const {
    return premiumNumber(*this, kPremiumFinishingPresetFields, key);
}

bool PremiumFinishingPresetSettings::allFinite() const {
    return allPremiumNumbersFinite(*this, kPremiumFinishingPresetFields);
}

}  // namespace zantoro
