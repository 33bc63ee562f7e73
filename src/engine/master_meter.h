#pragma once

#include <cstdint>
#include <memory>

#include "audio/pcm_buffer.h"
#include "engine/final_pass.h"

namespace zantoro {

// The engine's own reading of what it wrote: BS.1770 gated integrated loudness and the 4× oversampled true
// peak (the largest over the channels) of `frames` frames from `startFrame` (clamped to the buffer), as
// libebur128 reads them (its loudness, and its true-peak interpolator to the last bit), in full precision
// (truePeakUncertaintyDb 0). A stretch shorter than the meter's 400 ms block
// is read `loops` extra times over, the loudness of the same sound played on. Silence reads -inf.
Ebur128Summary measureLoudness(const PcmBuffer& buffer, int64_t startFrame, int64_t frames, int loops = 0);

// The same reading (to the last bit) of a buffer that fills while it is read: a pass's output is measured as
// it arrives, on a core the pass leaves idle, instead of after the pass. Frames `startFrame` ..
// `startFrame + frames` of the buffer are read as they become available; no loops.
class StreamingLoudnessMeter {
public:
    StreamingLoudnessMeter(double sampleRate, uint32_t channels, int64_t startFrame, int64_t frames);
    ~StreamingLoudnessMeter();
    StreamingLoudnessMeter(const StreamingLoudnessMeter&) = delete;
    StreamingLoudnessMeter& operator=(const StreamingLoudnessMeter&) = delete;

    // Reads what it has not read of the buffer's first `availableFrames` frames (in whole chunks).
    void add(const PcmBuffer& buffer, int64_t availableFrames) { add(buffer, availableFrames, false); }
    // Reads the rest of the buffer's frames (its frame length) and gives the reading.
    Ebur128Summary finish(const PcmBuffer& buffer);

private:
    static constexpr int64_t kChunk = 4096;
    void add(const PcmBuffer& buffer, int64_t availableFrames, bool last);
    struct State;
    int64_t start_, end_, read_;
    uint32_t channels_;
    std::unique_ptr<State> state_;
};

}  // namespace zantoro
