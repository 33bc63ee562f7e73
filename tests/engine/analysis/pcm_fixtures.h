#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace zantoro::test {

// Interleaved stereo float32 little-endian bytes, as the 24 kHz analysis and inspection pipes deliver.
inline std::vector<uint8_t> stereoPcm(size_t frames,
                                      const std::function<std::pair<float, float>(size_t)>& frame) {
    std::vector<uint8_t> bytes(frames * 8);
    for (size_t i = 0; i < frames; ++i) {
        auto [l, r] = frame(i);
        std::memcpy(bytes.data() + i * 8, &l, 4);
        std::memcpy(bytes.data() + i * 8 + 4, &r, 4);
    }
    return bytes;
}

}  // namespace zantoro::test
