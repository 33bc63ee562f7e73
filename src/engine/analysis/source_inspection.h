#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zantoro {

class PcmBuffer;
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

// Evidence of clipping at the source's own rate: runs of consecutive samples of one channel stuck on a
// common ceiling (the channel's largest or smallest value, to a float's precision). A clipper leaves such
// runs all through a song; a loud master that merely reaches full scale has a few lone samples there, and a
// 16-bit master's bass crest at most two or three equal samples. Resampled audio (the 24 kHz inspection
// copy) no longer holds the plateaus, so this is read from the source itself.
struct ClipEvidence {
    int64_t runs = 0;          // runs of kClipRunSamples or more samples on the ceiling
    int64_t runSamples = 0;    // samples in those runs
    int64_t longestRun = 0;    // samples
    int64_t totalSamples = 0;  // over all channels
    double ceilingDb = -180;   // the largest ceiling that holds a run (dBFS); -180 without runs

    double runShare() const {
        return totalSamples > 0 ? static_cast<double>(runSamples) / static_cast<double>(totalSamples) : 0.0;
    }
    // Enough runs, and enough of the song in them, for the declipper to repair more than it costs.
    bool showsClipping() const;
    bool operator==(const ClipEvidence&) const = default;
};

inline constexpr int64_t kClipRunSamples = 4;
inline constexpr int64_t kMinimumClipRuns = 16;
inline constexpr double kMinimumClipRunShare = 2e-5;

ClipEvidence readClipEvidence(const PcmBuffer& source);

// Why the source stage repairs clipping, or why not, for the diagnostics.
std::string clipEvidenceText(const ClipEvidence& evidence);

// Throws 203 "Unable to inspect audio data for <path>" below one whole frame.
SourceInspection inspectSourceQuality(std::span<const uint8_t> pcm, std::string_view fileExtension,
                                      const PremiumFinishingPack& pack, std::string_view sourcePath);

// Low-end side ratio over non-overlapping 4096-frame blocks (a remainder of at least 2048 frames is
// zero-padded); 0 for no frames or when the FFT cannot be set up.
double accumulateBandEnergies(std::span<const uint8_t> pcm, int64_t frameCount);

SourceStageDecision sourceStageDecision(const SourceInspection& inspection, const PremiumFinishingPack& pack);

// The decision with the evidence at the source's rate: a source the inspection finds near full scale is
// only clipped (declipped, trimmed and guarded as clipped) when its samples show clipping.
SourceStageDecision sourceStageDecision(const SourceInspection& inspection, const ClipEvidence& evidence,
                                        const PremiumFinishingPack& pack);

}  // namespace zantoro
