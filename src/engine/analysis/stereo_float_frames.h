#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zantoro {

// One frame of the interleaved stereo float32 little-endian PCM that ffmpeg pipes to the analysis passes,
// read without assuming alignment.
inline void readStereoFloatFrame(const uint8_t* bytes, size_t frame, double& left, double& right) {
    uint32_t raw[2];
    std::memcpy(raw, bytes + frame * 8, 8);
    if constexpr (std::endian::native == std::endian::big) {
        raw[0] = __builtin_bswap32(raw[0]);
        raw[1] = __builtin_bswap32(raw[1]);
    }
    float l, r;
    std::memcpy(&l, &raw[0], 4);
    std::memcpy(&r, &raw[1], 4);
    left = l;
    right = r;
}

}  // namespace zantoro
