#include "views/look/shapes.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <list>
#include <unordered_map>
#include <vector>

namespace zantoro::views {

QPainterPath continuousRoundedRect(const QRectF& input, double radius) {
    QPainterPath path;
    const QRectF rect = input.normalized();
    if (rect.isEmpty()) return path;
    if (!std::isfinite(radius) || radius <= 0) {
        path.addRect(rect);
        return path;
    }
    const double half = std::min(rect.width(), rect.height()) / 2;
    if (radius * kContinuousCornerReach > half) {
        const double r = std::min(radius, half);
        path.addRoundedRect(rect, r, r);
        return path;
    }
    // Smoothed corner: three cubic segments per corner, symmetric about the corner's diagonal.
    const double r = radius;
    const double l = rect.left(), t = rect.top(), ri = rect.right(), b = rect.bottom();
    // Offsets (in units of r) along the curve from the corner, as (along edge, away from edge).
    auto corner = [&](QPointF c, QPointF ex, QPointF ey) {
        // ex points from the corner along the incoming edge's reverse, ey along the outgoing edge.
        auto at = [&](double u, double v) { return c + ex * (u * r) + ey * (v * r); };
        path.cubicTo(at(1.08849323, 0), at(0.86840689, 0), at(0.63149399, 0.07491100));
        path.cubicTo(at(0.37282392, 0.16905899), at(0.16905899, 0.37282392), at(0.07491100, 0.63149399));
        path.cubicTo(at(0, 0.86840689), at(0, 1.08849323), at(0, kContinuousCornerReach));
    };
    const double k = kContinuousCornerReach * r;
    path.moveTo(l + k, t);
    path.lineTo(ri - k, t);
    corner({ri, t}, {-1, 0}, {0, 1});
    path.lineTo(ri, b - k);
    corner({ri, b}, {0, -1}, {-1, 0});
    path.lineTo(l + k, b);
    corner({l, b}, {1, 0}, {0, -1});
    path.lineTo(l, t + k);
    corner({l, t}, {0, 1}, {1, 0});
    path.closeSubpath();
    return path;
}

double shadowMargin(double blurRadius) {
    return std::ceil(std::max(0.0, blurRadius) * 1.5) + 2;
}

namespace {

// Three box blurs approximate a Gaussian; the platform's shadow radius is about two standard deviations.
// Rows are blurred with a sliding sum along the row, columns with running sums kept per column while the
// rows are walked in order, so both passes read memory sequentially.
void boxBlurAlpha(std::vector<float>& a, int w, int h, int box) {
    if (box < 1 || w < 1 || h < 1) return;
    const float scale = 1.0f / static_cast<float>(2 * box + 1);
    std::vector<float> tmp(a.size());
    auto horizontal = [&](const std::vector<float>& src, std::vector<float>& dst) {
        for (int y = 0; y < h; ++y) {
            const float* in = src.data() + static_cast<size_t>(y) * w;
            float* out = dst.data() + static_cast<size_t>(y) * w;
            float sum = in[0] * static_cast<float>(box + 1);
            for (int i = 1; i <= box; ++i) sum += in[std::min(i, w - 1)];
            for (int x = 0; x < w; ++x) {
                out[x] = sum * scale;
                sum += in[std::min(x + box + 1, w - 1)] - in[std::max(x - box, 0)];
            }
        }
    };
    auto vertical = [&](const std::vector<float>& src, std::vector<float>& dst) {
        std::vector<float> sums(static_cast<size_t>(w), 0.0f);
        auto row = [&](int y) { return src.data() + static_cast<size_t>(std::clamp(y, 0, h - 1)) * w; };
        for (int i = -box; i <= box; ++i) {
            const float* r = row(i);
            for (int x = 0; x < w; ++x) sums[static_cast<size_t>(x)] += r[x];
        }
        for (int y = 0; y < h; ++y) {
            float* out = dst.data() + static_cast<size_t>(y) * w;
            const float* add = row(y + box + 1);
            const float* remove = row(y - box);
            for (int x = 0; x < w; ++x) {
                out[x] = sums[static_cast<size_t>(x)] * scale;
                sums[static_cast<size_t>(x)] += add[x] - remove[x];
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        horizontal(a, tmp);
        vertical(tmp, a);
    }
}

struct ShadowKey {
    int w, h, corner, blur, dpr;
    QRgb colour;
    bool operator==(const ShadowKey&) const = default;
};
struct ShadowKeyHash {
    size_t operator()(const ShadowKey& k) const {
        uint64_t v = 1469598103934665603ull;
        for (int64_t part : {int64_t{k.w}, int64_t{k.h}, int64_t{k.corner}, int64_t{k.blur}, int64_t{k.dpr},
                             int64_t{k.colour}}) {
            v = (v ^ static_cast<uint64_t>(part)) * 1099511628211ull;
        }
        return static_cast<size_t>(v);
    }
};

// Least recently used first.
struct ShadowCache {
    std::list<std::pair<ShadowKey, QImage>> entries;
    std::unordered_map<ShadowKey, std::list<std::pair<ShadowKey, QImage>>::iterator, ShadowKeyHash> index;
};
ShadowCache& cache() {
    static ShadowCache c;
    return c;
}

}  // namespace

namespace {

// Blurs an alpha mask and turns it into a premultiplied image of the colour, optionally twice the size
// (bilinear: a blurred image has nothing finer to lose).
QImage colourisedBlur(const QImage& mask, double sigmaPixels, const QColor& colour, int upscale = 1) {
    const int w = mask.width(), h = mask.height();
    std::vector<float> alpha(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < w; ++x) alpha[static_cast<size_t>(y) * w + x] = line[x] * (1.0f / 255.0f);
    }
    // Box half-width giving a variance of sigma² over three passes.
    const int box = static_cast<int>(std::lround((std::sqrt(4 * sigmaPixels * sigmaPixels + 1) - 1) / 2));
    boxBlurAlpha(alpha, w, h, box);
    const QColor c = colour.toRgb();
    const float ca = static_cast<float>(c.alphaF()) * 255.0f;
    const int red = c.red(), green = c.green(), blue = c.blue();
    auto pixel = [=](float a) {
        const int level = static_cast<int>(std::clamp(a * ca, 0.0f, 255.0f) + 0.5f);
        return qPremultiply(qRgba(red, green, blue, level));
    };
    if (upscale != 2) {
        QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            const float* in = alpha.data() + static_cast<size_t>(y) * w;
            for (int x = 0; x < w; ++x) line[x] = pixel(in[x]);
        }
        return out;
    }
    QImage out(2 * w, 2 * h, QImage::Format_ARGB32_Premultiplied);
    std::vector<float> row(static_cast<size_t>(w));
    for (int y = 0; y < 2 * h; ++y) {
        // Output pixel centres fall a quarter and three quarters between source centres.
        const int y0 = (y - 1) >> 1;
        const float fy = (y & 1) ? 0.25f : 0.75f;
        const float* r0 = alpha.data() + static_cast<size_t>(std::clamp(y0, 0, h - 1)) * w;
        const float* r1 = alpha.data() + static_cast<size_t>(std::clamp(y0 + 1, 0, h - 1)) * w;
        for (int x = 0; x < w; ++x) row[static_cast<size_t>(x)] = r0[x] * (1 - fy) + r1[x] * fy;
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        line[0] = pixel(row[0]);
        for (int i = 0; i + 1 < w; ++i) {
            const float a = row[static_cast<size_t>(i)], b = row[static_cast<size_t>(i) + 1];
            line[2 * i + 1] = pixel(a * 0.75f + b * 0.25f);
            line[2 * i + 2] = pixel(a * 0.25f + b * 0.75f);
        }
        line[2 * w - 1] = pixel(row[static_cast<size_t>(w) - 1]);
    }
    return out;
}

}  // namespace

QImage pathShadowImage(const QPainterPath& path, const QRectF& area, const QColor& colour, double blurRadius,
                       double dpr) {
    dpr = std::isfinite(dpr) && dpr > 0 ? dpr : 1;
    const double margin = shadowMargin(blurRadius);
    const int w = std::max(1, static_cast<int>(std::ceil((area.width() + 2 * margin) * dpr)));
    const int h = std::max(1, static_cast<int>(std::ceil((area.height() + 2 * margin) * dpr)));
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.translate(margin - area.left(), margin - area.top());
        p.fillPath(path, Qt::black);
    }
    mask.setDevicePixelRatio(dpr);
    return blurredShadowFromMask(mask, blurRadius, colour);
}

namespace {

// Stretches a shadow image by repeating one column and one row of it: `extraX` more copies of column `x`
// and `extraY` more copies of row `y`.
QImage stretchedShadow(const QImage& small, int x, int extraX, int y, int extraY) {
    const int w = small.width(), h = small.height();
    QImage out(w + extraX, h + extraY, QImage::Format_ARGB32_Premultiplied);
    for (int row = 0; row < out.height(); ++row) {
        const int from = row < y ? row : (row < y + extraY ? y : row - extraY);
        const auto* in = reinterpret_cast<const QRgb*>(small.constScanLine(from));
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(row));
        std::copy(in, in + x, line);
        std::fill(line + x, line + x + extraX, in[x]);
        std::copy(in + x, in + w, line + x + extraX);
    }
    out.setDevicePixelRatio(small.devicePixelRatio());
    return out;
}

// The last few blurs of a shape just big enough to stretch. Shapes that differ only along the stretched
// band share one: the export panel growing by a line of text, a card following the window's height.
// Used from the window thread only, like the shadow cache.
struct SmallShadow {
    QSizeF size;
    double cornerRadius, blurRadius, dpr;
    QRgb colour;
    QImage image;
};
std::deque<SmallShadow>& smallShadows() {
    static std::deque<SmallShadow> shadows;
    return shadows;
}

const QImage& smallShadow(QSizeF size, double cornerRadius, double blurRadius, const QColor& colour,
                          double dpr) {
    auto& shadows = smallShadows();
    for (const SmallShadow& s : shadows) {
        if (s.size == size && s.cornerRadius == cornerRadius && s.blurRadius == blurRadius && s.dpr == dpr &&
            s.colour == colour.rgba())
            return s.image;
    }
    shadows.push_back({size, cornerRadius, blurRadius, dpr, colour.rgba(),
                       wholeShadowImage(size, cornerRadius, blurRadius, colour, dpr)});
    if (shadows.size() > 8) shadows.pop_front();
    return shadows.back().image;
}

}  // namespace

QImage shadowImage(QSizeF shapeSize, double cornerRadius, double blurRadius, const QColor& colour,
                   double dpr) {
    dpr = std::isfinite(dpr) && dpr > 0 ? dpr : 1;
    // Away from the corners a shadow is the same all along each side: beyond the corner's reach plus the
    // blur's, every row (and column) of it repeats. A large shape's shadow is the shadow of a shape just
    // big enough to have such a row and column, stretched there; so a new size (a column growing with the
    // window, a card with a new text) costs a copy, not a blur of the whole area.
    const double margin = shadowMargin(blurRadius);
    const double reach =
        std::max(0.0, std::isfinite(cornerRadius) ? cornerRadius : 0.0) * kContinuousCornerReach;
    const double stable = 2 * (reach + margin) + 2;  // the smallest side with a repeating band
    // Whole device pixels fewer, so the shape's far edge falls on the same fraction of a pixel.
    const int extraX =
        shapeSize.width() > stable ? static_cast<int>(std::floor((shapeSize.width() - stable) * dpr)) : 0;
    const int extraY =
        shapeSize.height() > stable ? static_cast<int>(std::floor((shapeSize.height() - stable) * dpr)) : 0;
    if (extraX > 0 || extraY > 0) {
        const QSizeF small(shapeSize.width() - extraX / dpr, shapeSize.height() - extraY / dpr);
        // The band starts past the margin, the corner and the blur's reach (which the margin covers).
        const int band = static_cast<int>(std::ceil((2 * margin + reach) * dpr));
        return stretchedShadow(smallShadow(small, cornerRadius, blurRadius, colour, dpr),
                               extraX > 0 ? band : 0, extraX, extraY > 0 ? band : 0, extraY);
    }
    return wholeShadowImage(shapeSize, cornerRadius, blurRadius, colour, dpr);
}

QImage wholeShadowImage(QSizeF shapeSize, double cornerRadius, double blurRadius, const QColor& colour,
                        double dpr) {
    dpr = std::isfinite(dpr) && dpr > 0 ? dpr : 1;
    const double margin = shadowMargin(blurRadius);
    const int w = std::max(1, static_cast<int>(std::ceil((shapeSize.width() + 2 * margin) * dpr)));
    const int h = std::max(1, static_cast<int>(std::ceil((shapeSize.height() + 2 * margin) * dpr)));
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.fillPath(continuousRoundedRect(QRectF(QPointF(margin, margin), shapeSize), cornerRadius),
                   Qt::black);
    }
    QImage out = colourisedBlur(mask, std::max(0.0, blurRadius) / 2 * dpr, colour);
    out.setDevicePixelRatio(dpr);
    return out;
}

void paintShadow(QPainter& painter, const QRectF& shapeRect, double cornerRadius, const ShadowSpec& shadow) {
    if (shapeRect.isEmpty() || shadow.colour.alpha() == 0) return;
    const double dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const ShadowKey key{static_cast<int>(std::lround(shapeRect.width() * 4)),
                        static_cast<int>(std::lround(shapeRect.height() * 4)),
                        static_cast<int>(std::lround(cornerRadius * 4)),
                        static_cast<int>(std::lround(shadow.radius * 4)),
                        static_cast<int>(std::lround(dpr * 100)),
                        shadow.colour.rgba()};
    auto& c = cache();
    const QImage* image = nullptr;
    if (auto it = c.index.find(key); it != c.index.end()) {
        c.entries.splice(c.entries.end(), c.entries, it->second);
        image = &it->second->second;
    } else {
        c.entries.emplace_back(
            key, shadowImage(shapeRect.size(), cornerRadius, shadow.radius, shadow.colour, dpr));
        c.index[key] = std::prev(c.entries.end());
        image = &c.entries.back().second;
        while (static_cast<int>(c.entries.size()) > kShadowCacheCapacity) {
            c.index.erase(c.entries.front().first);
            c.entries.pop_front();
        }
    }
    const double margin = shadowMargin(shadow.radius);
    drawScaledImage(painter, shapeRect.topLeft() + shadow.offset - QPointF(margin, margin), *image);
}

QImage halveMask(const QImage& mask) {
    const int w = std::max(1, mask.width() / 2), h = std::max(1, mask.height() / 2);
    QImage out(w, h, QImage::Format_Alpha8);
    for (int y = 0; y < h; ++y) {
        const uchar* a = mask.constScanLine(std::min(2 * y, mask.height() - 1));
        const uchar* b = mask.constScanLine(std::min(2 * y + 1, mask.height() - 1));
        uchar* o = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::min(2 * x, mask.width() - 1), x1 = std::min(2 * x + 1, mask.width() - 1);
            o[x] = static_cast<uchar>((a[x0] + a[x1] + b[x0] + b[x1] + 2) / 4);
        }
    }
    out.setDevicePixelRatio(mask.devicePixelRatio() / 2);
    return out;
}

QImage blurredShadowFromMask(const QImage& mask, double blurRadius, const QColor& colour) {
    const QImage alpha =
        mask.format() == QImage::Format_Alpha8 ? mask : mask.convertToFormat(QImage::Format_Alpha8);
    const double ratio = alpha.devicePixelRatio();
    // Soft shadows are blurred at half resolution and scaled back up.
    const bool half = blurRadius * ratio >= 4 && alpha.width() >= 4 && alpha.height() >= 4;
    if (!half) {
        QImage out = colourisedBlur(alpha, std::max(0.0, blurRadius) / 2 * ratio, colour);
        out.setDevicePixelRatio(ratio);
        return out;
    }
    QImage out = colourisedBlur(halveMask(alpha), std::max(0.0, blurRadius) / 2 * ratio / 2, colour, 2);
    out.setDevicePixelRatio(ratio);
    return out;
}

void drawScaledImage(QPainter& painter, const QPointF& topLeft, const QImage& image) {
    const double ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    const QRectF target(topLeft, QSizeF(image.width() / ratio, image.height() / ratio));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image, QRectF(image.rect()));
    painter.restore();
}

int shadowCacheSize() {
    return static_cast<int>(cache().entries.size());
}

void clearShadowCache() {
    cache().entries.clear();
    cache().index.clear();
    smallShadows().clear();
}

QRectF progressFillRect(const QRectF& track, double fraction, Qt::LayoutDirection direction) {
    const double f = fraction > 0 ? std::min(fraction, 1.0) : 0.0;  // NaN and negatives show empty
    const double width = track.width() * f;
    const double left = direction == Qt::RightToLeft ? track.right() - width : track.left();
    return QRectF(left, track.top(), width, track.height());
}

}  // namespace zantoro::views
