#pragma once

#include <cstdint>

#include "audio/pcm_buffer.h"

namespace zantoro {

// The final limiter's gain reduction follows the loudest moments. On a mix whose peaks are kick and bass
// these are the moments the low end carries its energy, so a hard-driven limiter thins the low end against
// the sustained mids (3-4 dB below 125 Hz at -9 LUFS on a kick-driven song); on a dynamic orchestral
// passage it ducks the loud, dark tutti and leaves the quieter, brighter moments, so the highs come up
// (3 dB at 4 kHz with 12 dB of gain reduction). A lighter simulation of the limiter on the body predicts
// both; the final pass gives them back by shelves ahead of the limiter.
struct FinalLimiterDrive {
    double gainDb = 0;   // gain into the limiter (the one the loudness loop will land on)
    double limitDb = 0;  // its limit (dBFS)
    double attackMs = 1;
    double releaseMs = 40;
};

// Change against the 1 kHz octave, dB, that the limiter's gain reduction brings: of the 31, 63 and 125 Hz
// octaves the one that loses most (a kick's attack sits an octave above its body, where the limiter ducks
// hardest; 0 when none loses), and of the 2, 4 and 8 kHz octaves the one that gains most (0 when none
// gains).
struct LimiterToneChange {
    double lowDb = 0;
    double highDb = 0;
    double highCentreHz = 4000;  // the high octave that gains most
};

// Over `frames` frames of `body` from `startFrame`; no change when the limiter would not act or the body
// carries no 1 kHz octave.
LimiterToneChange predictedLimiterToneChange(const PcmBuffer& body, int64_t startFrame, int64_t frames,
                                             const FinalLimiterDrive& drive);

// What gives back what the limiter is predicted to move beyond a small change (that is left as a loud
// master's own balance): a low shelf lifting the lows (0...kMaximumToneShelfDb) and an octave-wide cut at
// the high octave that gains most (-kMaximumToneShelfDb...0).
inline constexpr double kLowEndShelfHz = 180;
inline constexpr double kMaximumToneShelfDb = 3.0;
double lowEndShelfDb(double predictedLowChangeDb);
double highEndCutDb(double predictedHighChangeDb);

// `frames` frames of `body` from `startFrame` through the final pass's low shelf (FFmpeg's lowshelf, Q 0.7)
// and high cut (its equalizer, an octave wide): what its limiter will be fed, for estimates made before it
// runs; and how far the shelves moved the largest sample (dB).
struct ShelvedBody {
    PcmBuffer buffer;
    double peakChangeDb = 0;
};
ShelvedBody withToneShelves(const PcmBuffer& body, int64_t startFrame, int64_t frames, double lowShelfDb,
                            double highCutDb, double highCutHz);

// Below this projected overshoot (dB of the limiter's ceiling) the limiter moves the balance too little to
// matter.
inline constexpr double kToneCheckOvershootDb = 1.5;

}  // namespace zantoro
