#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "model/dynamics_style.h"
#include "model/mastering_options.h"
#include "platform/uuid.h"
#include "studio/library/shared_curve.h"

namespace zantoro {

// One master version of one track (the background version queue works in these).
struct BackgroundMasterVersionRequest {
    Uuid trackID;
    DynamicsStyle version = DynamicsStyle::moreDynamic;

    auto operator<=>(const BackgroundMasterVersionRequest&) const = default;
};

// A rendered master that fell short of its loudness target: the limiter at the true-peak ceiling could
// not make it louder. What it reached is shown beside the target instead of claiming the target.
struct MasterLoudnessShortfall {
    double achievedLufs = 0;
    double targetLufs = 0;

    bool operator==(const MasterLoudnessShortfall&) const = default;
};

// A pending write of live control values into a track (the 220 ms write-back).
struct LiveOptionsSelectionSync {
    Uuid trackID;
    MasteringOptions options;

    bool operator==(const LiveOptionsSelectionSync&) const = default;
};

// The live mastered-preview cache: one curve per track and complete set of options.
struct RealtimeMasteredPreviewKey {
    Uuid trackID;
    MasteringOptions options;

    bool operator==(const RealtimeMasteredPreviewKey&) const = default;
};

struct RealtimeMasteredPreview {
    MasteringOptions options;
    SharedCurve values;  // shared between copies of the cache
    SharedCurve rmsValues;
    double integratedLufs = 0;
    bool isExact = false;        // an offline render of the DSP chain, not an approximation
    uint64_t cacheSequence = 0;  // higher is newer

    bool operator==(const RealtimeMasteredPreview&) const = default;
};

}  // namespace zantoro

template <>
struct std::hash<zantoro::RealtimeMasteredPreviewKey> {
    std::size_t operator()(const zantoro::RealtimeMasteredPreviewKey& key) const noexcept {
        return std::hash<zantoro::Uuid>()(key.trackID) * 31u ^
               std::hash<zantoro::MasteringOptions>()(key.options);
    }
};
