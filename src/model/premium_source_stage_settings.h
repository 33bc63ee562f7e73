#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"

namespace zantoro {

// Thresholds and settings of the source stage, which inspects the decoded source and repairs clipped,
// over-compressed or wide-bass material before the finishing chain.
struct PremiumSourceStageSettings {
    double highpassHz = 0;             // base-chain high-pass corner
    int64_t highpassPasses = 0;        // how many times that high-pass runs in a row
    double maxAutoHeadroomDb = 0;      // largest extra attenuation the headroom check may choose
    double clippedPeakDbfs = 0;        // peak at or above which clipping detection applies
    double clippedSampleFraction = 0;  // share of clipped samples that marks a clipped source
    double flatPeakRunCount = 0;       // flat-topped run length (frames) that marks a clipped source
    double smashedCrestFactorDb = 0;   // crest factor at or below which a source counts as over-compressed
    double smashedPeakDbfs = 0;        // peak at or above which over-compression detection applies
    double lowEndSideRatio = 0;        // low-end side share at or above which the low end is too wide
    double clippedPreTrimDb = 0;       // gain ahead of repair for a clipped source
    double smashedPreTrimDb = 0;       // gain ahead of repair for an over-compressed source
    int64_t declipWindow = 0;          // declipper option "w" (ms)
    int64_t declipOverlap = 0;         // declipper option "o" (%)
    int64_t declipArtifact = 0;        // declipper option "a" (autoregression order)
    int64_t declipThreshold = 0;       // declipper option "t"
    double lowEndSideHighpassHz = 0;   // side-channel high-pass corner when the low end is narrowed

    bool operator==(const PremiumSourceStageSettings&) const = default;

    static PremiumSourceStageSettings fromJson(const nlohmann::json& value, std::string_view codingPath = {});
    OrderedJson toJson() const;
    // Any field by name (integers converted), or no value.
    std::optional<double> number(std::string_view key) const;
    // Throws "The premium source-stage settings are invalid."
    void validate() const;
};

}  // namespace zantoro
