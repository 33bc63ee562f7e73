#pragma once

#include <array>

namespace zantoro {

// The true-peak ceilings the studio offers, in this order (-1.75 is deliberately absent).
inline constexpr std::array<double, 8> allowedTruePeakValues{0, -0.25, -0.5, -0.75, -1.0, -1.25, -1.5, -2.0};

// Snaps to the nearest allowed value; ties keep the earlier list value (-0.125 -> 0, -1.75 -> -1.5);
// a value beyond the list gives its nearest end (-1e308 -> -2); a non-finite value gives -1.0.
double normalizedTruePeak(double value);

struct LimiterCeiling {
    double ceiling;   // min(truePeak, 0) - 0.06 dB
    double truePeak;  // normalizedTruePeak(input)

    bool operator==(const LimiterCeiling&) const = default;
};

// The limiter ceiling for a true-peak request: the snapped value less a 0.06 dB margin.
// A non-finite input gives (-1.06, -1.0).
LimiterCeiling limiterCeiling(double truePeak);

}  // namespace zantoro
