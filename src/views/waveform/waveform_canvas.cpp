/*
 * Paints the waveform in two stages and turns pointer events into gesture calls. The costly parts
 * (ruler, grid and outlines) go into two cached images, rebuilt when a key made of size, pixel
 * ratio, samples, tints, appearance and font no longer matches. Each paint then joins the two
 * images at the playhead and draws the overlays on top. The setters compare first, store, and ask
 * for a repaint. Pointer positions are moved into plot coordinates before they reach the gesture,
 * which calls the callbacks itself; hover is tracked separately, also during a drag.
 */
#include "views/waveform/waveform_canvas.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "model/display_formatting.h"
#include "views/look/shapes.h"
#include "views/look/studio_palette.h"
#include "views/look/typography.h"
#include "views/waveform/waveform_raster.h"

namespace zantoro::views {

namespace {

// Scales the alpha the colour already has instead of replacing it, so a half-transparent colour at
// opacity 0.4 ends up at 0.2.
QColor withAlpha(QColor c, double opacity) {
    c.setAlphaF(std::clamp(c.alphaF() * opacity, 0.0, 1.0));
    return c;
}

QColor white(double a) {
    return QColor::fromRgbF(1, 1, 1, a);
}
QColor black(double a) {
    return QColor::fromRgbF(0, 0, 0, a);
}

// The radius is half the shorter side, so the same helper rounds the ends of a thin upright line
// (2 wide gives radius 1) and of the wide hover label.
QPainterPath capsule(const QRectF& r) {
    QPainterPath p;
    const double radius = std::min(r.width(), r.height()) / 2;
    p.addRoundedRect(r, radius, radius);
    return p;
}

QFont captionTwoSemibold() {
    return studioFont(TextStyle::caption2, QFont::DemiBold);
}

}  // namespace

// Without mouse tracking, move events would arrive only while a button is held, and the hover line
// would not follow a free pointer. The fixed vertical policy keeps the height at the size hint,
// while the width stretches.
WaveformCanvas::WaveformCanvas(QWidget* parent) : QWidget(parent) {
    setLayoutDirection(Qt::LeftToRight);  // a timeline reads left to right in every language
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The cached images need no explicit reset here: the fingerprints of both sample sets are part of
// the cache key, so the next paint notices new data. Empty input leaves empty samples, for which
// paintWaveformLayer skips the outline.
void WaveformCanvas::setWaveform(const std::vector<double>& values, const std::vector<double>& rmsValues) {
    if (values == values_ && rmsValues == rmsValues_) return;
    values_ = values;
    rmsValues_ = rmsValues;
    peak_ = values_.empty() ? WaveformDisplaySamples{}
                            : WaveformDisplayCache::displaySamples(values_, kCanvasDisplayCount);
    rms_ = rmsValues_.empty() ? WaveformDisplaySamples{}
                              : WaveformDisplayCache::displaySamples(rmsValues_, kCanvasDisplayCount);
    update();
}

void WaveformCanvas::setState(const WaveformCanvasState& state) {
    if (state == state_) return;
    // The old state with only the new progress put in: if that equals the new state, nothing but
    // the playhead has moved and the small repaint is enough. A field added to the state joins
    // this test through the defaulted comparison.
    WaveformCanvasState movedOnly = state_;
    movedOnly.progress = state.progress;
    const double before = state_.progress;
    state_ = state;
    if (movedOnly == state) {
        // Playing moves only the playhead: repaint the strip it crossed (where the played layer now
        // shows) and its glow at both ends, not the whole canvas and the deck behind it, 20 times a second.
        update(playheadSweep(before, state.progress));
        return;
    }
    update();
}

// Both ends go through playheadX, as in paintOverlays, so the strip covers the places where the
// playhead is really drawn. Taking the smaller and larger end makes it work for a jump backwards
// too. It spans the full height because the two cached images swap along the whole column.
QRect WaveformCanvas::playheadSweep(double from, double to) const {
    const QRectF plot = plotRect();
    const double a = plot.left() + playheadX(from, plot.width());
    const double b = plot.left() + playheadX(to, plot.width());
    // The 2-point capsule and its 6-point glow, with a point of rounding on each side.
    const double reach = 2 + shadowMargin(6) + 1;
    return QRectF(QPointF(std::min(a, b) - reach, 0), QPointF(std::max(a, b) + reach, height()))
        .toAlignedRect()
        .intersected(rect());
}

void WaveformCanvas::setClipRadius(double radius) {
    if (radius == clipRadius_) return;
    clipRadius_ = radius;
    update();
}

void WaveformCanvas::setContentOpacity(double opacity) {
    // Clamped before the comparison, so repeated values beyond the range, such as 1.5 after 1,
    // cause no repaint. The opacity is applied when the images are composed, so changing it does
    // not rebuild them.
    const double clamped = std::clamp(opacity, 0.0, 1.0);
    if (clamped == contentOpacity_) return;
    contentOpacity_ = clamped;
    update();
}

// For a canvas 600 wide this is x 50 and width 550. The plot has the widget's full height and
// starts at 0, so only x differs between widget and plot coordinates.
QRectF WaveformCanvas::plotRect() const {
    return QRectF(kCanvasPlotLeft, 0, canvasPlotWidth(width()), height());
}

// Clears the key along with the images; a key built by paintCanvas is never empty, so the next
// paint has to rebuild.
void WaveformCanvas::dropLayerCache() {
    layers_ = {};
}

// Built afresh for each event, so a drag follows a duration, playhead or width that changes while
// it runs.
WaveformGestureContext WaveformCanvas::gestureContext() const {
    return {state_.duration, state_.progress, state_.returnAnchorProgress, canvasPlotWidth(width())};
}

// Draws in points, which relies on the image already carrying its device pixel ratio. Labels and
// grid lines both take their height from amplitudeY, and this keeps them aligned: in a plot 210
// high the levels 1, 0 and -1 lie at 8, 105 and 202.
void WaveformCanvas::paintRulerAndGrid(QImage& image) const {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF plot = plotRect();
    const double h = plot.height();
    const Appearance look = appearanceOf(this);
    // Ruler: linear amplitude labels right-aligned in 30 points, then a tick mark.
    const QColor primary = SystemColor::primaryLabel.resolve(look);
    p.setFont(captionTwoSemibold());
    for (double tick : kAmplitudeTicks) {
        const bool zero = tick == 0;
        const double y = amplitudeY(tick, h);
        const QString label = zero ? QStringLiteral("0.0") : QString::number(tick, 'f', 1);
        p.setPen(withAlpha(primary, zero ? 0.86 : 0.74));
        p.drawText(QRectF(0, y - 7, 30, 14), Qt::AlignRight | Qt::AlignVCenter, label);
        const double tickWidth = zero ? 8 : 5;
        p.fillRect(QRectF(35, y - 0.5, tickWidth, 1), withAlpha(primary, zero ? 0.34 : 0.24));
    }
    // Grid: dashed lines at every tick, a solid centre line.
    QPen dashed(white(0.08), 1);
    dashed.setDashPattern({2, 5});
    p.setPen(dashed);
    for (double tick : kAmplitudeTicks) {
        const double y = plot.top() + amplitudeY(tick, h);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    // Drawn after the dashed lines, so the solid line covers the dashed one that the zero tick has
    // put at the same height.
    p.setPen(QPen(white(0.16), 1));
    const double cy = plot.top() + amplitudeCentreY(h);
    p.drawLine(QPointF(plot.left(), cy), QPointF(plot.right(), cy));
}

// Blends back to front: glow, peak, then RMS. The caller passes masks made with the same padding
// and pixel ratio as used here; otherwise the outlines would be shifted against the grid.
void WaveformCanvas::paintWaveformLayer(QImage& image, bool played, const QImage& peakMask,
                                        const QImage& rmsMask, double maskPadding) const {
    // The peak and RMS outlines are rasterised once per size and shared by both layers; the glow and the
    // fills are blended in directly (see blendOver).
    const double dpr = image.devicePixelRatio();
    const QRectF plot = plotRect();
    const QColor tint = played ? state_.activeTint : state_.subduedTint;
    // The masks are larger than the plot by the padding on each side, so they start above and left
    // of it. The offset is converted to whole device pixels, since the blending works on pixels
    // and not on points.
    const QPointF maskOrigin = plot.topLeft() - QPointF(maskPadding, maskPadding);
    const QPoint at((maskOrigin * dpr).toPoint());
    // Measured from the top of the mask, padding included, so the colours run from the plot's top
    // edge to its bottom edge and not over the glow margin.
    const double gradientTop = maskPadding, gradientBottom = maskPadding + plot.height();
    if (!peak_.values.empty()) {
        const double glowRadius = played ? 10 : 7;
        blendOver(image, blurredShadowFromMask(peakMask, glowRadius, withAlpha(tint, played ? 0.24 : 0.16)),
                  at);
        blendMaskedVertical(image, peakMask, at, withAlpha(tint, played ? 0.98 : 0.92),
                            withAlpha(tint, played ? 0.62 : 0.48), gradientTop, gradientBottom);
    }
    if (!rms_.values.empty()) {
        blendMaskedVertical(image, rmsMask, at, white(played ? 0.34 : 0.18),
                            withAlpha(tint, played ? 0.44 : 0.3), gradientTop, gradientBottom);
    }
}

// Draws what may change without a rebuild of the cached images, from back to front: loop, unloaded
// shade, return marker, playhead, hover line. Several shapes reach a few points above and below
// the plot; the clip set in paintCanvas cuts them there, so their lines run from edge to edge
// without visible round ends.
void WaveformCanvas::paintOverlays(QPainter& p, const QRectF& plot) const {
    const double pw = plot.width();
    const double h = plot.height();
    const Appearance look = appearanceOf(this);
    const QColor cyan = SystemColor::cyan.resolve(look);
    const QColor mint = SystemColor::mint.resolve(look);
    p.save();
    p.translate(plot.topLeft());

    if (state_.loopRange) {
        const QRectF r = loopOverlayRect(*state_.loopRange, state_.duration, pw, h);
        // The half-point inset keeps the 1-point outline, which is centred on its path, inside the
        // loop rectangle.
        const QPainterPath shape = continuousRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7);
        QLinearGradient fill(r.topLeft(), r.bottomLeft());
        fill.setColorAt(0, withAlpha(cyan, state_.isLooping ? 0.22 : 0.1));
        fill.setColorAt(1, withAlpha(mint, state_.isLooping ? 0.12 : 0.05));
        p.fillPath(shape, fill);
        p.setPen(QPen(withAlpha(cyan, state_.isLooping ? 0.62 : 0.28), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }

    const double available = clamp01(state_.availableProgress);
    if (showsUnloadedShade(available)) {
        const double ax = available * pw;
        const QRectF shade(ax, 0, std::max(0.0, pw - ax), h);
        QLinearGradient fill(shade.topLeft(), shade.topRight());
        fill.setColorAt(0, black(0.44));
        fill.setColorAt(1, black(0.3));
        p.fillRect(shade, fill);
        p.fillPath(capsule(QRectF(unloadedBoundaryX(available, pw), -1, 1.5, h + 2)), white(0.32));
    }

    if (state_.returnAnchorProgress) {
        const double mx = anchorMarkerX(*state_.returnAnchorProgress, pw);
        const double markerHeight = h + 4;
        const double top = -2;
        QPen stem(white(0.58), 1.2, Qt::CustomDashLine, Qt::RoundCap);
        stem.setDashPattern({3 / 1.2, 4 / 1.2});  // Qt dash lengths are in pen widths
        p.setPen(stem);
        // Five points in is the middle of the 10-point marker, and the head's tip lies there too
        // (0.5 plus half of 9), so the stem continues the triangle.
        p.drawLine(QPointF(mx + 5, top + 7), QPointF(mx + 5, top + markerHeight));
        const QRectF head(mx + 0.5, top, 9, 7);
        paintShadow(p, head, 2, ShadowSpec{withAlpha(state_.activeTint, 0.4), 3, QPointF()});
        QPainterPath triangle;
        triangle.moveTo(head.topLeft());
        triangle.lineTo(head.topRight());
        triangle.lineTo(head.center().x(), head.bottom());
        triangle.closeSubpath();
        p.fillPath(triangle, white(0.88));
        p.setPen(QPen(withAlpha(state_.activeTint, 0.85), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(triangle);
    }

    const QRectF playhead(playheadX(state_.progress, pw), -3, 2, h + 6);
    paintShadow(p, playhead, 1, ShadowSpec{white(0.4), 6, QPointF()});
    p.fillPath(capsule(playhead), white(0.92));

    if (hoverLocation_ && state_.duration > 0) {
        // Clamped again because the widget may have become narrower since the last pointer event
        // stored this position.
        const double hx = std::clamp(hoverLocation_->x(), 0.0, pw);
        const QRectF line(hoverLineX(hx, pw), -2, 1.5, h + 4);
        paintShadow(p, line, 0.75, ShadowSpec{withAlpha(state_.activeTint, 0.45), 5, QPointF()});
        p.fillPath(capsule(line), white(0.7));

        // Uses the pointer position and not the line's left edge, which hoverLineX holds back near
        // the end. In a plot 550 wide the line stops at 548.5, yet the label can still show the
        // full duration.
        const double time = state_.duration * plotFraction(hx, pw);
        const QString label = QString::fromStdString(formatTimestamp(time));
        const QFont font = captionTwoSemibold();
        const double labelHeight = QFontMetricsF(font).height() + 10;
        const QRectF box(hoverLabelX(hx, pw), h / 2 + 10 - labelHeight / 2, kHoverLabelWidth, labelHeight);
        paintShadow(p, box, labelHeight / 2, ShadowSpec{black(0.24), 8, QPointF(0, 4)});
        const QPainterPath pill = capsule(box.adjusted(0.5, 0.5, -0.5, -0.5));
        p.fillPath(pill, black(0.46));
        p.setPen(QPen(withAlpha(state_.activeTint, 0.42), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(pill);
        p.setFont(font);
        p.setPen(white(0.96));
        p.drawText(box.adjusted(8, 0, -8, 0), Qt::AlignCenter, label);
    }
    p.restore();
}

// Takes the pixel ratio from the painter's device, so drawing into something other than the widget
// gets images of matching sharpness. Progress, loop, hover, clip and opacity stay out of the key
// because they are applied on each paint; anything new that is drawn into the cached images must
// be added to it.
void WaveformCanvas::paintCanvas(QPainter& p) {
    const double dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : devicePixelRatioF();
    const Appearance look = appearanceOf(this);
    const QString key = QStringLiteral("%1x%2@%3:%4:%5:%6:%7:%8:%9")
                            .arg(width())
                            .arg(height())
                            .arg(dpr)
                            .arg(peak_.fingerprint)
                            .arg(rms_.fingerprint)
                            .arg(state_.activeTint.rgba())
                            .arg(state_.subduedTint.rgba())
                            .arg(look == Appearance::dark ? 1 : 0)
                            .arg(font().key());
    if (layers_.key != key) {
        // Room around the plot for the glows (the widest is 10 points).
        const double padding = shadowMargin(10);
        const QRectF plot = plotRect();
        const QImage peakMask = waveformCoverageMask(peak_.values, plot, dpr, padding);
        const QImage rmsMask = waveformCoverageMask(rms_.values, plot, dpr, padding);
        // The size is in device pixels, 1200 by 420 for a 600 by 210 canvas at ratio 2. The ratio
        // must be set before the helpers run, as they draw in points and read it to place the
        // masks. The fill is needed because a new QImage starts with undefined pixels.
        layers_.base = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        layers_.base.setDevicePixelRatio(dpr);
        layers_.base.fill(Qt::transparent);
        paintRulerAndGrid(layers_.base);
        paintWaveformLayer(layers_.base, false, peakMask, rmsMask, padding);
        // The subdued image must be finished before this copy, since the played image is that
        // picture with the brighter layer added.
        layers_.played = layers_.base.copy();
        paintWaveformLayer(layers_.played, true, peakMask, rmsMask, padding);
        layers_.key = key;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(contentOpacity_);
    const QRectF bounds = QRectF(rect());
    if (clipRadius_ > 0)
        p.setClipPath(continuousRoundedRect(bounds, clipRadius_));
    else
        p.setClipRect(bounds);
    // Left of the playhead the played composite, right of it the plain layer: one image's worth of
    // pixels per frame, whatever the position.
    const QRectF plot = plotRect();
    // Half way through a plot 550 wide the split is 50 + 275 = 325. The ruler lies left of the
    // plot, so it comes from the played image even at progress 0.
    const double split = plot.left() + clamp01(state_.progress) * plot.width();
    const double ratio = layers_.base.devicePixelRatio();
    const QRectF left(0, 0, split, height());
    const QRectF right(split, 0, width() - split, height());
    if (left.width() > 0) {
        // Target rectangles are in points but source rectangles are in image pixels, so the source
        // is multiplied by the ratio; at 2, a split at 325 reads up to pixel 650.
        p.drawImage(left, layers_.played, QRectF(left.topLeft() * ratio, left.size() * ratio));
    }
    if (right.width() > 0) {
        p.drawImage(right, layers_.base, QRectF(right.topLeft() * ratio, right.size() * ratio));
    }
    paintOverlays(p, plot);
    p.restore();
}

void WaveformCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCanvas(painter);
}

void WaveformCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Ignoring a press over the ruler lets Qt offer it to the parent widget. An accepted press is
    // passed on as a change with equal start and end: with Shift it begins a loop at once,
    // otherwise the gesture waits to see whether the pointer moves.
    const QPointF point = event->position() - plotRect().topLeft();
    if (point.x() < 0) {  // the ruler takes no pointer input
        event->ignore();
        return;
    }
    pressPoint_ = point;
    gesture_.reset();
    gesture_.changed(point, point, event->modifiers().testFlag(Qt::ShiftModifier), gestureContext(),
                     callbacks_);
    update();
}

void WaveformCanvas::mouseMoveEvent(QMouseEvent* event) {
    // During a drag the point may lie outside the plot, as Qt keeps sending moves to the pressed
    // widget; plotFraction limits it to the plot's ends.
    const QPointF point = event->position() - plotRect().topLeft();
    if (pressPoint_ && event->buttons().testFlag(Qt::LeftButton)) {
        gesture_.changed(*pressPoint_, point, event->modifiers().testFlag(Qt::ShiftModifier),
                         gestureContext(), callbacks_);
    }
    updateHover(event->position());
}

void WaveformCanvas::mouseReleaseEvent(QMouseEvent* event) {
    // A release without an accepted press, for example one that began on the ruler, is dropped
    // here.
    if (event->button() != Qt::LeftButton || !pressPoint_) return;
    pressPoint_.reset();
    gesture_.ended(event->position() - plotRect().topLeft(), gestureContext(), callbacks_);
    update();
}

void WaveformCanvas::leaveEvent(QEvent* event) {
    updateHover(std::nullopt);
    QWidget::leaveEvent(event);
}

void WaveformCanvas::changeEvent(QEvent* event) {
    // A repaint is enough, since the appearance and the font are in the cache key and a real
    // change there rebuilds the images.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) update();
    QWidget::changeEvent(event);
}

// Takes widget coordinates and stores plot coordinates. Leaving the plot is reported once, as an
// empty value, and further positions outside stay silent; positions inside are reported on every
// call. The stored location is updated before the callback, so a listener that reads it sees the
// new one.
void WaveformCanvas::updateHover(std::optional<QPointF> canvasPoint) {
    const QRectF plot = plotRect();
    std::optional<QPointF> inside;
    if (canvasPoint && canvasPoint->x() >= plot.left() && canvasPoint->x() <= plot.right() &&
        canvasPoint->y() >= 0 && canvasPoint->y() <= height()) {
        const QPointF local = *canvasPoint - plot.topLeft();
        inside = QPointF(std::clamp(local.x(), 0.0, plot.width()), std::clamp(local.y(), 0.0, plot.height()));
    }
    if (!inside) {
        if (!hoverLocation_) return;
        hoverLocation_.reset();
        update();
        if (callbacks_.onHoverSeek) callbacks_.onHoverSeek(std::nullopt);
        return;
    }
    hoverLocation_ = inside;
    update();
    if (callbacks_.onHoverSeek) callbacks_.onHoverSeek(plotFraction(inside->x(), plot.width()));
}

}  // namespace zantoro::views
