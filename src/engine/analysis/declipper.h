#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zantoro {

// Restores one channel of a clipped source. Samples on the clip level (within 0.1 % of the channel's
// largest or smallest value, where a clipper leaves its plateaus) are unknowns; each stretch of them, with
// the good samples around it, is filled in as an autoregressive model of its neighbourhood predicts it best
// (least squares of the model's prediction error), never inside the level it was clipped at. Clipped runs
// closer than the model's order are solved together. The system of one stretch is banded (a sample is tied
// to the unknowns within the order), so a run costs its length times the order squared: a song clipped
// through a quarter of its samples, in runs of a thousand, is repaired in a few seconds, where a dense solve
// per window grows with the cube of the runs.
struct DeclipSettings {
    int order = 48;             // of the autoregressive model (samples)
    int contextFrames = 1024;   // samples read on each side of a stretch to fit the model
    double levelShare = 0.999;  // a sample at or beyond this share of the channel's extreme is on the clip
    // A restored sample lies at least this share of the level beyond it: twice the tolerance above, so it
    // never reads as on the clip again.
    double pastLevel = 0.002;
};

// The settings for a sample rate: an order of about a millisecond, the context about 20 ms.
DeclipSettings declipSettingsForRate(double sampleRate);

struct DeclipResult {
    std::vector<float> samples;
    int64_t repairedSamples = 0;  // samples that were on the clip level
};

// `gain` scales the result (the repair's pre-trim), so a restored peak above the clip has room.
DeclipResult declipChannel(std::span<const float> input, const DeclipSettings& settings, float gain = 1.0f);
// The same into `output` (as long as the input, not overlapping it), where a render has the room already;
// returns the repaired samples' count.
int64_t declipChannelInto(std::span<const float> input, std::span<float> output,
                          const DeclipSettings& settings, float gain = 1.0f);

}  // namespace zantoro
