#pragma once

// Rasterises the mirrored waveform outline of WaveformDisplayCache::makeFillPath column by column into
// an 8-bit coverage mask. QPainter's general path filler slows down badly on an outline of a thousand
// steep curves (about 25 ms for 1,600 × 220 pixels); the outline here is a function of x, mirrored about
// the centre, so each pixel column is one vertical span with soft ends: well under a millisecond.
// Four samples per pixel column smooth the steep flanks.
#include <QImage>
#include <QRectF>

#include <span>

namespace zantoro::views {

// Coverage of the outline of `values` in `rect` (points), as an Alpha8 image of
// (rect grown by `padding` on every side) × dpr device pixels; its device pixel ratio is dpr.
QImage waveformCoverageMask(std::span<const double> values, const QRectF& rect, double dpr, double padding);

// An ARGB32 premultiplied image of the mask's size: a vertical gradient from `top` at gradientTop to
// `bottom` at gradientBottom (logical coordinates of the mask, colours padded beyond) times the coverage.
QImage fillMaskedVertical(const QImage& mask, const QColor& top, const QColor& bottom, double gradientTop,
                          double gradientBottom);

// Blends the vertical gradient times the mask's coverage straight over `target` (ARGB32 premultiplied),
// the mask's top left at a device pixel position: fillMaskedVertical and blendOver in one pass.
void blendMaskedVertical(QImage& target, const QImage& mask, QPoint devicePosition, const QColor& top,
                         const QColor& bottom, double gradientTop, double gradientBottom);

// Paints `source` over `target` (both ARGB32 premultiplied) with its top left at a device pixel position,
// clipped to the target. A plain loop on purpose: QPainter hands big blends to a thread pool, and the
// hand-offs cost more than the blend on a busy machine.
void blendOver(QImage& target, const QImage& source, QPoint devicePosition);

}  // namespace zantoro::views
