/*
 * Reads, writes and looks up the numbers of one dynamic cut, all through the shared field table,
 * so the three operations agree on keys. Decoding does not check ranges: a ratio of 0.5 is caught
 * only by validate().
 */
#include "model/premium_dynamic_cut_settings.h"

namespace zantoro {

PremiumDynamicCutSettings PremiumDynamicCutSettings::fromJson(const nlohmann::json& value,
                                                              std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    PremiumDynamicCutSettings record;
    decodePremiumNumbers(reader, record, kPremiumDynamicCutFields);
    return record;
}

OrderedJson PremiumDynamicCutSettings::toJson() const {
    OrderedJson json = OrderedJson::object();
    encodePremiumNumbers(json, *this, kPremiumDynamicCutFields);
    return json;
}

std::optional<double> PremiumDynamicCutSettings::number(std::string_view key) const {
    return premiumNumber(*this, kPremiumDynamicCutFields, key);
}

}  // namespace zantoro
