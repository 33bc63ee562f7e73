#pragma once

#include <string>
#include <string_view>

namespace zantoro {

struct PremiumFinishingPack;

// The head of every graph that processes the source: input 0 to stereo float, an optional trim and
// declipper, an optional mid/side narrowing of the low end, then the soxr resampler to the render rate,
// ending in the output label ("work").
std::string buildSourceStageRepairGraph(bool declip, bool wideLowEnd, int renderSampleRate,
                                        std::string_view outputLabel, double preTrimDb,
                                        const PremiumFinishingPack& pack);

}  // namespace zantoro
