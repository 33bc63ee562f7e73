/*
 * Reads, writes and looks up the two integer pads by naming each key directly, so a new pad has to
 * be added in all three methods.
 */
#include "model/premium_fir_settings.h"

namespace zantoro {

PremiumFIRSettings PremiumFIRSettings::fromJson(const nlohmann::json& value, std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    PremiumFIRSettings record;
    record.lowRatePad = reader.requiredInt("lowRatePad");
    record.highRatePad = reader.requiredInt("highRatePad");
    return record;
}

OrderedJson PremiumFIRSettings::toJson() const {
    OrderedJson json = OrderedJson::object();
    json["lowRatePad"] = lowRatePad;
    json["highRatePad"] = highRatePad;
    return json;
}

std::optional<double> PremiumFIRSettings::number(std::string_view key) const {
    // Integers are widened to double for the common lookup type, which is exact up to 2^53 in
    // magnitude.
    if (key == "lowRatePad") return static_cast<double>(lowRatePad);
    if (key == "highRatePad") return static_cast<double>(highRatePad);
    return std::nullopt;
}

}  // namespace zantoro
