#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zantoro {

// A block of 32-bit float PCM frames, planar (one run of `frameCapacity` samples per channel) or
// interleaved (frame after frame, channel 0 first). Readers produce planar buffers.
// max(sample rate, 1) for every division by the rate; a rate that is not a finite number counts as 1 so
// that durations never become NaN.
inline double rateForDivision(double sampleRate) {
    return (sampleRate >= 1.0 && sampleRate <= 1e300) ? sampleRate : 1.0;
}

class PcmBuffer {
public:
    PcmBuffer() = default;

    // A zeroed buffer; no value when the sample count does not fit in memory. A buffer of 0 channels or
    // 0 capacity has no channel data.
    static std::optional<PcmBuffer> allocate(double sampleRate, uint32_t channelCount, uint32_t frameCapacity,
                                             bool isInterleaved = false);
    // Planar buffer holding the given channels (all the same length; a ragged set gives no value).
    static std::optional<PcmBuffer> fromChannels(double sampleRate,
                                                 const std::vector<std::vector<float>>& channels);
    // Interleaved buffer from frame-after-frame samples (a size that is not a whole number of frames gives
    // no value).
    static std::optional<PcmBuffer> fromInterleaved(double sampleRate, uint32_t channelCount,
                                                    const std::vector<float>& samples);

    double sampleRate() const { return sampleRate_; }
    uint32_t channelCount() const { return channelCount_; }
    bool isInterleaved() const { return isInterleaved_; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(uint32_t frames);

    bool hasFloatChannelData() const { return !samples_.empty(); }
    // Distance in floats between two frames of one channel: 1 (planar) or the channel count (interleaved).
    std::size_t stride() const { return isInterleaved_ ? channelCount_ : 1; }
    // First sample of a channel; step through it with stride(). Null without channel data.
    float* channelData(uint32_t channel);
    const float* channelData(uint32_t channel) const;

    float sample(uint32_t channel, uint32_t frame) const { return channelData(channel)[frame * stride()]; }
    void setSample(uint32_t channel, uint32_t frame, float value) {
        channelData(channel)[frame * stride()] = value;
    }

    // Duration of the frames held: frame length / max(sample rate, 1).
    double duration() const;

    // The whole sample memory (capacity × channels floats) in the buffer's own layout.
    float* data() { return samples_.data(); }
    const float* data() const { return samples_.data(); }
    std::size_t sampleCount() const { return samples_.size(); }

private:
    double sampleRate_ = 0;
    uint32_t channelCount_ = 0;
    bool isInterleaved_ = false;
    uint32_t frameCapacity_ = 0;
    uint32_t frameLength_ = 0;
    std::vector<float> samples_;
};

}  // namespace zantoro
