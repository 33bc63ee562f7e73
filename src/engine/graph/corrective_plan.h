#pragma once

#include <limits>

namespace zantoro {

// The four corrective dynamic cuts of one render: depth (dB of cut, positive cuts), centre and Q.
struct CorrectivePlan {
    double mudCutDb = 0;
    double mudFrequencyHz = 0;
    double mudQ = 0;
    double harshCutDb = 0;
    double harshFrequencyHz = 0;
    double harshQ = 0;
    double deessCutDb = 0;
    double deessFrequencyHz = 0;
    double deessQ = 0;
    double resonanceCutDb = 0;
    double resonanceFrequencyHz = 0;
    double resonanceQ = 0;

    // Mean-square level (dB) of the analysed source through each cut's detection band; the cuts take
    // their thresholds from it. NaN when the analysis had no spectrum.
    double mudBandLevelDb = std::numeric_limits<double>::quiet_NaN();
    double harshBandLevelDb = std::numeric_limits<double>::quiet_NaN();
    double deessBandLevelDb = std::numeric_limits<double>::quiet_NaN();
    double resonanceBandLevelDb = std::numeric_limits<double>::quiet_NaN();
    // Gain between the analysed source and the chain's input (input gain minus headroom), set by the
    // render driver once the headroom is known.
    double bandLevelOffsetDb = 0;

    bool operator==(const CorrectivePlan&) const = default;
};

}  // namespace zantoro
