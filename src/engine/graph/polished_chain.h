#pragma once

#include <string>
#include <string_view>

#include "engine/graph/corrective_plan.h"
#include "engine/graph/finishing_preset.h"

namespace zantoro {

struct PremiumFinishingPack;

// The mid compressor's detector hears the mid signal above this frequency.
inline constexpr double kMidCompressorDetectorHighpassHz = 120;

// The finishing half of the render graph from the input label to the output label: saturation (with
// the corrective cuts), mid/side compression and equalisation, pre-limit protection, and the limiter
// at 176.4 kHz (44.1 kHz family) or 192 kHz, back at the render rate.
std::string buildPolishedPreLimiterChain(const FinishingPreset& preset, int renderSampleRate,
                                         const CorrectivePlan& plan, std::string_view input,
                                         std::string_view output, const PremiumFinishingPack& pack);

// The same chain in two parts: the head (saturation and corrective cuts, mid/side work) from `input` to
// `output`, and the tail (pre-limit protection and the oversampled limiter). Only the tail depends on the
// pre-limit clipper's settings, so a taming pass can start from the head's rendered output.
std::string buildPolishedHead(const FinishingPreset& preset, const CorrectivePlan& plan,
                              std::string_view input, std::string_view output,
                              const PremiumFinishingPack& pack);
// The head's second half, after the saturation ("[tone]" inside the head): the mid/side work.
std::string buildPolishedMidSide(const FinishingPreset& preset, std::string_view input,
                                 std::string_view output);
std::string buildPolishedTail(const FinishingPreset& preset, int renderSampleRate, std::string_view input,
                              std::string_view output);
// The tail's second half, after the protection: the limiter, oversampled 4x.
std::string buildPolishedLimiter(const FinishingPreset& preset, int renderSampleRate, std::string_view input,
                                 std::string_view output);

// The pre-limit protection: the lows below the exclusion split bypass a side-chained compressor and a
// soft clipper that act on the body; "[input]anull[output]" when nothing is active.

// Whether the pre-limit protection does anything (an exclusion split with a compressor, a clipper or a trim
// on it).
bool bandSplitStageActive(const FinishingPreset& preset);

// The pre-limit clipper's gain below its threshold, in dB: its drive plus its output level (tanh is linear
// there). 0 when the clipper is off.
double preLimitClipperGainDb(const FinishingPreset& preset);
std::string buildBandSplitStage(const FinishingPreset& preset, std::string_view input,
                                std::string_view output, std::string_view prefix, int renderSampleRate);

// "alimiter=limit=...:attack=...:release=...:level=disabled:latency=1", plus ":truepeak=1" when the
// caller asks for true-peak detection. FFmpeg 5.1's alimiter has no such option: the caller passes true
// only when the capability probe found it.
std::string limiterFilter(bool truePeak, double limit, double attackMs, double releaseMs);

// 176400 for the 44.1 kHz family, otherwise 192000.
int limiterOversamplingRate(int renderSampleRate);

// soxr's precision (bits) into and out of the oversampled limiters (the body's and the final pass's): 20 bits
// keep the images about 120 dB down, under anything a master carries, at about two thirds of the cost of 28
// for the same pass band.
inline constexpr int kLimiterResamplerPrecision = 20;

}  // namespace zantoro
