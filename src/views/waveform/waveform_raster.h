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

}  // namespace zantoro::views
