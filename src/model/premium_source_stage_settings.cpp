/*
 * Reads, writes and looks up the source-stage settings by walking one table that pairs each JSON
 * key with a pointer to a double or integer member. Decoding, encoding and lookup by name all take
 * the member's type from that table, so each key is spelled once and the three agree. Keys are
 * read and written in table order.
 */
#include "model/premium_source_stage_settings.h"

#include <array>
#include <variant>

namespace zantoro {

namespace {
using Member = std::variant<double PremiumSourceStageSettings::*, int64_t PremiumSourceStageSettings::*>;
using S = PremiumSourceStageSettings;

// A field without an entry here is skipped by all three functions and keeps its default of 0 after
// decoding. The size must match the list: a larger one would add an entry with an empty key and a
// null member pointer.
const std::array<std::pair<std::string_view, Member>, 16> kFields{{
    {"highpassHz", &S::highpassHz},
    {"highpassPasses", &S::highpassPasses},
    {"maxAutoHeadroomDb", &S::maxAutoHeadroomDb},
    {"clippedPeakDbfs", &S::clippedPeakDbfs},
    {"clippedSampleFraction", &S::clippedSampleFraction},
    {"flatPeakRunCount", &S::flatPeakRunCount},
    {"smashedCrestFactorDb", &S::smashedCrestFactorDb},
    {"smashedPeakDbfs", &S::smashedPeakDbfs},
    {"lowEndSideRatio", &S::lowEndSideRatio},
    {"clippedPreTrimDb", &S::clippedPreTrimDb},
    {"smashedPreTrimDb", &S::smashedPreTrimDb},
    {"declipWindow", &S::declipWindow},
    {"declipOverlap", &S::declipOverlap},
    {"declipArtifact", &S::declipArtifact},
    {"declipThreshold", &S::declipThreshold},
    {"lowEndSideHighpassHz", &S::lowEndSideHighpassHz},
}};
}  // namespace

PremiumSourceStageSettings PremiumSourceStageSettings::fromJson(const nlohmann::json& value,
                                                                std::string_view codingPath) {
    const JsonObjectReader reader(value, std::string(codingPath));
    PremiumSourceStageSettings record;
    for (const auto& [key, member] : kFields) {
        // The pointer type held by the variant selects the JSON type: highpassHz is read as a
        // double, highpassPasses as an integer.
        if (const auto* d = std::get_if<double S::*>(&member))
            record.*(*d) = reader.requiredDouble(key);
        else
            record.*std::get<int64_t S::*>(member) = reader.requiredInt(key);
    }
    return record;
}

OrderedJson PremiumSourceStageSettings::toJson() const {
    OrderedJson json = OrderedJson::object();
    for (const auto& [key, member] : kFields) {
        // Only a double can be NaN or infinite, so integers skip the finiteOr() step.
        if (const auto* d = std::get_if<double S::*>(&member))
            json[std::string(key)] = finiteOr(this->*(*d), 0.0);
        else
            json[std::string(key)] = this->*std::get<int64_t S::*>(member);
    }
    return json;
}

std::optional<double> PremiumSourceStageSettings::number(std::string_view key) const {
    for (const auto& [name, member] : kFields) {
        if (name != key) continue;
        if (const auto* d = std::get_if<double S::*>(&member)) return this->*(*d);
        // Exact up to 2^53 in magnitude; a larger integer would be rounded.
        return static_cast<double>(this->*std::get<int64_t S::*>(member));
    }
    return std::nullopt;
}

}  // namespace zantoro
