/*
 * Stateless arithmetic on Rgba values held as doubles. Brightness, opacity and luminance limit
 * their channels to 0…1, while mixing and compositing limit nothing but t and so expect colours
 * already in range.
 */
#include "views/look/colour_math.h"

#include <algorithm>
#include <cmath>

namespace zantoro::views {

namespace {
// NaN and infinities become 0; std::clamp alone would hand NaN back unchanged.
double unit(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}
double linear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
}  // namespace

Rgba shiftBrightness(const Rgba& c, double amount) {
    if (!std::isfinite(amount)) amount = 0;
    return {unit(c.r + amount), unit(c.g + amount), unit(c.b + amount), c.a};
}

Rgba withOpacity(const Rgba& c, double opacity) {
    return {c.r, c.g, c.b, unit(c.a * unit(opacity))};
}

Rgba mix(const Rgba& from, const Rgba& to, double t) {
    t = unit(t);
    auto lerp = [t](double a, double b) { return a + (b - a) * t; };
    return {lerp(from.r, to.r), lerp(from.g, to.g), lerp(from.b, to.b), lerp(from.a, to.a)};
}

// Each channel is weighted by the share of alpha it contributes, then divided by the total. Red at
// alpha 0.5 over black at 0.5 gives alpha 0.75 and red 0.5 / 0.75 ≈ 0.67.
Rgba compositeOver(const Rgba& top, const Rgba& bottom) {
    const double a = top.a + bottom.a * (1 - top.a);
    // Two fully transparent colours would otherwise divide by zero.
    if (a <= 0) return {0, 0, 0, 0};
    auto channel = [&](double t, double b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
    return {channel(top.r, bottom.r), channel(top.g, bottom.g), channel(top.b, bottom.b), a};
}

double relativeLuminance(const Rgba& c) {
    return 0.2126 * linear(unit(c.r)) + 0.7152 * linear(unit(c.g)) + 0.0722 * linear(unit(c.b));
}

Rgba fromQColor(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

}  // namespace zantoro::views
