#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"

namespace zantoro {

// The loudness figures of a master (estimated before a render, measured after one). Stored in the library.
struct MasterMetrics {
    double originalLufs = 0;  // integrated loudness of the source, LUFS
    double masteredLufs = 0;  // integrated loudness of the master, LUFS
    double truePeak = 0;      // true peak of the master, dBTP
    double dynamicRange = 0;  // LU
    int64_t stereoImage = 0;
    int64_t clarityScore = 0;

    bool operator==(const MasterMetrics&) const = default;

    // All six keys in field order. A loudness or peak that is not finite (silence measures -inf) is written
    // as -120, a non-finite dynamic range as 0, so the stored record always reads back.
    OrderedJson toJson() const;
    // All six keys required, each of its own type (numbers; integers for the last two).
    static MasterMetrics fromJson(const nlohmann::json& value, std::string_view codingPath = {});
};

// Level written in place of a non-finite loudness or peak.
inline constexpr double kStoredSilenceLevel = -120;

}  // namespace zantoro

template <>
struct std::hash<zantoro::MasterMetrics> {
    std::size_t operator()(const zantoro::MasterMetrics& metrics) const noexcept;
};
