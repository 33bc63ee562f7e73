#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/graph/ambience_convolution_graph.h"
#include "model/dynamics_style.h"

namespace zantoro {

struct MasteringOptions;
struct PremiumFinishingPack;

// The user's controls as one stretch of graph from "polished_pre_options" to "polished": tone rows,
// the master version's dynamics preset, the strength compressor or expander, stereo width, vocal focus
// and ambience. Nothing when no control asks for anything. A tone control or vocal focus that is not a
// finite number asks for nothing; equaliser gains are held inside FFmpeg's -900...900 dB.
std::optional<std::string> buildMasteringOptionsChain(const MasteringOptions& options,
                                                      const PremiumFinishingPack& pack,
                                                      const std::optional<AmbienceIRInputLabels>& irLabels,
                                                      double afirIrGain = kFFmpeg51AfirUnityIrGain);

// The acompressor of each master version; none for moreDynamic.
std::optional<std::string> dynamicsPresetFilter(DynamicsStyle level);

// masteringStrength above 0 compresses, below 0 expands; nothing for an amount below 0.01.
std::optional<std::string> compressorFilter(double masteringStrength);

// Side level of the mid/side matrix for a width difference from the pack's baseline (percent).
double stereoWidthFactors(const PremiumFinishingPack& pack, double percent);

// Lifts the vocal band of the mid and lowers the side (the reverse for a negative focus); nothing for
// |focus| below 0.01 or a focus that is not a finite number.
std::optional<std::string> buildVocalPresenceGraph(std::string_view input, std::string_view output,
                                                   std::string_view prefix, double vocalFocus);

}  // namespace zantoro
