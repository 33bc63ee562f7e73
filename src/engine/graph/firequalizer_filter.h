#pragma once

#include <string>

namespace zantoro {

struct PremiumFinishingPack;

// "entry(f,g);..." from 0 Hz (the first point's gain) to the Nyquist frequency, points above Nyquist
// collapsed onto it, points within 1e-9 Hz merged (the later wins).
std::string firequalizerGainEntries(int sampleRate, const PremiumFinishingPack& pack);

// The pack's base contour as one firequalizer filter with a delay of delaySamples / sampleRate seconds.
// FFmpeg 5.1 refuses an accuracy below 1 and has no "bartlett" window: accuracy is at least 1, and
// bartlett becomes hann.
std::string firequalizerFilter(int sampleRate, int delaySamples, const PremiumFinishingPack& pack);

}  // namespace zantoro
