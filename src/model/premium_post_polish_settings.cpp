/*
 * Converts the post-polish record to and from JSON, with lookup and the finite check running over
 * the same field table. Keys and their order are therefore changed in the header, not here.
 */
#include "model/premium_post_polish_settings.h"

namespace zantoro {

PremiumPostPolishSettings PremiumPostPolishSettings::fromJson(const nlohmann::json& value,
                                                              std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    PremiumPostPolishSettings record;
    decodePremiumNumbers(reader, record, kPremiumPostPolishFields);
    return record;
}

OrderedJson PremiumPostPolishSettings::toJson() const {
    OrderedJson json = OrderedJson::object();
    encodePremiumNumbers(json, *this, kPremiumPostPolishFields);
    return json;
}

std::optional<double> PremiumPostPolishSettings::number(std::string_view key) const {
    // An unknown key gives an empty optional, which stays distinct from a stored 0.
    return premiumNumber(*this, kPremiumPostPolishFields, key);
}

bool PremiumPostPolishSettings::allFinite() const {
    return allPremiumNumbersFinite(*this, kPremiumPostPolishFields);
}

}  // namespace zantoro
