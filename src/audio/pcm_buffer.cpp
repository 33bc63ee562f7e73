/*
 * Builds sample buffers in planar or interleaved layout and locates channels inside them. Both
 * copying factories check the input's shape, take zeroed memory from allocate, copy the samples
 * and then set the frame length, which allocate leaves at 0. Bad shapes and failed allocations
 * come back as an empty optional. Planar offsets derive from the capacity, so changing the frame
 * length moves no channel.
 */
#include "audio/pcm_buffer.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/huge_pages.h"

namespace zantoro {

std::optional<PcmBuffer> PcmBuffer::allocate(double sampleRate, uint32_t channelCount, uint32_t frameCapacity,
                                             bool isInterleaved) {
    PcmBuffer buffer;
    buffer.sampleRate_ = sampleRate;
    buffer.channelCount_ = channelCount;
    buffer.isInterleaved_ = isInterleaved;
    buffer.frameCapacity_ = frameCapacity;
    // Widened before multiplying, since 2 channels of 3,000,000,000 frames already exceed 32 bits.
    const uint64_t count = uint64_t{channelCount} * frameCapacity;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(float)) return std::nullopt;
    try {
        // Minutes of audio: huge pages spare a page fault for every 4 KiB of its first write.
        assignAdvised(buffer.samples_, static_cast<std::size_t>(count), 0.0f);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        // std::vector throws this for a size above its max_size(), which can lie below the limit
        // checked above.
        return std::nullopt;
    }
    return buffer;
}

std::optional<PcmBuffer> PcmBuffer::fromChannels(double sampleRate,
                                                 const std::vector<std::vector<float>>& channels) {
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    for (const auto& channel : channels) {
        if (channel.size() != frames) return std::nullopt;
    }
    if (frames > std::numeric_limits<uint32_t>::max() ||
        channels.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    auto buffer = allocate(sampleRate, static_cast<uint32_t>(channels.size()), static_cast<uint32_t>(frames));
    if (!buffer) return std::nullopt;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // channelData is null for zero frames, but then the range is empty and nothing is written.
        std::copy(channels[c].begin(), channels[c].end(), buffer->channelData(static_cast<uint32_t>(c)));
    }
    buffer->setFrameLength(static_cast<uint32_t>(frames));
    return buffer;
}

std::optional<PcmBuffer> PcmBuffer::fromInterleaved(double sampleRate, uint32_t channelCount,
                                                    const std::vector<float>& samples) {
    // Handled first because the remainder and division below need a nonzero channel count.
    if (channelCount == 0) {
        if (!samples.empty()) return std::nullopt;
        return allocate(sampleRate, 0, 0, true);
    }
    if (samples.size() % channelCount != 0) return std::nullopt;
    const std::size_t frames = samples.size() / channelCount;
    if (frames > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    auto buffer = allocate(sampleRate, channelCount, static_cast<uint32_t>(frames), true);
    if (!buffer) return std::nullopt;
    std::copy(samples.begin(), samples.end(), buffer->data());
    buffer->setFrameLength(static_cast<uint32_t>(frames));
    return buffer;
}

void PcmBuffer::setFrameLength(uint32_t frames) {
    frameLength_ = std::min(frames, frameCapacity_);
}

float* PcmBuffer::channelData(uint32_t channel) {
    if (samples_.empty() || channel >= channelCount_) return nullptr;
    // With a capacity of 1000, channel 1 starts at float 1000 in planar layout and at float 1 in
    // interleaved layout.
    return samples_.data() + (isInterleaved_ ? std::size_t{channel} : std::size_t{channel} * frameCapacity_);
}

const float* PcmBuffer::channelData(uint32_t channel) const {
    // The cast lets both overloads share one offset rule; the non-const one must therefore go on
    // writing nothing to the buffer.
    return const_cast<PcmBuffer*>(this)->channelData(channel);
}

double PcmBuffer::duration() const {
    return static_cast<double>(frameLength_) / rateForDivision(sampleRate_);
}

}  // namespace zantoro
