/*
 * Converts the material adaptation record to and from JSON and serves lookups and the finite
 * check, all driven by one field table. That shared table keeps the keys read and the keys written
 * identical.
 */
#include "model/premium_material_adaptation_settings.h"

namespace zantoro {

PremiumMaterialAdaptationSettings PremiumMaterialAdaptationSettings::fromJson(const nlohmann::json& value,
                                                                              std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    PremiumMaterialAdaptationSettings record;
    // The record starts at zero and is returned only once decoding succeeds, so an error leaves no
    // half-filled result.
    decodePremiumNumbers(reader, record, kPremiumMaterialAdaptationFields);
    return record;
}

OrderedJson PremiumMaterialAdaptationSettings::toJson() const {
    OrderedJson json = OrderedJson::object();
    encodePremiumNumbers(json, *this, kPremiumMaterialAdaptationFields);
    return json;
}

std::optional<double> PremiumMaterialAdaptationSettings::number(std::string_view key) const {
    return premiumNumber(*this, kPremiumMaterialAdaptationFields, key);
}

bool PremiumMaterialAdaptationSettings::allFinite() const {
    return allPremiumNumbersFinite(*this, kPremiumMaterialAdaptationFields);
}

}  // namespace zantoro
