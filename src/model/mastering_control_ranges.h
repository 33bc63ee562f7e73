#pragma once

#include <array>

#include "model/mastering_options.h"

namespace zantoro {

// The range of each inspector slider. Options that come from outside the studio (a pasted or opened
// preset) are kept within them: a value no slider can show would reach the engine unseen.
struct MasteringControlRange {
    double MasteringOptions::*field;
    double minimum;
    double maximum;
};

inline constexpr std::array<MasteringControlRange, 13> kMasteringControlRanges{{
    {&MasteringOptions::loudness, -21, -6},
    {&MasteringOptions::masteringStrength, -6, 6},
    {&MasteringOptions::ambienceDepth, 0, 100},
    {&MasteringOptions::toneTilt, -6, 6},
    {&MasteringOptions::presence, -6, 6},
    {&MasteringOptions::harshnessControl, 0, 12},
    {&MasteringOptions::bassWeight, -4, 4},
    {&MasteringOptions::bassTightness, -6, 6},
    {&MasteringOptions::lowMidCleanup, -2, 6},
    {&MasteringOptions::vocalFocus, -6, 6},
    {&MasteringOptions::stereoWidth, -100, 100},
    {&MasteringOptions::air, -5, 5},
    {&MasteringOptions::warmth, -6, 6},
}};

// Every slider's field clamped to its range (a NaN stays NaN: callers refuse those first).
MasteringOptions clampedToControlRanges(MasteringOptions options);

}  // namespace zantoro
