// The soft clipper and look-ahead limiter stages of OpenMasteringPreviewDSP.
#include <algorithm>
#include <cmath>

#include "preview/open_mastering_preview_dsp.h"
#include "preview/open_preview_math.h"

namespace zantoro {

namespace {

// The division runs in double and has no zero guard here, so callers pass a positive `out`: one
// floors both arguments at 1e-9, the other calls it only when `out` is above that.
inline float dbRatio(float in, float out) {
    return static_cast<float>(previewDb(static_cast<double>(in) / static_cast<double>(out)));
}

}  // namespace

// Works in place on shapedFrame_ and also feeds the shave meter. The channel count is cut to what
// both the frame and the DSP hold; with no channels left, even the meter stays as it was.
void OpenMasteringPreviewDSP::applySoftClipper(int K) {
    const int n = std::min({K, static_cast<int>(shapedFrame_.size()), channelCount_});
    if (n <= 0) return;
    const OpenPreviewSettings& s = settings_;
    // With a drive this close to unity the frame passes untouched, without threshold or makeup
    // gain. The clipper state is cleared on each bypassed frame, so old signal cannot leak in when
    // the drive rises again, and the meter keeps falling instead of freezing.
    if (s.clipperDriveGain <= 1.0001f) {
        peakClipper_.reset();
        clipperShaveMeterDb_ *= s.clipperReleaseCoefficient;
        if (clipperShaveMeterDb_ < 0.01f) clipperShaveMeterDb_ = 0.0f;
        return;
    }
    float* frame = shapedFrame_.data();
    float peak = 0.0f;
    if (n == 2) {
        // The check comes before the clipper because peakClipper_ keeps state between frames. The
        // peak is taken after the drive but before clipping.
        const float l = finiteOrZero(frame[0] * s.clipperDriveGain);
        const float r = finiteOrZero(frame[1] * s.clipperDriveGain);
        peak = std::max(std::abs(l), std::abs(r));
        const auto [cl, cr] = peakClipper_.processStereo(l, r, s.clipperThreshold, s.clipperOutputGain);
        frame[0] = cl * s.clipperMakeupGain;
        frame[1] = cr * s.clipperMakeupGain;
    } else {
        for (int c = 0; c < n; ++c) {
            const float x = finiteOrZero(frame[c] * s.clipperDriveGain);
            peak = std::max(peak, std::abs(x));
            frame[c] =
                peakClipper_.process(x, c, s.clipperThreshold, s.clipperOutputGain) * s.clipperMakeupGain;
        }
    }
    float inputLevel = 0.0f;
    float outputEstimate = 0.0f;
    if (peak > 1e-9f) {
        // The threshold divides the peak below, so it is kept at 1e-6 or more. The finite test
        // comes first because clamp would let a NaN through.
        const float t =
            std::isfinite(s.clipperThreshold) ? std::clamp(s.clipperThreshold, 1e-6f, 1.0f) : 1e-6f;
        // The meter works from a tanh estimate, not from the samples peakClipper_ returned. Both
        // levels carry the factor m, so it cancels in the ratio: peak 1.0 with t 0.5 gives 0.5 *
        // tanh(2), about 0.482, a shave of about 6.3 dB whatever m is, as long as the 1e-9 floors
        // do not apply.
        const float m = std::max(1e-9f, s.clipperOutputGain * 0.5f * s.clipperMakeupGain);
        inputLevel = peak * m;
        // tanh is monotonic, so the largest per-channel estimate is the estimate of the largest peak.
        outputEstimate = std::max(0.0f, previewTanh(peak / t) * t * m);
    }
    updateClipperShaveMeter(inputLevel, outputEstimate);
}

// Rises at once to a larger reading and otherwise decays by one factor per frame. The cut to zero
// below 0.01 dB ends a decay that would otherwise only approach zero.
void OpenMasteringPreviewDSP::updateClipperShaveMeter(float in, float out) {
    const float v = in > out ? dbRatio(std::max(in, 1e-9f), std::max(out, 1e-9f)) : 0.0f;
    if (v > clipperShaveMeterDb_) {
        clipperShaveMeterDb_ = v;
    } else {
        clipperShaveMeterDb_ *= settings_.clipperReleaseCoefficient;
        if (clipperShaveMeterDb_ < 0.01f) clipperShaveMeterDb_ = 0.0f;
    }
}

void OpenMasteringPreviewDSP::resetLimiterSchedule() {
    // A position of -1 marks an empty slot, since ring indices start at 0.
    std::fill(limiterNextPositions_.begin(), limiterNextPositions_.end(), -1);
    std::fill(limiterNextDeltas_.begin(), limiterNextDeltas_.end(), 0.0f);
    limiterNextIter_ = 0;
    limiterNextLength_ = 0;
}

void OpenMasteringPreviewDSP::resetLimiter() {
    std::fill(limiterBuffer_.begin(), limiterBuffer_.end(), 0.0f);
    std::fill(limiterPeakBuffer_.begin(), limiterPeakBuffer_.end(), 0.0f);
    resetLimiterSchedule();
    limiterPosition_ = 0;
    // Zero history sends limiterPeak back to the raw samples and holds off interpolation until
    // four new frames are in the ring.
    limiterHistoryFrames_ = 0;
    limiterGainReductionMeterDb_ = 0.0f;
    limiterAttenuation_ = 1.0f;
    limiterDelta_ = 0.0f;
}

float OpenMasteringPreviewDSP::limiterFramePeak(int i, int n) const {
    const int count = std::min(n, channelCount_);
    // Frames are interleaved with a stride of channelCount_, even when fewer channels are being
    // processed.
    const float* frame = limiterBuffer_.data() + static_cast<size_t>(i) * static_cast<size_t>(channelCount_);
    float peak = 0.0f;
    for (int c = 0; c < count; ++c) peak = std::max(peak, std::abs(frame[c]));
    return peak;
}

float OpenMasteringPreviewDSP::limiterPeak(int i, int n) const {
    // Entries here start as plain sample peaks and are replaced by the interpolated peak two
    // frames later.
    if (limiterHistoryFrames_ >= 4) return limiterPeakBuffer_[static_cast<size_t>(i)];
    return limiterFramePeak(i, n);
}

float OpenMasteringPreviewDSP::limiterInterpolatedPeak(int i, int n) const {
    const int B = limiterBufferFrameCount_;
    const size_t C = static_cast<size_t>(channelCount_);
    // Ring indices of frames i-1 ... i+2 (i is within the ring) without a division: at most a few steps
    // of B even for the tiny rings of very low rates.
    auto wrap = [B](int frame) {
        while (frame >= B) frame -= B;
        while (frame < 0) frame += B;
        return static_cast<size_t>(frame);
    };
    const float* f0 = limiterBuffer_.data() + wrap(i - 1) * C;
    const float* f1 = limiterBuffer_.data() + wrap(i) * C;
    const float* f2 = limiterBuffer_.data() + wrap(i + 1) * C;
    const float* f3 = limiterBuffer_.data() + wrap(i + 2) * C;
    const int count = std::min(n, channelCount_);
    float peak = 0.0f;
    for (int c = 0; c < count; ++c) {
        const float p0 = f0[c];
        const float p1 = f1[c];
        const float p2 = f2[c];
        const float p3 = f3[c];
        // Both end samples count, so the result is never below the sample peak of frame i or i+1.
        peak = std::max({peak, std::abs(p1), std::abs(p2)});
        const float k1 = p2 - p0;
        const float k2 = 2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3;
        const float k3 = -p0 + 3.0f * p1 - 3.0f * p2 + p3;
        for (const float t : {0.25f, 0.5f, 0.75f}) {
            // Cubic through p1 at t=0 and p2 at t=1, with p0 and p3 shaping the slopes. For
            // samples 0, 1, 1, 0 the middle point is 0.5 * (2 + 0.5 - 0.25) = 1.125, a peak that
            // the samples alone would not show.
            const float y = 0.5f * (2.0f * p1 + k1 * t + k2 * t * t + k3 * t * t * t);
            peak = std::max(peak, std::abs(y));
        }
    }
    return peak;
}

// Plans a ramp down to the gain this peak needs and a release slope to follow it. With ceiling
// 0.9, peak 1.8, current gain 1 and B = 100, patt is 0.5 and delta is -0.005 per frame; a release
// of 4800 frames gives an rdelta of about 0.0001.
void OpenMasteringPreviewDSP::limiterScheduleAttenuation(int idx, int n, float peak, float cf) {
    const int B = limiterBufferFrameCount_;
    const float r = cf / std::max(1e-9f, peak);
    const float patt = std::min(1.0f, r);
    const float releaseFrames =
        std::max(1.0f, settings_.limiterReleaseSeconds * static_cast<float>(std::max(1.0, fs_)));
    const float rdelta = (1.0f - patt) / releaseFrames;
    const float delta = (patt - limiterAttenuation_) / static_cast<float>(std::max(1, B));

    // The new peak needs a steeper fall than the one under way, so it takes over at once and
    // replaces the whole queue. Its release slope waits in slot 0 until frame idx leaves the ring.
    if (delta < limiterDelta_) {
        limiterDelta_ = delta;
        limiterNextPositions_[0] = idx;
        limiterNextDeltas_[0] = rdelta;
        limiterNextLength_ = 1;
        limiterNextIter_ = 0;
        if (B >= 2) limiterNextPositions_[1] = -1;
        return;
    }
    // The current slope is kept, so look for the first queued peak whose following slope would
    // leave the gain too high at the new peak. If none is found, the plan already covers it and
    // nothing changes.
    for (int i = 0; i < limiterNextLength_; ++i) {
        const int j = (limiterNextIter_ + i) % B;
        const int p = limiterNextPositions_[static_cast<size_t>(j)];
        if (p == -1) continue;
        const float pp = limiterPeak(p, n);
        // Frames from the queued peak to the write position, across the wrap: B = 100, p = 10 and
        // position 30 give 20. Going from gain 0.8 to 0.6 over them needs a slope of -0.01.
        const int dist = std::max(1, (B - p + limiterPosition_) % B);
        const float pdelta = (r - cf / std::max(1e-9f, pp)) / static_cast<float>(dist);
        if (limiterNextDeltas_[static_cast<size_t>(j)] > pdelta) {
            limiterNextDeltas_[static_cast<size_t>(j)] = pdelta;
            // The new peak goes right after entry i, and the shortened length drops the entries
            // that followed. L stays below B so that the slot cannot lap the queue's front.
            const int L = std::min(B - 1, i + 1);
            const size_t slot = static_cast<size_t>((limiterNextIter_ + L) % B);
            limiterNextPositions_[slot] = idx;
            limiterNextDeltas_[slot] = rdelta;
            if (B >= 2) limiterNextPositions_[static_cast<size_t>((limiterNextIter_ + L + 1) % B)] = -1;
            limiterNextLength_ = std::min(L + 1, B);
            return;
        }
    }
}

void OpenMasteringPreviewDSP::updateLimiterGainReductionMeter(float in, float out) {
    const float att = limiterAttenuation_;
    // At unity (most frames) -20 log10(1) is -0, floored to the same 0 without the logarithm.
    const float gA = att == 1.0f                           ? 0.0f
                     : (std::isfinite(att) && att > 1e-9f) ? std::max(0.0f, -20.0f * std::log10(att))
                                                           : 120.0f;
    // `in` is measured after the limiter gain, so this ratio shows only what the hard clip
    // removed. The meter takes the larger of the two reductions, not their sum.
    const float gIO = (in > out && out > 1e-9f) ? dbRatio(in, out) : 0.0f;
    const float g = std::max(gA, gIO);
    if (g > limiterGainReductionMeterDb_) {
        limiterGainReductionMeterDb_ = g;
        return;
    }
    // The exponential is computed again only when the release time changes. After one release time
    // the meter has fallen to about 37 percent.
    if (settings_.limiterReleaseSeconds != meterReleaseSecondsCache_) {
        meterReleaseSecondsCache_ = settings_.limiterReleaseSeconds;
        meterReleaseFactor_ = static_cast<float>(
            std::exp(-1.0 / std::max(1.0, static_cast<double>(meterReleaseSecondsCache_) * fs_)));
    }
    limiterGainReductionMeterDb_ *= meterReleaseFactor_;
    if (limiterGainReductionMeterDb_ < 0.01f) limiterGainReductionMeterDb_ = 0.0f;
}

// Writes at pos and reads at pos + 1, the oldest slot, which gives the delay of B - 1 calls: with
// B = 4 and pos 3, slot 0 comes out, written three calls before.
void OpenMasteringPreviewDSP::applyLimiter(int K) {
    const int C = channelCount_;
    const int n = std::min({K, C, static_cast<int>(shapedFrame_.size())});
    const int B = limiterBufferFrameCount_;
    if (n <= 0 || B <= 0) return;
    const OpenPreviewSettings& s = settings_;
    float* frame = shapedFrame_.data();
    const int pos = limiterPosition_;

    // 1. Write the driven frame into the ring.
    float* slot = limiterBuffer_.data() + static_cast<size_t>(pos) * static_cast<size_t>(C);
    float framePeak = 0.0f;
    for (int c = 0; c < n; ++c) {
        const float v = sanitizeSample(frame[c] * s.limiterDriveGain);
        slot[c] = v;
        framePeak = std::max(framePeak, std::abs(v));
    }
    // Unused channels are zeroed so that samples from the previous lap do not remain in the slot.
    for (int c = n; c < C; ++c) slot[c] = 0.0f;
    limiterPeakBuffer_[static_cast<size_t>(pos)] = framePeak;

    // 2. Inter-sample peak of the frame two behind, once four frames exist around it.
    int idx = pos;
    float peak = framePeak;
    if (limiterHistoryFrames_ >= 3) {
        // Interpolation around idx needs one frame before it and two after, and pos is the newest
        // available. With B = 100 and pos 1, idx is 99 and the frames read are 98, 99, 0 and 1.
        idx = ((pos - 2) % B + B) % B;
        peak = limiterInterpolatedPeak(idx, n);
        limiterPeakBuffer_[static_cast<size_t>(idx)] = peak;
    }
    limiterHistoryFrames_ += 1;

    // 3. Schedule a gain change for a peak above the ceiling.
    const float cf = std::max(s.limiterCeiling, 1e-9f);
    if (peak > cf) limiterScheduleAttenuation(idx, n, peak, cf);

    // 4. The oldest frame leaves the ring.
    const int out = (pos + 1) % B;
    const float outPeak = limiterPeak(out, n);

    // 5. Advance the gain.
    float att = limiterAttenuation_ + limiterDelta_;
    if (!std::isfinite(att)) att = 1.0f;
    limiterAttenuation_ = std::clamp(att, 1e-13f, 1.0f);

    // 6. Output: gain, hard clip at the ceiling, trim, final limit.
    const float* oldest = limiterBuffer_.data() + static_cast<size_t>(out) * static_cast<size_t>(C);
    float meterIn = 0.0f;
    float meterOut = 0.0f;
    for (int c = 0; c < n; ++c) {
        const float y = oldest[c] * limiterAttenuation_;
        // Holds the sample to the ceiling wherever the gain ramp stands at this frame.
        const float clipped = std::clamp(y, -cf, cf);
        frame[c] = sanitizeSample(clipped * s.outputTrimGain, 1.0f);
        meterIn = std::max(meterIn, std::abs(y));
        meterOut = std::max(meterOut, std::abs(clipped));
    }
    updateLimiterGainReductionMeter(meterIn, meterOut);

    // 7. Pick up a scheduled change that starts at the frame leaving now.
    if (limiterNextLength_ > 0 && limiterNextPositions_[static_cast<size_t>(limiterNextIter_)] == out) {
        limiterDelta_ = limiterNextDeltas_[static_cast<size_t>(limiterNextIter_)];
        // Sets the gain to exactly what the leaving peak needs, so errors from the ramp do not
        // carry into the next slope. This frame is already written, so both new values first act
        // on the next call.
        limiterAttenuation_ = std::min(1.0f, cf / std::max(1e-9f, outPeak));
        limiterNextLength_ -= 1;
        limiterNextPositions_[static_cast<size_t>(limiterNextIter_)] = -1;
        limiterNextIter_ = (limiterNextIter_ + 1) % B;
    }

    // 8. Limits.
    if (limiterAttenuation_ > 1.0f) {
        limiterAttenuation_ = 1.0f;
        limiterDelta_ = 0.0f;
        resetLimiterSchedule();
    } else if (limiterAttenuation_ <= 0.0f) {
        limiterAttenuation_ = 1e-13f;
        limiterDelta_ = 1.0f / (s.limiterReleaseSeconds * static_cast<float>(std::max(1.0, fs_)));
    } else if (limiterAttenuation_ != 1.0f && 1.0f - limiterAttenuation_ < 1e-13f) {
        limiterAttenuation_ = 1.0f;
    }
    // A finished release: the gain is back at 1 with nothing scheduled, so the limiter is idle. Without
    // this the release slope would stay set for ever and the limiter would count as busy.
    if (limiterAttenuation_ >= 1.0f && limiterDelta_ > 0.0f && limiterNextLength_ == 0) limiterDelta_ = 0.0f;
    // isLimiterBusy tests the slope against exact zero, so a negligible remainder must be cleared
    // for the limiter to count as idle.
    if (limiterDelta_ != 0.0f && std::abs(limiterDelta_) < 1e-14f) limiterDelta_ = 0.0f;

    // 9. Advance the ring.
    limiterPosition_ = out;
}

}  // namespace zantoro
