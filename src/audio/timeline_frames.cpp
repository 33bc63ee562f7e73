#include "audio/timeline_frames.h"

#include <cfloat>
#include <cmath>

#include "audio/pcm_buffer.h"

namespace zantoro {

namespace {

constexpr double kLargestFrame = 4.0e18;

}  // namespace

int64_t frameAtTime(double seconds, double sampleRate) {
    const double product = seconds * rateForDivision(sampleRate);
    if (!(product > 0)) return 0;
    if (product >= kLargestFrame) return static_cast<int64_t>(kLargestFrame);
    // The division and the multiplication each round once: a frame's own time comes back within a few
    // units in the last place of the frame number, far closer than any time meant inside the frame before.
    const double next = std::ceil(product);
    const double tolerance = 8 * DBL_EPSILON * product;
    return static_cast<int64_t>(next - product <= tolerance ? next : std::floor(product));
}

double timeAtFrame(int64_t frame, double sampleRate) {
    return static_cast<double>(frame) / rateForDivision(sampleRate);
}

bool framesHoldTime(double startTime, int64_t frameCount, double time, double sampleRate) {
    if (!std::isfinite(time)) return false;
    const int64_t first = frameAtTime(startTime, sampleRate);
    const int64_t frame = frameAtTime(time, sampleRate);
    return first <= frame && frame < first + frameCount;
}

}  // namespace zantoro
