/*
 * Scans contiguous float samples eight at a time with one running result per lane, then merges the
 * lanes and finishes the remainder singly; other strides go through the single-sample loop alone.
 */
#include "audio/vector_kernels.h"

#include <cmath>

namespace zantoro {

float maxMagnitude(const float* samples, std::size_t stride, std::size_t n) {
    float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    if (stride == 1) {
        for (; i + 8 <= n; i += 8) {
            for (int k = 0; k < 8; ++k) {
                const float a = std::fabs(samples[i + k]);
                // A NaN compares false, so the lane keeps its value.
                lanes[k] = a > lanes[k] ? a : lanes[k];
            }
        }
    }
    float largest = 0.0f;
    for (float lane : lanes) largest = lane > largest ? lane : largest;
    for (; i < n; ++i) {
        const float a = std::fabs(samples[i * stride]);
        largest = a > largest ? a : largest;
    }
    return largest;
}

float sumOfSquares(const float* samples, std::size_t stride, std::size_t n) {
    float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    if (stride == 1) {
        for (; i + 8 <= n; i += 8) {
            for (int k = 0; k < 8; ++k) lanes[k] += samples[i + k] * samples[i + k];
        }
    }
    float sum =
        ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    // At stride 1, 19 samples leave 3 for this loop; at other strides i is still 0 and it takes
    // all of them.
    for (; i < n; ++i) sum += samples[i * stride] * samples[i * stride];
    return sum;
}

}  // namespace zantoro
