#pragma once

// Colour arithmetic the looks rely on, as plain functions on sRGB values so it is tested exactly.
#include "views/look/studio_palette.h"

namespace zantoro::views {

// Adds amount to each of red, green and blue (alpha unchanged), limited to 0…1: the brightness shift a
// pressed button's gradient takes (−0.06).
Rgba shiftBrightness(const Rgba& colour, double amount);

// The colour with its alpha multiplied by opacity (0…1).
Rgba withOpacity(const Rgba& colour, double opacity);

// Straight linear interpolation of every component, t limited to 0…1.
Rgba mix(const Rgba& from, const Rgba& to, double t);

// The colour seen when top is painted over bottom (source-over, non-premultiplied result).
Rgba compositeOver(const Rgba& top, const Rgba& bottom);

// Relative luminance (sRGB, linearised) of the opaque colour; used to pick readable text on a fill.
double relativeLuminance(const Rgba& colour);

Rgba fromQColor(const QColor& colour);

}  // namespace zantoro::views
