#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"

namespace zantoro {

// One point of the base EQ contour.
struct PremiumEQPoint {
    double frequencyHz = 0;
    double gainDb = 0;

    bool operator==(const PremiumEQPoint&) const = default;

    static PremiumEQPoint fromJson(const nlohmann::json& value, std::string_view codingPath = {});
    OrderedJson toJson() const;
};

// The base EQ contour, applied as one linear-phase FIR equaliser (FFmpeg's firequalizer): each field is
// one option of that filter.
struct PremiumFirequalizerContour {
    std::vector<PremiumEQPoint> points;  // ascending frequency
    int64_t accuracy = 0;
    std::string windowFunction;  // "blackman", "hann", "hamming", "nuttall"
    bool fixed = false;
    bool zeroPhase = false;
    std::string scale;  // "linlin", "linlog", "loglin", "loglog"
    bool fft2 = false;

    bool operator==(const PremiumFirequalizerContour&) const = default;

    static PremiumFirequalizerContour fromJson(const nlohmann::json& value, std::string_view codingPath = {});
    OrderedJson toJson() const;
    std::optional<double> number(std::string_view key) const;  // accuracy
    // Throws the first failing contour check.
    void validate() const;
};

}  // namespace zantoro
