#pragma once

// The waveform canvas's geometry and gestures as plain functions and a small state machine, so they are
// tested without a widget. Positions are points in the canvas's plot (x from its left edge), fractions
// are parts of the duration (0…1), times are seconds.
#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>

#include "preview/preview_loop_range.h"

namespace zantoro::views {

inline constexpr double kCanvasRulerWidth = 42;
inline constexpr double kCanvasRulerSpacing = 8;
inline constexpr double kCanvasLoopThreshold = 8;  // points of movement that turn a press into a loop drag
inline constexpr int kCanvasDisplayCount = 512;
inline constexpr double kCanvasMinimumLoop = 0.5;  // seconds
inline constexpr double kHoverLabelWidth = 92;
inline constexpr double kAmplitudeTicks[] = {1, 0.5, 0, -0.5, -1};

double clamp01(double v);  // not finite → 0

// Plot width P for a canvas width (at least 1), and the plot's left edge in the canvas.
double canvasPlotWidth(double canvasWidth);
inline constexpr double kCanvasPlotLeft = kCanvasRulerWidth + kCanvasRulerSpacing;

// Fraction of the plot at x (plots narrower than a point count as 1 wide).
double plotFraction(double x, double plotWidth);

// Vertical position of an amplitude level (1 top, −1 bottom), 8 points inside the edges.
double amplitudeY(double level, double height);
double amplitudeCentreY(double height);

// Left edge of the hover time label: centred on the line, kept 8 points inside both plot edges.
double hoverLabelX(double hoverX, double plotWidth);

// Rectangles of the canvas's layers in plot coordinates (plot height H).
QRectF loopOverlayRect(const PreviewLoopRange& range, double duration, double plotWidth, double height);
double playheadX(double progress, double plotWidth);            // left edge of the 2-point playhead
double unloadedBoundaryX(double available, double plotWidth);   // left edge of the 1.5-point boundary
double anchorMarkerX(double anchorProgress, double plotWidth);  // left edge of the 10-point marker
double hoverLineX(double hoverX, double plotWidth);             // left edge of the 1.5-point line
bool showsUnloadedShade(double availableProgress);

// The running drag of the canvas.
struct WaveformGestureMode {
    enum class Kind { pendingSeek, loop, seek };
    Kind kind = Kind::pendingSeek;
    double value = 0;  // pendingSeek: press fraction; loop: anchor time; seek: unused
    bool operator==(const WaveformGestureMode&) const = default;
};

struct WaveformCanvasCallbacks {
    std::function<void(double)> onSeek;
    std::function<void(std::optional<PreviewLoopRange>, bool enableLooping, bool isFinal)> onLoopRangeChange;
    std::function<void(std::optional<double>)> onHoverSeek;
};

// What a drag needs to know of the canvas at the moment of the event.
struct WaveformGestureContext {
    double duration = 0;
    double progress = 0;
    std::optional<double> returnAnchorProgress;
    double plotWidth = 1;
};

// Click seeks, press-then-8-points loops, Shift-drag loops from the return anchor. The first change of a
// drag is the press itself (Shift is read there); later changes are pointer moves.
class WaveformCanvasGesture {
public:
    void changed(QPointF start, QPointF current, bool shiftHeld, const WaveformGestureContext& context,
                 const WaveformCanvasCallbacks& callbacks);
    void ended(QPointF end, const WaveformGestureContext& context, const WaveformCanvasCallbacks& callbacks);
    const std::optional<WaveformGestureMode>& mode() const { return mode_; }
    void reset() { mode_.reset(); }

private:
    std::optional<WaveformGestureMode> mode_;
};

}  // namespace zantoro::views
