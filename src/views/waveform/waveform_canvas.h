#pragma once

// The interactive waveform: amplitude ruler and grid, peak and RMS layers (the played part brighter),
// loop overlay, shade over audio not loaded yet, return-anchor marker, playhead, and the hover line with
// its time. A click seeks, a drag of 8 points (or a Shift-drag) draws a loop, hovering reports the
// position. It paints plain values and reports through callbacks; it never touches the player.
//
//   canvas->setWaveform(peakValues, rmsValues);     // whenever the overview changes
//   canvas->setState(state);                         // on every player tick (cheap: cached layers)
//   canvas->setCallbacks({onSeek, onLoopRangeChange, onHoverSeek});
//
// Always drawn left to right, also in right-to-left languages.
#include <QImage>
#include <QWidget>

#include <optional>
#include <vector>

#include "views/waveform/waveform_canvas_logic.h"
#include "views/waveform/waveform_display_cache.h"

namespace zantoro::views {

struct WaveformCanvasState {
    double progress = 0;           // playhead, fraction
    double availableProgress = 1;  // loaded part, fraction
    double duration = 0;           // seconds
    std::optional<PreviewLoopRange> loopRange;
    bool isLooping = false;
    std::optional<double> returnAnchorProgress;
    QColor activeTint;   // played part, marker, hover accents
    QColor subduedTint;  // the waveform under the played part
    bool operator==(const WaveformCanvasState&) const = default;
};

class WaveformCanvas : public QWidget {
    Q_OBJECT
public:
    explicit WaveformCanvas(QWidget* parent = nullptr);

    void setWaveform(const std::vector<double>& values, const std::vector<double>& rmsValues);
    void setState(const WaveformCanvasState& state);
    const WaveformCanvasState& state() const { return state_; }
    void setCallbacks(WaveformCanvasCallbacks callbacks) { callbacks_ = std::move(callbacks); }
    // Corner radius the canvas clips its drawing to (the deck uses 24); 0 for none.
    void setClipRadius(double radius);
    // Opacity of the whole drawing (the deck dims a busy track's canvas to 0.18).
    void setContentOpacity(double opacity);

    // View-owned presentation state, exposed for tests.
    const std::optional<QPointF>& hoverLocation() const { return hoverLocation_; }
    const std::optional<WaveformGestureMode>& gestureMode() const { return gesture_.mode(); }
    QRectF plotRect() const;

    // Paints the canvas at its current size (the paint event and the benchmark use it).
    void paintCanvas(QPainter& painter);
    // Forgets the cached layer images (the benchmark's cold frames).
    void dropLayerCache();

    QSize sizeHint() const override { return QSize(600, 210); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    WaveformGestureContext gestureContext() const;
    void updateHover(std::optional<QPointF> canvasPoint);
    void paintRulerAndGrid(QImage& image) const;
    void paintWaveformLayer(QImage& image, bool played, const QImage& peakMask, const QImage& rmsMask,
                            double maskPadding) const;
    void paintOverlays(QPainter& painter, const QRectF& plot) const;

    std::vector<double> values_;
    std::vector<double> rmsValues_;
    WaveformDisplaySamples peak_;
    WaveformDisplaySamples rms_;
    WaveformCanvasState state_;
    WaveformCanvasCallbacks callbacks_;
    WaveformCanvasGesture gesture_;
    std::optional<QPointF> pressPoint_;  // plot coordinates
    std::optional<QPointF> hoverLocation_;
    // The part of the canvas a playhead moving from `from` to `to` (fractions) changes.
    QRect playheadSweep(double from, double to) const;

    double clipRadius_ = 0;
    double contentOpacity_ = 1;

    struct LayerCache {
        QImage base;    // ruler, grid, peak and RMS in the subdued tint
        QImage played;  // the same with the peak and RMS in the active tint over it
        QString key;
    };
    LayerCache layers_;
};

}  // namespace zantoro::views
