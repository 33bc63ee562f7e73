#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "model/json_fields.h"

namespace zantoro {

// A number field of a finishing-pack record: its JSON key (= field name) and its member. Each record
// keeps one table in declaration order, used by its decoder, encoder and validation, so the order lives
// in one place.
template <typename Record>
struct PremiumNumberField {
    std::string_view key;
    double Record::*member;
};

template <typename Record, size_t N>
void decodePremiumNumbers(const JsonObjectReader& reader, Record& record,
                          const std::array<PremiumNumberField<Record>, N>& fields) {
    for (const auto& field : fields) record.*field.member = reader.requiredDouble(field.key);
}

// Packs are never written by the application; a non-finite value (only code can make one) is written
// as 0 rather than as null.
template <typename Record, size_t N>
void encodePremiumNumbers(OrderedJson& json, const Record& record,
                          const std::array<PremiumNumberField<Record>, N>& fields) {
    for (const auto& field : fields) json[std::string(field.key)] = finiteOr(record.*field.member, 0.0);
}

template <typename Record, size_t N>
bool allPremiumNumbersFinite(const Record& record, const std::array<PremiumNumberField<Record>, N>& fields) {
    for (const auto& field : fields)
        if (!std::isfinite(record.*field.member)) return false;
    return true;
}

template <typename Record, size_t N>
std::optional<double> premiumNumber(const Record& record,
                                    const std::array<PremiumNumberField<Record>, N>& fields,
                                    std::string_view key) {
    for (const auto& field : fields)
        if (field.key == key) return record.*field.member;
    return std::nullopt;
}

}  // namespace zantoro
