/*
 * Draws the mirrored waveform without a path filler: waveformCoverageMask turns values into
 * per-pixel coverage, and the other functions colour and composite it. The mask is built by
 * sampling the upper edge of the curve, mirroring it about the centre line and measuring how much
 * of a pixel lies between the two. The result can become an image through fillMaskedVertical, to
 * be placed by blendOver, or go straight onto a target through blendMaskedVertical. Colour
 * arithmetic is in premultiplied 8-bit channels, so targets and sources must use that format.
 */
#include "views/waveform/waveform_raster.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zantoro::views {

namespace {
constexpr int kSubsamples = 4;

double limited(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}
}  // namespace

// Works in device pixels with the origin at the mask's corner: rect's own x and y play no part,
// and the caller places the result. Padding that is negative or not finite counts as 0, and an
// unusable dpr as 1.
QImage waveformCoverageMask(std::span<const double> values, const QRectF& rect, double dpr, double padding) {
    dpr = std::isfinite(dpr) && dpr > 0 ? dpr : 1;
    padding = std::isfinite(padding) ? std::max(0.0, padding) : 0;
    // At least one pixel each way, so even an empty rectangle yields a valid image, which the
    // check below returns blank.
    const int w = std::max(1, static_cast<int>(std::ceil((rect.width() + 2 * padding) * dpr)));
    const int h = std::max(1, static_cast<int>(std::ceil((rect.height() + 2 * padding) * dpr)));
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    mask.setDevicePixelRatio(dpr);
    const size_t n = values.size();
    if (n == 0 || !(rect.width() > 0) || !(rect.height() > 0)) return mask;

    // The same points and Catmull-Rom controls as the outline path, in device pixels of the mask.
    const double m = std::min(std::max(rect.height() / 2, 0.0), 8.0);
    const double innerHeight = rect.height() - 2 * m;
    const double mid = (padding + rect.height() / 2) * dpr;
    const double left = padding * dpr;
    const double right = (padding + rect.width()) * dpr;
    const double top = padding * dpr;
    const double bottom = (padding + rect.height()) * dpr;
    const double step = n >= 2 ? rect.width() * dpr / static_cast<double>(n - 1) : 0;
    std::vector<QPointF> p(n);
    for (size_t i = 0; i < n; ++i) {
        const double a = std::isfinite(values[i]) ? limited(values[i], 0, 1) : 0;
        p[i] = QPointF(left + static_cast<double>(i) * step, mid - a * innerHeight * dpr / 2);
    }

    // Top edge sampled at kSubsamples positions per pixel column.
    const int samples = w * kSubsamples;
    // Starting at the centre line means zero height, so samples in the padding, which no segment
    // reaches, stay uncovered.
    std::vector<float> topAt(static_cast<size_t>(samples), static_cast<float>(mid));
    // Samples sit at the middle of their quarter: 0.125, 0.375, 0.625 and 0.875 within a column.
    auto sampleX = [&](int j) { return (j + 0.5) / kSubsamples; };
    if (n == 1) {
        for (int j = 0; j < samples; ++j) {
            const double x = sampleX(j);
            if (x >= left && x <= right) topAt[static_cast<size_t>(j)] = static_cast<float>(p[0].y());
        }
    } else {
        auto inside = [&](QPointF c) {
            return QPointF(limited(c.x(), left, right), limited(c.y(), top, bottom));
        };
        // The first sample at or right of the left edge. With padding 2 and dpr 2, left is 4, j
        // starts at 16 and its x is 4.125.
        int j = std::max(0, static_cast<int>(std::ceil(left * kSubsamples - 0.5)));
        for (size_t i = 0; i + 1 < n && j < samples; ++i) {
            const QPointF p0 = p[i == 0 ? 0 : i - 1], p1 = p[i], p2 = p[i + 1],
                          p3 = p[std::min(i + 2, n - 1)];
            const QPointF c1 = inside(p1 + (p2 - p0) / 6), c2 = inside(p2 - (p3 - p1) / 6);
            // The segment's x grows monotonically with t; flatten finely and interpolate.
            const int pieces = std::max(2, static_cast<int>(std::ceil((p2.x() - p1.x()) * kSubsamples)) + 1);
            QPointF prev = p1;
            for (int k = 1; k <= pieces; ++k) {
                const double t = static_cast<double>(k) / pieces, u = 1 - t;
                const QPointF cur =
                    p1 * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + p2 * (t * t * t);
                // j is carried across pieces and segments and never steps back, so a sample is
                // filled once, by the first piece that reaches it. That relies on the points
                // running left to right.
                while (j < samples && sampleX(j) <= cur.x()) {
                    const double x = sampleX(j);
                    const double span = cur.x() - prev.x();
                    // A piece with almost no width would divide by nearly zero, so its end height
                    // is taken instead.
                    const double f = span > 1e-12 ? (x - prev.x()) / span : 1.0;
                    topAt[static_cast<size_t>(j)] = static_cast<float>(prev.y() + (cur.y() - prev.y()) * f);
                    ++j;
                }
                prev = cur;
            }
        }
    }

    // Each column: rows fully inside all subsample spans are solid; the soft ends get their overlap.
    const qsizetype stride = mask.bytesPerLine();
    uchar* bits = mask.bits();
    for (int col = 0; col < w; ++col) {
        float tops[kSubsamples], bottoms[kSubsamples];
        float minTop = 1e30f, maxTop = -1e30f;
        for (int s = 0; s < kSubsamples; ++s) {
            tops[s] = topAt[static_cast<size_t>(col * kSubsamples + s)];
            // Mirrors the top about the centre line: with mid at 110, a top of 59 gives a bottom
            // of 161.
            bottoms[s] = static_cast<float>(2 * mid) - tops[s];
            minTop = std::min(minTop, tops[s]);
            maxTop = std::max(maxTop, tops[s]);
        }
        const float maxBottom = static_cast<float>(2 * mid) - minTop;
        const float minBottom = static_cast<float>(2 * mid) - maxTop;
        // No sample rises above the centre line, so the column keeps the zeros from fill.
        if (maxBottom - minTop <= 0) continue;
        // Takes in partly covered rows at both ends: a span from 10.3 to 29.7 touches rows 10 to
        // 29.
        const int firstRow = std::max(0, static_cast<int>(std::floor(minTop)));
        const int lastRow = std::min(h - 1, static_cast<int>(std::ceil(maxBottom)) - 1);
        for (int row = firstRow; row <= lastRow; ++row) {
            uchar value;
            if (row >= maxTop && row + 1 <= minBottom) {
                value = 255;
            } else {
                float covered = 0;
                // Averages the overlap of the row with the four spans; the maximum with 0 keeps a
                // span that misses the row from subtracting. In row 10, two tops at 10.25 and two
                // at 10.75 cover 0.75 + 0.75 + 0.25 + 0.25 = 2 of 4, which is stored as 128.
                for (int s = 0; s < kSubsamples; ++s)
                    covered +=
                        std::max(0.0f, std::min<float>(row + 1, bottoms[s]) - std::max<float>(row, tops[s]));
                value = static_cast<uchar>(std::lround(std::min(1.0f, covered / kSubsamples) * 255));
            }
            // Rows are bytesPerLine apart, which can exceed the width because QImage pads its scan
            // lines.
            bits[row * stride + col] = value;
        }
    }
    return mask;
}

QImage fillMaskedVertical(const QImage& mask, const QColor& top, const QColor& bottom, double gradientTop,
                          double gradientBottom) {
    QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
    const double ratio = mask.devicePixelRatio() > 0 ? mask.devicePixelRatio() : 1.0;
    out.setDevicePixelRatio(ratio);
    const double span = gradientBottom - gradientTop;
    for (int y = 0; y < out.height(); ++y) {
        // The colour at the row's centre, padded beyond the stops.
        const double logicalY = (y + 0.5) / ratio;
        // An empty or reversed gradient range has no slope to follow and uses the top colour
        // throughout.
        const double t = span > 0 ? std::clamp((logicalY - gradientTop) / span, 0.0, 1.0) : 0.0;
        const QRgb colour = qPremultiply(
            qRgba(static_cast<int>(std::lround(top.red() + (bottom.red() - top.red()) * t)),
                  static_cast<int>(std::lround(top.green() + (bottom.green() - top.green()) * t)),
                  static_cast<int>(std::lround(top.blue() + (bottom.blue() - top.blue()) * t)),
                  static_cast<int>(std::lround(top.alpha() + (bottom.alpha() - top.alpha()) * t))));
        const uint r = qRed(colour), g = qGreen(colour), b = qBlue(colour), a = qAlpha(colour);
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const uchar* coverage = mask.constScanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            const uint c = coverage[x];
            // Zero has to be written too, since a new QImage starts with undefined pixels. Scaling
            // the four channels by the same coverage keeps the colour premultiplied; adding 127
            // before the division rounds to nearest, so 200 at coverage 128 gives 100.
            line[x] = c == 0 ? 0u
                             : qRgba((r * c + 127) / 255, (g * c + 127) / 255, (b * c + 127) / 255,
                                     (a * c + 127) / 255);
        }
    }
    return out;
}

namespace {
// Interpolates the plain channels and premultiplies afterwards, in the same order as
// fillMaskedVertical, so both routes get the same row colour.
QRgb gradientAt(const QColor& top, const QColor& bottom, double t) {
    auto lerp = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return qPremultiply(qRgba(lerp(top.red(), bottom.red()), lerp(top.green(), bottom.green()),
                              lerp(top.blue(), bottom.blue()), lerp(top.alpha(), bottom.alpha())));
}
}  // namespace

void blendMaskedVertical(QImage& target, const QImage& mask, QPoint at, const QColor& top,
                         const QColor& bottom, double gradientTop, double gradientBottom) {
    const double ratio = mask.devicePixelRatio() > 0 ? mask.devicePixelRatio() : 1.0;
    const double span = gradientBottom - gradientTop;
    // Clips to the overlap of target and mask. A negative position starts inside the mask, and a
    // mask wholly outside leaves an empty range, so the loops do nothing.
    const int x0 = std::max(0, at.x()), x1 = std::min(target.width(), at.x() + mask.width());
    const int y0 = std::max(0, at.y()), y1 = std::min(target.height(), at.y() + mask.height());
    for (int y = y0; y < y1; ++y) {
        const int my = y - at.y();
        // The gradient is measured from the mask's own row, so clipping does not shift it: at y =
        // -10, target row 0 takes the colour of mask row 10.
        const double t = span > 0 ? std::clamp(((my + 0.5) / ratio - gradientTop) / span, 0.0, 1.0) : 0.0;
        const QRgb colour = gradientAt(top, bottom, t);
        const uint r = qRed(colour), g = qGreen(colour), b = qBlue(colour), a = qAlpha(colour);
        if (a == 0) continue;
        const uchar* coverage = mask.constScanLine(my);
        auto* dst = reinterpret_cast<QRgb*>(target.scanLine(y));
        for (int x = x0; x < x1; ++x) {
            const uint c = coverage[x - at.x()];
            if (c == 0) continue;
            const uint sa = (a * c + 127) / 255;
            // Source-over: the target keeps what the new alpha leaves. Because both sides are
            // premultiplied, the sums cannot pass 255; over an opaque pixel, sa 128 leaves 127 and
            // the alpha stays 255.
            const uint keep = 255 - sa;
            const QRgb d = dst[x];
            dst[x] = qRgba((r * c + 127) / 255 + (qRed(d) * keep + 127) / 255,
                           (g * c + 127) / 255 + (qGreen(d) * keep + 127) / 255,
                           (b * c + 127) / 255 + (qBlue(d) * keep + 127) / 255,
                           sa + (qAlpha(d) * keep + 127) / 255);
        }
    }
}

void blendOver(QImage& target, const QImage& source, QPoint at) {
    const int x0 = std::max(0, at.x()), y0 = std::max(0, at.y());
    const int x1 = std::min(target.width(), at.x() + source.width());
    const int y1 = std::min(target.height(), at.y() + source.height());
    for (int y = y0; y < y1; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(target.scanLine(y));
        const auto* src = reinterpret_cast<const QRgb*>(source.constScanLine(y - at.y()));
        for (int x = x0; x < x1; ++x) {
            const QRgb s = src[x - at.x()];
            const uint sa = qAlpha(s);
            if (sa == 0) continue;
            // A shortcut with the same result as the blend below, where keep would be 0.
            if (sa == 255) {
                dst[x] = s;
                continue;
            }
            const QRgb d = dst[x];
            const uint keep = 255 - sa;
            dst[x] = qRgba(qRed(s) + (qRed(d) * keep + 127) / 255, qGreen(s) + (qGreen(d) * keep + 127) / 255,
                           qBlue(s) + (qBlue(d) * keep + 127) / 255, sa + (qAlpha(d) * keep + 127) / 255);
        }
    }
}

}  // namespace zantoro::views
