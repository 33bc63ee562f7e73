/*
 * Converts the corrective settings to and from JSON by walking two tables of key and member
 * pointer: one for the plain numbers, one for the nested cuts. Both directions use the same
 * tables, so a field listed there is read and written under one key.
 */
#include "model/premium_corrective_settings.h"

namespace zantoro {

PremiumCorrectiveSettings PremiumCorrectiveSettings::fromJson(const nlohmann::json& value,
                                                              std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    PremiumCorrectiveSettings record;
    decodePremiumNumbers(reader, record, kPremiumCorrectiveFields);
    // Each cut is decoded with its own child path, so nested decoding knows which of the four
    // objects it is in.
    for (const auto& [key, member] : kPremiumCorrectiveCuts)
        record.*member = PremiumDynamicCutSettings::fromJson(reader.required(key), reader.childPath(key));
    return record;
}

OrderedJson PremiumCorrectiveSettings::toJson() const {
    OrderedJson json = OrderedJson::object();
    encodePremiumNumbers(json, *this, kPremiumCorrectiveFields);
    for (const auto& [key, member] : kPremiumCorrectiveCuts)
        json[std::string(key)] = (this->*member).toJson();
    return json;
}

std::optional<double> PremiumCorrectiveSettings::number(std::string_view key) const {
    return premiumNumber(*this, kPremiumCorrectiveFields, key);
}

bool PremiumCorrectiveSettings::allFinite() const {
    return allPremiumNumbersFinite(*this, kPremiumCorrectiveFields);
}

}  // namespace zantoro
