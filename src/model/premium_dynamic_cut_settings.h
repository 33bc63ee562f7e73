/*
 * Declares the attack, release and ratio of one cut, with the table that ties each JSON key to its
 * member.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"
#include "model/premium_record_fields.h"

namespace zantoro {

// One corrective dynamic cut of a finishing pack.
struct PremiumDynamicCutSettings {
    // The zero defaults lie below the accepted ranges (0.1...200, 1...1000 and 1...20), so a
    // record left unfilled fails validate().
    double attackMs = 0;
    double releaseMs = 0;
    double ratio = 0;

    bool operator==(const PremiumDynamicCutSettings&) const = default;

    static PremiumDynamicCutSettings fromJson(const nlohmann::json& value, std::string_view codingPath = {});
    OrderedJson toJson() const;
    std::optional<double> number(std::string_view key) const;
    // Throws "The premium dynamic cut settings are invalid."
    void validate() const;
};

// Drives decoding, encoding and lookup by name; a number added to the struct but not here would be
// neither read nor written.
inline constexpr std::array<PremiumNumberField<PremiumDynamicCutSettings>, 3> kPremiumDynamicCutFields{{
    {"attackMs", &PremiumDynamicCutSettings::attackMs},
    {"releaseMs", &PremiumDynamicCutSettings::releaseMs},
    {"ratio", &PremiumDynamicCutSettings::ratio},
}};

}  // namespace zantoro
