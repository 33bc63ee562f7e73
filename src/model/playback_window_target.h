#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "model/dynamics_style.h"
#include "model/preview_source.h"
#include "platform/uuid.h"

namespace zantoro {

// Key of a prefetched playback window. The original has no master version.
struct PlaybackWindowTarget {
    Uuid trackID;
    PreviewSource source = PreviewSource::original;
    std::optional<DynamicsStyle> masterVersion;

    bool operator==(const PlaybackWindowTarget&) const = default;
};

}  // namespace zantoro

template <>
struct std::hash<zantoro::PlaybackWindowTarget> {
    std::size_t operator()(const zantoro::PlaybackWindowTarget& target) const noexcept;
};
