/*
 * Builds audio whose samples tell which timeline frame they came from, and drives the playback
 * state's render to collect what it plays. A test prepares a slot with a ramp buffer, renders some
 * frames and turns the resulting samples back into frame numbers.
 */
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "audio/pcm_buffer.h"
#include "platform/audio_output_device.h"
#include "preview/pcm_playback_state.h"

namespace zantoro::test {

// Sample value that names its absolute timeline frame (exact in float below 2^24 frames); channel 1
// carries the negative, so a swapped or duplicated channel shows.
inline float rampValue(int64_t frame, int channel) {
    // Dividing by 2^24 changes just the exponent, so no precision is lost; frame 2064 comes back
    // as 2064.
    const float v = static_cast<float>(frame) / 16777216.0f;
    return channel == 0 ? v : -v;
}
inline int64_t rampFrame(float value) {
    // The sign is dropped, so a sample of either channel gives its frame.
    return std::llround(std::fabs(value) * 16777216.0);
}

inline std::shared_ptr<const PcmBuffer> rampBuffer(double rate, uint32_t channels, int64_t firstFrame,
                                                   uint32_t frames) {
    std::vector<std::vector<float>> data(channels, std::vector<float>(frames));
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t i = 0; i < frames; ++i) data[c][i] = rampValue(firstFrame + i, static_cast<int>(c));
    }
    return std::make_shared<const PcmBuffer>(*PcmBuffer::fromChannels(rate, data));
}

inline std::shared_ptr<const PcmBuffer> channelsBuffer(double rate,
                                                       const std::vector<std::vector<float>>& data) {
    return std::make_shared<const PcmBuffer>(*PcmBuffer::fromChannels(rate, data));
}

// Output memory for one render call.
struct Output {
    // The list points into buffers and buffers point into channels, so these vectors must not be
    // resized or the object copied while the list is in use.
    std::vector<std::vector<float>> channels;
    std::vector<OutputBuffer> buffers;
    OutputBufferList list;

    // The fill lies outside the ramp's range, so samples that render leaves unwritten show up as
    // an impossible frame.
    Output(uint32_t channelCount, uint32_t frames, float fill = 7.0f)
        : channels(channelCount, std::vector<float>(frames, fill)), buffers(channelCount) {
        for (uint32_t c = 0; c < channelCount; ++c)
            buffers[c] = OutputBuffer{channels[c].data(), 1, frames * 4};
        list = OutputBufferList{channelCount, buffers.data()};
    }
};

// Renders `frames` frames in blocks of `block` and returns what came out, per channel.
inline std::vector<std::vector<float>> renderFrames(PCMPlaybackState& state, size_t frames, uint32_t block,
                                                    uint32_t channelCount = 2) {
    std::vector<std::vector<float>> result(channelCount);
    size_t done = 0;
    while (done < frames) {
        // The last block may be shorter: 10 frames in blocks of 4 render as 4, 4 and 2. The block
        // must not be zero, or the loop would not advance.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, frames - done));
        Output out(channelCount, n);
        state.render(n, out.list);
        for (uint32_t c = 0; c < channelCount; ++c)
            result[c].insert(result[c].end(), out.channels[c].begin(), out.channels[c].end());
        done += n;
    }
    return result;
}

}  // namespace zantoro::test
