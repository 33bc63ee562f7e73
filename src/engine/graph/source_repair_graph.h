#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantoro {

struct PremiumFinishingPack;

// The declipper's window in ms for a source with `clippedFraction` of its frames on the clip level (as the
// inspection counts them): the pack's, at most 20 ms from 5 % on, where the declipper's time would grow
// past the rest of the render.
int64_t declipWindowMs(const PremiumFinishingPack& pack, double clippedFraction);

// Input 0 as stereo float, ending in "[decoded]": where every graph that reads the source starts.
std::string decodedSourceHead();

// The head of every graph that processes the source: input 0 to stereo float, an optional trim and
// declipper, an optional mid/side narrowing of the low end, then the soxr resampler to the render rate,
// ending in the output label ("work").
std::string buildSourceStageRepairGraph(bool declip, bool wideLowEnd, int renderSampleRate,
                                        std::string_view outputLabel, double preTrimDb,
                                        const PremiumFinishingPack& pack, double clippedFraction = 0);

// The declipper dominates a repair and treats the two channels independently, so a declipped source is
// repaired channel by channel in two concurrent runs: input 0 to stereo float, the trim, one channel (0 left,
// 1 right) and the declipper, ending in "[declipped]" (mono)...
std::string buildChannelDeclipGraph(int channel, double preTrimDb, double clippedFraction,
                                    const PremiumFinishingPack& pack);
// ...then the two repaired channels (inputs 0 and 1) are joined and finished as the repair graph would.
std::string buildJoinedRepairGraph(bool wideLowEnd, int renderSampleRate, std::string_view outputLabel,
                                   const PremiumFinishingPack& pack);

}  // namespace zantoro
