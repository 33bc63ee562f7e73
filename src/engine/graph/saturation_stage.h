#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/corrective_plan.h"
#include "engine/graph/finishing_preset.h"

namespace zantoro {

struct PremiumFinishingPack;

// One active corrective dynamic cut, ready for its filter graph.
struct CorrectiveCut {
    std::string name;  // "mud", "harsh", "deess", "resonance": the label prefix of its statements
    double cutDb = 0;  // the deepest cut, dB
    double frequencyHz = 0;
    double q = 0;
    double attackMs = 0;
    double releaseMs = 0;
    double ratio = 1;
    double threshold = 0.1;  // linear level of the detection band above which the cut acts

    bool operator==(const CorrectiveCut&) const = default;
};

// Every cut of at least 1 dB (NaN adds nothing), in the order mud, harsh, de-ess, resonance, with the
// pack's attack, release and ratio. Each threshold sits 3 dB above the cut band's analysed level as it
// arrives at the cut (the plan's band level and offset, then the preset's input trim); -20 dBFS when the
// analysis had no spectrum.
std::vector<CorrectiveCut> activeCorrectiveCuts(const CorrectivePlan& plan, const PremiumFinishingPack& pack,
                                                double inputTrim);

// A dynamic cut from FFmpeg 5.1 filters (its dynamic equaliser lacks the detection, automatic threshold
// and cut-above modes): x - BP(x) + mix * comp(BP(x)), where BP is a 0 dB bandpass at the cut, comp a
// compressor keyed by the band itself, and mix = 1 - 10^(-cut/20). Below the threshold the parts sum
// back to x; however hard the compressor works, the band never drops by more than the cut.
std::string correctiveCutGraph(const CorrectiveCut& cut, std::string_view input, std::string_view output);

// Trim and corrective cuts from the input label to "tone_in", then the band-limited saturation
// (low band into a tanh clipper, high band through the exciter into an atan clipper) mixed under the dry
// signal, ending in the output label. No trailing ";". A negative mix weight is applied as an inversion
// of its branch (FFmpeg's amix takes the magnitude of a negative weight).
std::string buildSaturationStage(const FinishingPreset& preset, const CorrectivePlan& plan,
                                 std::string_view input, std::string_view output,
                                 const PremiumFinishingPack& pack);

// "asoftclip=type=...:threshold=...:output=..." at the render rate, values held inside FFmpeg's ranges.
// Both saturation bands clip at the render rate. The low band's input is low-passed, so the harmonics that
// would fold back over Nyquist lie a hundred and more orders up and are far below hearing. The high band is
// mixed some 25 dB under the dry signal and its level sits low on the atan curve, so what its harmonics fold
// back lies 60 dB and more under the master; oversampling it cost a quarter of the body's head.
std::string softclipFilter(std::string_view type, double threshold, double output);

// A soft clipper run at `factor` times the render rate (soxr there and back, so the branch keeps its level
// and its timing). FFmpeg 5.1's own `oversample` option loses about 6 dB on the way (4.4 to 5.8 dB, depending
// on frequency) and delays by a frame: every clipped branch came out that much quieter than its settings say,
// and the lows that bypass the pre-limit clipper came out that much louder than the body.
std::string oversampledSoftclip(std::string_view type, double threshold, double output, int renderSampleRate,
                                int factor);

// The pre-limit clipper shaves the body's peaks at twice the render rate: its third harmonics of anything up
// to the render band's top fold back only above that band, where the way down removes them, and the fifth
// harmonics, many dB lower still, fold into the band only from its top few kHz. Four times cost twice as much
// for a difference far below the limiter's own.
inline constexpr int kPreLimitClipperOversampling = 2;

// soxr's precision (bits) around the clippers: the clipped branches are mixed at a few dB below the dry
// signal or feed the limiter, so 20 bits (about 120 dB of image rejection) is ample and costs half of 28.
inline constexpr int kClipperResamplerPrecision = 20;

}  // namespace zantoro
