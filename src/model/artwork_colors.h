#pragma once

#include <array>
#include <cstdint>

#include "platform/uuid.h"

namespace zantoro {

// A colour as hue, saturation, brightness and opacity, each 0...1.
struct HSBColor {
    double hue = 0;
    double saturation = 0;
    double brightness = 0;
    double opacity = 1;

    bool operator==(const HSBColor&) const = default;
};

// The first and last eight bytes of a UUID, each read as a big-endian unsigned number, and its 16 bytes.
uint64_t leadingUInt64(const Uuid& uuid);
uint64_t trailingUInt64(const Uuid& uuid);
std::array<uint8_t, 16> byteArray(const Uuid& uuid);

// The two colours of a track's generated artwork: a palette row and small variations chosen by
// SplitMix64 over the track id and seed. Deterministic.
std::array<HSBColor, 2> artworkColors(const Uuid& trackID, int64_t seed);

}  // namespace zantoro
