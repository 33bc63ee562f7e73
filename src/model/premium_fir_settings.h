#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"

namespace zantoro {

// FIR latency pad in samples, by sample-rate family (44.1/48 kHz and 88.2/96 kHz renders).
struct PremiumFIRSettings {
    int64_t lowRatePad = 0;
    int64_t highRatePad = 0;

    bool operator==(const PremiumFIRSettings&) const = default;

    static PremiumFIRSettings fromJson(const nlohmann::json& value, std::string_view codingPath = {});
    OrderedJson toJson() const;
    std::optional<double> number(std::string_view key) const;
    // Throws "The premium FIR settings are invalid."
    void validate() const;
};

}  // namespace zantoro
