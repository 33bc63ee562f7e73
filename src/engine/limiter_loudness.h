#pragma once

#include <cstdint>
#include <vector>

#include "audio/pcm_buffer.h"

namespace zantoro {

// How much loudness the final pass's peak limiter will take from the body, estimated in process before the
// first attempt runs: the body's peaks (interpolated between samples) and its K-weighted power are read once,
// a few samples to a group; then for any drive a lookahead limiter with the final pass's attack and release
// (a gain that ramps down across the attack to meet each peak and back up across the release, as FFmpeg's
// alimiter moves) runs over the groups, and the power under its gain is gated as BS.1770 gates it. One drive
// costs a few milliseconds a minute of audio, so a solver can ask for as many as it likes.
//
// The drive is how far the body's peak goes over the limit (dB): the limiter scales with its input, so the
// loss depends on the drive alone.
class LimiterLoudnessEstimate {
public:
    LimiterLoudnessEstimate() = default;
    // `frames` frames of `body` from `startFrame` (clamped to the buffer). Too short for one 400 ms block,
    // silent, or not float data: not usable. The drive counts from the largest peak the estimate finds, so
    // that its peaks stand to each other as the limiter's do.
    // A stretch shorter than the meter's block is read `loops` extra times over, as the meter reads it.
    LimiterLoudnessEstimate(const PcmBuffer& body, int64_t startFrame, int64_t frames, double attackMs,
                            double releaseMs, int loops = 0);

    bool usable() const { return usable_; }
    // The body's gated loudness as this estimate reads it (close to the meter's).
    double unlimitedLufs() const { return unlimitedLufs_; }
    // LU the limiter takes at `driveDb` (0 at or below 0 dB; NaN when not usable).
    double lossAt(double driveDb) const;

private:
    double limitedLufs(double threshold) const;

    bool usable_ = false;
    double peakMax_ = 0;
    double unlimitedLufs_ = 0;
    int attackGroups_ = 1;
    double releaseGroups_ = 1;
    int groupFrames_ = 1;
    int groupsPerBlock_ = 1;    // a 100 ms gating step
    std::vector<float> peak_;   // per group: the largest |sample| over the channels, between samples too
    std::vector<float> power_;  // per group: K-weighted power summed over frames and channels
};

}  // namespace zantoro
