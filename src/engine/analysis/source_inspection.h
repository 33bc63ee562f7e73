#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zantoro {

struct PremiumFinishingPack;

// Damage and origin of the decoded source, from 24 kHz interleaved stereo float32 PCM.
struct SourceInspection {
    bool isLossy = false;
    double peakDb = -180;        // largest |sample| of either channel; -180 at or below 1e-9
    double crestFactorDb = 0;    // of the mid signal
    double clippedFraction = 0;  // share of frames reaching the clipped-peak level
    double flatPeakRun = 0;      // longest run of such frames (24 kHz frames)
    double lowEndSideRatio = 0;  // side / (mid + side) power in 20...140 Hz

    bool operator==(const SourceInspection&) const = default;
};

// Which repair stages run.
struct SourceStageDecision {
    bool declip = false;
    bool wideLowEnd = false;
    bool clipped = false;
    bool smashed = false;
    double preTrimDb = 0;

    bool operator==(const SourceStageDecision&) const = default;
};

// Throws 203 "Unable to inspect audio data for <path>" below one whole frame.
SourceInspection inspectSourceQuality(std::span<const uint8_t> pcm, std::string_view fileExtension,
                                      const PremiumFinishingPack& pack, std::string_view sourcePath);

// Low-end side ratio over non-overlapping 4096-frame blocks (a remainder of at least 2048 frames is
// zero-padded); 0 for no frames or when the FFT cannot be set up.
double accumulateBandEnergies(std::span<const uint8_t> pcm, int64_t frameCount);

SourceStageDecision sourceStageDecision(const SourceInspection& inspection, const PremiumFinishingPack& pack);

}  // namespace zantoro
