/*
 * Maps between points, fractions and seconds for the canvas, and decides whether a press becomes a
 * seek or a loop. The geometry functions keep no state and limit their results so that narrow
 * plots still give usable positions. The gesture keeps one optional mode between calls: a first
 * change sets it, later changes may turn a waiting seek into a loop, and the end reports the
 * result and clears it.
 */
#include "views/waveform/waveform_canvas_logic.h"

#include <algorithm>
#include <cmath>

namespace zantoro::views {

// Infinity gives 0 as well, not 1, because the finite test comes before the clamp.
double clamp01(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

// A canvas 600 wide leaves 600 - 42 - 8 = 550; one 40 wide gives 1 instead of a negative width.
double canvasPlotWidth(double canvasWidth) {
    return std::max(1.0,
                    (std::isfinite(canvasWidth) ? canvasWidth : 0) - kCanvasRulerWidth - kCanvasRulerSpacing);
}

double plotFraction(double x, double plotWidth) {
    return clamp01(x / (plotWidth > 1 ? plotWidth : 1));
}

namespace {
// Shrinks to half the height in plots under 16 points, so the top inset never passes the middle.
double inset(double height) {
    return std::min(std::max(height / 2, 0.0), 8.0);
}
double positive(double v) {
    return std::isfinite(v) ? std::max(0.0, v) : 0.0;
}
}  // namespace

double amplitudeY(double level, double height) {
    const double i = inset(height);
    return i + (0.5 - level / 2) * std::max(1.0, height - 2 * i);
}

double amplitudeCentreY(double height) {
    const double i = inset(height);
    return i + std::max(1.0, height - 2 * i) * 0.5;
}

// In a plot 550 wide the left edge stays between 8 and 450. If the plot is too narrow for the
// label, the upper limit becomes 8 too and the left margin wins.
double hoverLabelX(double hoverX, double plotWidth) {
    return std::min(std::max(hoverX - kHoverLabelWidth / 2, 8.0),
                    std::max(plotWidth - kHoverLabelWidth - 8, 8.0));
}

QRectF loopOverlayRect(const PreviewLoopRange& range, double duration, double plotWidth, double height) {
    // Durations under a second count as one, which also avoids dividing by zero. A loop from 30 to
    // 60 of 120 seconds in a plot 600 wide gives x 150 and width 150; an empty one still shows 2
    // points.
    const double span = std::max(duration, 1.0);
    const double fs = clamp01(range.start / span);
    const double fe = clamp01(range.end / span);
    return QRectF(fs * plotWidth, 0, std::max(2.0, std::max(0.0, fe - fs) * plotWidth), height);
}

double playheadX(double progress, double plotWidth) {
    return std::max(0.0, std::min(clamp01(progress) * plotWidth, plotWidth - 2));
}

double unloadedBoundaryX(double available, double plotWidth) {
    return std::max(0.0, std::min(clamp01(available) * plotWidth, plotWidth - 1.5));
}

double anchorMarkerX(double anchorProgress, double plotWidth) {
    return std::max(0.0, std::min(clamp01(anchorProgress) * plotWidth - 5, plotWidth - 10));
}

double hoverLineX(double hoverX, double plotWidth) {
    const double hx = std::clamp(hoverX, 0.0, plotWidth);
    return std::max(0.0, std::min(hx, plotWidth - 1.5));
}

bool showsUnloadedShade(double availableProgress) {
    return clamp01(availableProgress) < 0.998;
}

void WaveformCanvasGesture::changed(QPointF start, QPointF current, bool shiftHeld,
                                    const WaveformGestureContext& context,
                                    const WaveformCanvasCallbacks& callbacks) {
    const double durationPlus = positive(context.duration);
    const double f = plotFraction(current.x(), context.plotWidth);
    // Progress reports carry both flags as false; only the end of the gesture enables looping and
    // marks the range final. The anchor may lie after the pointer when dragging left, so the pair
    // goes through normalizedLoopRange.
    auto report = [&](double anchor) {
        if (callbacks.onLoopRangeChange) {
            callbacks.onLoopRangeChange(normalizedLoopRange(PreviewLoopRange{anchor, durationPlus * f},
                                                            context.duration, kCanvasMinimumLoop),
                                        false, false);
        }
    };
    if (mode_ && mode_->kind == WaveformGestureMode::Kind::seek) {
        if (callbacks.onSeek) callbacks.onSeek(f);
        return;
    }
    if (!mode_) {
        if (shiftHeld) {
            const double from =
                context.returnAnchorProgress ? *context.returnAnchorProgress : context.progress;
            mode_ = WaveformGestureMode{WaveformGestureMode::Kind::loop, durationPlus * clamp01(from)};
            report(mode_->value);
            return;
        }
        mode_ = WaveformGestureMode{WaveformGestureMode::Kind::pendingSeek,
                                    plotFraction(start.x(), context.plotWidth)};
    }
    if (mode_->kind == WaveformGestureMode::Kind::pendingSeek) {
        // Either axis counts, so a vertical move starts a loop too. Pressing at a quarter of 120
        // seconds anchors it at 30; moving back within the threshold does not return to a seek.
        const bool moved = std::fabs(current.x() - start.x()) >= kCanvasLoopThreshold ||
                           std::fabs(current.y() - start.y()) >= kCanvasLoopThreshold;
        if (!moved) return;
        mode_ = WaveformGestureMode{WaveformGestureMode::Kind::loop, durationPlus * mode_->value};
    }
    report(mode_->value);
}

void WaveformCanvasGesture::ended(QPointF end, const WaveformGestureContext& context,
                                  const WaveformCanvasCallbacks& callbacks) {
    // Copied and cleared before the callbacks run, so they already find the gesture finished.
    const std::optional<WaveformGestureMode> mode = mode_;
    mode_.reset();
    if (!mode) return;
    if (mode->kind == WaveformGestureMode::Kind::pendingSeek) {
        // Seeks to the press position, not the release, so a slight slip of the pointer does not
        // shift the target.
        if (callbacks.onSeek) callbacks.onSeek(mode->value);
    } else if (mode->kind == WaveformGestureMode::Kind::loop) {
        const double t = positive(context.duration) * plotFraction(end.x(), context.plotWidth);
        if (callbacks.onLoopRangeChange) {
            callbacks.onLoopRangeChange(
                normalizedLoopRange(PreviewLoopRange{mode->value, t}, context.duration, kCanvasMinimumLoop),
                true, true);
        }
    }
}

}  // namespace zantoro::views
