#pragma once

// The loop lane's geometry and drag rules as plain functions: where the span and handles stand, which
// drag a press starts (create, move, resize either edge) and the range a pointer position gives.
#include <optional>

#include "preview/preview_loop_range.h"

namespace zantoro::views {

inline constexpr double kLoopLaneHeight = 28;
inline constexpr double kLoopLaneMinimumLoop = 0.5;  // seconds

struct LoopLaneLayout {
    double width = 1;            // lane width (at least 1)
    double handleWidth = 13;     // drawn handle width
    double handleHitWidth = 44;  // grab zone around a handle centre
    PreviewLoopRange range;
    double duration = 0;
};

struct LoopLaneGeometry {
    double usable = 1;       // U: the track the handle centres travel on
    double startCentre = 0;  // cs
    double endCentre = 0;    // ce
    double spanX = 0;
    double spanWidth = 2;
    double startHandleLeft = 0;
    double endHandleLeft = 0;
    bool operator==(const LoopLaneGeometry&) const = default;
};

LoopLaneGeometry loopLaneGeometry(const LoopLaneLayout& layout);

enum class LoopDragMode { create, move, resizeStart, resizeEnd };

struct LoopDragState {
    double originTime = 0;
    PreviewLoopRange initialRange;
    LoopDragMode mode = LoopDragMode::create;
    double edgePointerOffsetX = 0;
    bool operator==(const LoopDragState&) const = default;
};

// Time under the pointer at x, for an edge grabbed `offset` points off its centre.
double loopLanePointerTime(double x, double offset, const LoopLaneLayout& layout);

LoopDragState beginLoopDrag(double x0, const LoopLaneLayout& layout);
std::optional<PreviewLoopRange> updatedLoopRange(const LoopDragState& state, double x,
                                                 const LoopLaneLayout& layout);

}  // namespace zantoro::views
