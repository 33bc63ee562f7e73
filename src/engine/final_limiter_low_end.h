#pragma once

#include <cstdint>

#include "audio/pcm_buffer.h"

namespace zantoro {

// The final limiter's gain reduction follows the loudest moments; on a mix whose peaks are kick and bass
// these are the moments the low end carries its energy, so a hard-driven limiter thins the low end against
// the sustained mids (3-4 dB below 125 Hz at -9 LUFS on a kick-driven song). A lighter, slower
// simulation of the limiter on the body predicts that loss; the final pass lifts the lows by a shelf before
// the limiter to give it back.
struct FinalLimiterDrive {
    double gainDb = 0;   // gain into the limiter
    double limitDb = 0;  // its limit (dBFS)
    double attackMs = 1;
    double releaseMs = 40;
};

// Change of the low end against the 1 kHz octave that the limiter's gain reduction brings, in dB (negative:
// the lows lose): of the 31, 63 and 125 Hz octaves the one that loses most (a kick's attack sits an octave
// above its body, where the limiter ducks hardest), over `frames` frames of `body` from `startFrame`. 0 when
// the limiter would not act or the body carries no low end or no 1 kHz octave.
double predictedLimiterLowEndChangeDb(const PcmBuffer& body, int64_t startFrame, int64_t frames,
                                      const FinalLimiterDrive& drive);

// The shelf (dB, 0...kMaximumLowEndShelfDb) that gives back what the limiter is predicted to take beyond
// a small loss, which is left as a loud master's own balance.
inline constexpr double kLowEndShelfHz = 180;
inline constexpr double kMaximumLowEndShelfDb = 3.0;
double lowEndShelfDb(double predictedChangeDb);
// `frames` frames of `body` from `startFrame` through the final pass's low shelf (FFmpeg's lowshelf at
// kLowEndShelfHz, Q 0.7): what its limiter will be fed, for estimates made before it runs; and how far the
// shelf moved the largest sample (dB).
struct ShelvedBody {
    PcmBuffer buffer;
    double peakChangeDb = 0;
};
ShelvedBody withLowEndShelf(const PcmBuffer& body, int64_t startFrame, int64_t frames, double shelfDb);

// Below this projected overshoot (dB of the limiter's ceiling) the limiter takes too little to matter.
inline constexpr double kLowEndCheckOvershootDb = 1.5;

}  // namespace zantoro
