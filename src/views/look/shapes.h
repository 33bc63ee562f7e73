#pragma once

// Rounded rectangles with continuous (smoothed) corners, and soft shadows painted from a cache.
//
//   painter.fillPath(continuousRoundedRect(rect, 18), fill);
//   paintShadow(painter, rect, 18, ShadowSpec{colour, 20, {0, 18}});   // before the shape itself
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace zantoro::views {

// How far along each edge a continuous corner of radius 1 reaches (a circular corner reaches 1).
inline constexpr double kContinuousCornerReach = 1.52866483;

// A rounded rectangle whose corners blend into the edges without a kink. When the rectangle is too small
// for the smoothed corner (it reaches about 1.53 × radius along each edge) the corners become circular
// arcs of the radius, limited to half the shorter side, so a capsule stays a capsule.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);

// The filled part of a progress bar: `fraction` of the track (0...1; not a number shows empty), growing
// from the reading side's start: the left, or the right in a right-to-left language. Every progress bar of
// the studio (library rows, the deck, the export overlay) fills by this one rule.
QRectF progressFillRect(const QRectF& track, double fraction, Qt::LayoutDirection direction);

// A drop shadow in the platform's sense: colour (with its alpha), blur radius and offset.
struct ShadowSpec {
    QColor colour;
    double radius = 0;
    QPointF offset;
};

// Paints the shadow of a rounded rectangle (continuous corners) under where the shape will be painted.
// The blurred image is cached per size, corner radius, blur, colour and device pixel ratio, so steady
// repaints cost one image draw. Main thread only, like all painting of widgets.
void paintShadow(QPainter& painter, const QRectF& shapeRect, double cornerRadius, const ShadowSpec& shadow);

// The blurred shadow image for a shape of the given size, with a margin of `shadowMargin(radius)` on
// every side (device pixels at the ratio given). Exposed for tests.
QImage shadowImage(QSizeF shapeSize, double cornerRadius, double blurRadius, const QColor& colour,
                   double dpr);
// The same image blurred whole, however large: what shadowImage's stretched images are checked against.
QImage wholeShadowImage(QSizeF shapeSize, double cornerRadius, double blurRadius, const QColor& colour,
                        double dpr);
double shadowMargin(double blurRadius);

// The shadow of any filled path, as an image covering `area` grown by shadowMargin(radius) on every side
// (draw it at area.topLeft() − (margin, margin) plus the offset). Soft shadows are rendered at reduced
// resolution (they have no detail to lose) and carry a device pixel ratio that scales them back up.
QImage pathShadowImage(const QPainterPath& path, const QRectF& area, const QColor& colour, double blurRadius,
                       double dpr);

// The mask at half size (averaging 2 × 2 pixels), device pixel ratio halved.
QImage halveMask(const QImage& mask);

// Blurs an 8-bit coverage mask (Alpha8) into a shadow of the colour: premultiplied ARGB, same size and
// device pixel ratio. The blur radius is in points.
QImage blurredShadowFromMask(const QImage& mask, double blurRadius, const QColor& colour);

// Draws an image made by the functions above at its logical size (its pixels over its device pixel ratio,
// which may be below 1 for a reduced-resolution shadow).
void drawScaledImage(QPainter& painter, const QPointF& topLeft, const QImage& image);

// Entries currently held by the shadow cache (for tests); the cache keeps at most kShadowCacheCapacity.
inline constexpr int kShadowCacheCapacity = 96;
int shadowCacheSize();
void clearShadowCache();

}  // namespace zantoro::views
