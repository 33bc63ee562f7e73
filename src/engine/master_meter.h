#pragma once

#include <cstdint>

#include "audio/pcm_buffer.h"
#include "engine/final_pass.h"

namespace zantoro {

// The engine's own reading of what it wrote: BS.1770 gated integrated loudness and the 4× oversampled true
// peak (the largest over the channels) of `frames` frames from `startFrame` (clamped to the buffer), as
// libebur128 reads them (its loudness, and its true-peak interpolator to the last bit), in full precision
// (truePeakUncertaintyDb 0). A stretch shorter than the meter's 400 ms block
// is read `loops` extra times over, the loudness of the same sound played on. Silence reads -inf.
Ebur128Summary measureLoudness(const PcmBuffer& buffer, int64_t startFrame, int64_t frames, int loops = 0);

}  // namespace zantoro
