/*
 * Derives two artwork colours from a track id and a seed with integer mixing alone, so the same
 * input gives the same pair. The id is split into two 64-bit halves, and two chained mixing rounds
 * turn them and the seed into s1 and s2. These select a palette row and supply the offsets added
 * to its values. Changing a constant, a shift or the row order can recolour artwork for existing
 * tracks.
 */
#include "model/artwork_colors.h"

#include <algorithm>
#include <cmath>

namespace zantoro {

namespace {
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;  // SplitMix64 increment

// Unsigned multiplication wraps modulo 2^64, which the mixing relies on; a signed type would make
// the overflow undefined.
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct PaletteRow {
    double hue1, sat1, bright1, hue2, sat2, bright2;
};

constexpr std::array<PaletteRow, 16> kPalette{{
    {0.52, 0.86, 0.86, 0.46, 0.78, 0.94},
    {0.62, 0.78, 0.91, 0.76, 0.68, 0.94},
    {0.91, 0.72, 0.88, 0.02, 0.72, 0.98},
    {0.43, 0.82, 0.82, 0.50, 0.74, 0.94},
    {0.10, 0.78, 0.88, 0.15, 0.72, 0.98},
    {0.72, 0.76, 0.90, 0.61, 0.70, 0.98},
    {0.55, 0.82, 0.84, 0.58, 0.62, 0.98},
    {0.84, 0.76, 0.90, 0.94, 0.68, 0.98},
    {0.35, 0.74, 0.82, 0.28, 0.68, 0.94},
    {0.03, 0.78, 0.92, 0.90, 0.68, 0.94},
    {0.48, 0.86, 0.86, 0.38, 0.70, 0.92},
    {0.67, 0.74, 0.88, 0.80, 0.64, 0.96},
    {0.17, 0.76, 0.90, 0.07, 0.70, 0.96},
    {0.57, 0.78, 0.90, 0.68, 0.66, 0.96},
    {0.96, 0.70, 0.92, 0.12, 0.72, 0.96},
    {0.40, 0.78, 0.84, 0.54, 0.76, 0.92},
}};

constexpr double kUnitDivisor = 9007199254740991.0;  // 2^53 - 1

double wrap(double h) {
    double result = h - std::trunc(h);
    if (result < 0) result += 1;
    return result;
}

double limited(double value, double lower, double upper) {
    return std::min(std::max(value, lower), upper);
}
}  // namespace

uint64_t leadingUInt64(const Uuid& uuid) {
    uint64_t value = 0;
    // Shifting before each OR puts the first byte highest: bytes 01 02 followed by six zeros give
    // 0x0102000000000000, whatever the machine's byte order.
    for (size_t i = 0; i < 8; ++i) value = (value << 8) | uuid.bytes[i];
    return value;
}

uint64_t trailingUInt64(const Uuid& uuid) {
    uint64_t value = 0;
    for (size_t i = 8; i < 16; ++i) value = (value << 8) | uuid.bytes[i];
    return value;
}

std::array<uint8_t, 16> byteArray(const Uuid& uuid) {
    return uuid.bytes;
}

std::array<HSBColor, 2> artworkColors(const Uuid& trackID, int64_t seed) {
    const uint64_t hi = leadingUInt64(trackID);
    const uint64_t lo = trailingUInt64(trackID);
    // The cast takes the seed modulo 2^64, so negative seeds are accepted too.
    const uint64_t s1 = mix((static_cast<uint64_t>(seed) ^ hi) + kGolden);
    // s1 goes into this round, which carries the seed and the leading half of the id into s2.
    const uint64_t s2 = mix((lo ^ kGolden ^ s1) + kGolden);
    // The low four bits give 0 to 15, matching the sixteen rows; a table of another size needs a
    // different selection.
    const PaletteRow& row = kPalette[s1 & 15];
    const double j = (static_cast<double>(s2 >> 17) / kUnitDivisor - 0.5) * 0.04;
    const double u = static_cast<double>(s1 >> 41) / kUnitDivisor - 0.5;
    const double w = static_cast<double>(s2 >> 31) / kUnitDivisor - 0.5;
    // Hue is circular and wraps, whereas saturation and brightness are clamped to their limits.
    const HSBColor first{wrap(row.hue1 + j), limited(row.sat1 + 0.06 * w, 0.58, 0.92),
                         limited(row.bright1 + 0.04 * u, 0.78, 0.99), 1};
    const HSBColor second{wrap(row.hue2 - 0.7 * j), limited(row.sat2 + 0.042 * w, 0.58, 0.92),
                          limited(row.bright2 - 0.02 * u, 0.78, 0.99), 1};
    return {first, second};
}

}  // namespace zantoro
