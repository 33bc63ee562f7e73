/*
 * Converts between lane positions and loop times, and turns a drag into a loop range.
 * beginLoopDrag() freezes the press time, the range and the grabbed part; updatedLoopRange() then
 * works from that frozen state and the current pointer only, so errors do not build up from move
 * to move. Nothing is stored here: the caller keeps the drag state between calls.
 */
#include "views/waveform/loop_lane_logic.h"

#include <algorithm>
#include <cmath>

#include "views/waveform/waveform_canvas_logic.h"

namespace zantoro::views {

namespace {
// A width that is not finite counts as 1, which keeps the divisions below defined.
double laneWidth(const LoopLaneLayout& l) {
    return std::isfinite(l.width) ? std::max(1.0, l.width) : 1.0;
}
// Handle centres stop half a handle from each end: a lane of 413 with handles of 13 leaves 400 to
// travel.
double usableWidth(const LoopLaneLayout& l) {
    return std::max(1.0, laneWidth(l) - l.handleWidth);
}
double positive(double v) {
    return std::isfinite(v) ? std::max(0.0, v) : 0.0;
}
}  // namespace

LoopLaneGeometry loopLaneGeometry(const LoopLaneLayout& l) {
    LoopLaneGeometry g;
    const double w = laneWidth(l);
    const double half = l.handleWidth / 2;
    g.usable = usableWidth(l);
    // A duration under one second counts as one here, so zero cannot divide.
    const double span = std::max(l.duration, 1.0);
    const double fs = clamp01(l.range.start / span);
    const double fe = clamp01(l.range.end / span);
    // With 400 usable, a handle of 13 and a duration of 200, the range 50 to 100 gives centres at
    // 106.5 and 206.5.
    g.startCentre = fs * g.usable + half;
    g.endCentre = fe * g.usable + half;
    g.spanX = g.startCentre;
    // An empty range still shows as a sliver 2 points wide.
    g.spanWidth = std::max(2.0, g.endCentre - g.startCentre);
    const double maxLeft = std::max(0.0, w - l.handleWidth);
    g.startHandleLeft = std::min(maxLeft, std::max(0.0, g.startCentre - half));
    g.endHandleLeft = std::min(maxLeft, std::max(0.0, g.endCentre - half));
    return g;
}

double loopLanePointerTime(double x, double offset, const LoopLaneLayout& l) {
    // The inverse of the centre formula: x = 106.5 in that lane gives 100 / 400 * 200 = 50.
    return positive(l.duration) * clamp01((x - offset - l.handleWidth / 2) / usableWidth(l));
}

LoopDragState beginLoopDrag(double x0, const LoopLaneLayout& l) {
    const LoopLaneGeometry g = loopLaneGeometry(l);
    const double half = l.handleWidth / 2;
    const double t0 = loopLanePointerTime(x0, 0, l);
    const double ds = std::fabs(x0 - (g.startHandleLeft + half));
    const double de = std::fabs(x0 - (g.endHandleLeft + half));
    const double s = l.range.start, e = l.range.end;
    const double length = e - s;
    // A third of the loop, within 0.12 to 0.35 seconds: a loop of 0.6 gives 0.2, one of 3 gives
    // 0.35.
    const double zone = length < 0 ? 0.12 : std::clamp(length / 3, 0.12, 0.35);
    LoopDragState state{t0, l.range, LoopDragMode::move, 0};
    // Handles are tested first, so with their centres 44 points or less apart a press between them
    // resizes and never moves. A tie goes to the start.
    if (std::min(ds, de) <= l.handleHitWidth / 2) {
        const bool start = ds <= de;
        state.mode = start ? LoopDragMode::resizeStart : LoopDragMode::resizeEnd;
        // Remembers how far off centre the press was, so the edge does not jump to the pointer.
        state.edgePointerOffsetX = x0 - (start ? g.startCentre : g.endCentre);
    } else if (t0 < s || t0 > e) {
        state.mode = LoopDragMode::create;
    } else if (t0 - s <= zone) {
        state.mode = LoopDragMode::resizeStart;
        state.edgePointerOffsetX = x0 - g.startCentre;
    } else if (e - t0 <= zone) {
        state.mode = LoopDragMode::resizeEnd;
        state.edgePointerOffsetX = x0 - g.endCentre;
    }
    return state;
}

std::optional<PreviewLoopRange> updatedLoopRange(const LoopDragState& state, double x,
                                                 const LoopLaneLayout& l) {
    const double d = l.duration;
    switch (state.mode) {
        case LoopDragMode::create:
            return normalizedLoopRange(PreviewLoopRange{state.originTime, loopLanePointerTime(x, 0, l)}, d,
                                       kLoopLaneMinimumLoop);
        case LoopDragMode::move: {
            const auto n = normalizedLoopRange(state.initialRange, d, kLoopLaneMinimumLoop);
            if (!n) return std::nullopt;
            const double len = n->end - n->start;
            // Shifts the start by the time dragged and keeps the length. With a duration of 200,
            // dragging 50 to 100 from 70 to 190 asks for 170 and is held at 150, giving 150 to
            // 200.
            const double start =
                std::min(std::max(0.0, d - len),
                         std::max(0.0, loopLanePointerTime(x, 0, l) - state.originTime + n->start));
            return PreviewLoopRange{start, start + len};
        }
        case LoopDragMode::resizeStart: {
            const auto n = normalizedLoopRange(state.initialRange, d, kLoopLaneMinimumLoop);
            if (!n) return std::nullopt;
            return normalizedLoopRange(
                PreviewLoopRange{loopLanePointerTime(x, state.edgePointerOffsetX, l), n->end}, d,
                kLoopLaneMinimumLoop);
        }
        case LoopDragMode::resizeEnd: {
            const auto n = normalizedLoopRange(state.initialRange, d, kLoopLaneMinimumLoop);
            if (!n) return std::nullopt;
            return normalizedLoopRange(
                PreviewLoopRange{n->start, loopLanePointerTime(x, state.edgePointerOffsetX, l)}, d,
                kLoopLaneMinimumLoop);
        }
    }
    return std::nullopt;
}

}  // namespace zantoro::views
