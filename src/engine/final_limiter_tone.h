#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/pcm_buffer.h"
#include "engine/analysis/tonal_balance.h"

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

// The octaves the tone check holds: the analysis's, and above them the 16 kHz octave (11.3 kHz up to the
// Nyquist frequency), where a bright song's air and cymbals sit. The 24 kHz analysis copy cannot hold that
// octave, so it is read from the source's own samples.
inline constexpr size_t kTopOctaveBand = kOctaveBandCentresHz.size();
inline constexpr double kTopOctaveHz = 16000;
inline constexpr std::array<double, kTopOctaveBand + 1> kToneBandCentresHz = [] {
    std::array<double, kTopOctaveBand + 1> centres{};
    for (size_t k = 0; k < kTopOctaveBand; ++k) centres[k] = kOctaveBandCentresHz[k];
    centres[kTopOctaveBand] = kTopOctaveHz;
    return centres;
}();

// Per octave band (kToneBandCentresHz), dB.
using OctaveLevels = std::array<double, kToneBandCentresHz.size()>;
constexpr OctaveLevels unknownOctaveLevels() {
    OctaveLevels levels{};
    levels.fill(std::numeric_limits<double>::quiet_NaN());
    return levels;
}

// An octave-wide bell (FFmpeg's equalizer, one octave wide) at an octave band's centre; at the 16 kHz
// octave a high shelf (see kTopOctaveShelfHz).
struct OctaveBell {
    double centreHz = 1000;
    double gainDb = 0;
    bool operator==(const OctaveBell&) const = default;
};

// Change against the 1 kHz octave, dB, that the limiter's gain reduction brings: of the 31, 63 and 125 Hz
// octaves the one that loses most (a kick's attack sits an octave above its body, where the limiter ducks
// hardest; 0 when none loses), and of the 2, 4 and 8 kHz octaves the one that gains most (0 when none
// gains).
struct LimiterToneChange {
    double lowDb = 0;
    double highDb = 0;
    double highCentreHz = 4000;  // the high octave that gains most
    OctaveLevels bandDb{};       // every octave's change (0 at 1 kHz and where a band is silent)
    double reductionDb = 0;      // how much of the 1 kHz octave's power the limiter takes (>= 0)
};

// The body read once, over `frames` frames from `startFrame`, into blocks of a third of a millisecond (its
// peak and the power of each octave of its mid signal): all the prediction needs at any drive, so that it
// can be read before the drive is known, beside other work.
class LimiterToneReading {
public:
    struct Block {
        float peak = 0;                              // largest |sample| of either channel
        float band[kToneBandCentresHz.size()] = {};  // mean square of each octave of the mid signal
    };
    LimiterToneReading() = default;
    LimiterToneReading(const PcmBuffer& body, int64_t startFrame, int64_t frames);
    // No change when the limiter would not act, the body carries no 1 kHz octave or nothing was read.
    LimiterToneChange changeAt(const FinalLimiterDrive& drive) const;

private:
    std::vector<Block> blocks_;
    double rate_ = 0;
};

// Over `frames` frames of `body` from `startFrame`; no change when the limiter would not act or the body
// carries no 1 kHz octave.
LimiterToneChange predictedLimiterToneChange(const PcmBuffer& body, int64_t startFrame, int64_t frames,
                                             const FinalLimiterDrive& drive);

// The mid signal's octave levels against its 1 kHz octave over `frames` frames from `startFrame` (NaN:
// silent, or shorter than one FFT block), summed over FFT bins as octaveBandLevelsDb reads the analysis, so
// that a body and its source's analysis compare band for band.
OctaveLevels midOctaveLevelsDb(const PcmBuffer& buffer, int64_t startFrame, int64_t frames);

// A reading of a source kept for the next render of the same source: the versions of a song are rendered
// from one clip, and each render's tone check needs the source's 16 kHz octave, a pass of transforms over
// the whole source. An entry goes with its source (one whose source is gone never matches another) or, the
// oldest first, beyond `capacity` entries. Safe from any thread; renders of one source that start together
// may each read it.
class SourceReadingCache {
public:
    explicit SourceReadingCache(size_t capacity = 4) : capacity_(capacity) {}
    // The value kept for `source`, else `read()` (kept for it; nothing is kept for no source or a read that
    // throws).
    double valueFor(const std::shared_ptr<const void>& source, const std::function<double()>& read);

private:
    struct Entry {
        std::weak_ptr<const void> source;
        double value = 0;
    };
    std::mutex mutex_;
    std::deque<Entry> entries_;
    size_t capacity_;
};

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
                            double highCutDb, double highCutHz, std::span<const OctaveBell> bells = {});

// The whole chain, not only the final limiter, moves a master's balance: compressors and limiters that
// duck a dynamic source's loud, dark tutti bring its quiet, brighter passages up, and a pack's voicing adds
// its own lift. The final pass checks the master the body and its limiter will make against the source,
// octave by octave, and gives back with octave-wide bells ahead of the limiter what goes beyond the range
// the versions keep (bands the source barely fills are left as they are).
struct ToneBalanceInputs {
    OctaveLevels sourceDb = unknownOctaveLevels();         // the source's levels against its 1 kHz octave
    OctaveLevels bodyDb = unknownOctaveLevels();           // the body's
    OctaveLevels limiterDb{};                              // what the final limiter is predicted to move
    std::array<bool, kToneBandCentresHz.size()> exempt{};  // bands not held (the source is deficient)
    double lowShelfDb = 0;  // the limiter's own low shelf and high cut, already decided
    double highCutDb = 0;
    double highCutHz = 4000;
    double sampleRate = 48000;
    double limiterReductionDb = 0;  // how hard the final limiter is driven (LimiterToneChange::reductionDb)
};

// What the limiter keeps of a lift below kLowLiftBelowHz (the low shelf, a low bell): on a song whose kicks
// and bass make the peaks, a lift there lifts the peaks the limiter keys on, and the harder it is driven the
// more of it it takes back: two thirds kept while it takes under kLowLiftKeptUpToDb of the 1 kHz octave,
// none once it takes kLowLiftSpentAtDb. Below kLeastLowLiftShareKept a low band is not lifted at all (the
// lift would only drive the limiter harder); the 1 kHz bell is left to bring it back.
inline constexpr double kLowLiftBelowHz = 200;
inline constexpr double kLowLiftKeptUpToDb = 1.0;
inline constexpr double kLowLiftSpentAtDb = 6.0;
inline constexpr double kLeastLowLiftShareKept = 0.15;
double lowLiftShareKept(double limiterReductionDb);
// Driven hard, the limiter takes more of the low octaves than its gain alone does (the simulation's
// reading): its gain moves within a bass wave's cycle and shapes it, moving the octave's power into its
// harmonics. Per dB of the 1 kHz octave it takes, the 31, 63 and 125 Hz octaves lose this much more.
inline constexpr std::array<double, 3> kLowOctaveShapingLossDbPerDb = {0.15, 0.10, 0.05};

// A bell lifts an octave from 2 kHz up by as much as this: on a song whose hats, cymbals and leads stand
// above its 1 kHz octave, every compressor and limiter of the chain keys on them and ducks them (4-6 dB
// at 4-8 kHz at -9 LUFS, the final limiter alone 2-3 dB), and a lift of the top octaves feeds the peaks the
// limiter takes it back from, so that 3 dB gave back under 2. Cuts and the lower octaves keep
// kMaximumToneShelfDb; the 16 kHz octave has kMaximumTopOctaveLiftDb.
inline constexpr double kMaximumBalanceLiftDb = 6.0;
// The 16 kHz octave's shelf lifts by as much as this: on a song whose hats and cymbals make its peaks, every
// detector of the chain and the final limiter duck that octave most (8-10 dB at -9 LUFS); it carries little
// of the song's power, so that a lift there moves the limiter's loudness little, but the limiter takes a
// third of it back.
inline constexpr double kMaximumTopOctaveLiftDb = 12.0;
inline constexpr double kBalanceLiftFromHz = 2000;
double maximumBalanceBellDb(double centreHz);

// The 16 kHz octave's bell is a high shelf from here (FFmpeg's highshelf, Q 0.7): an octave-wide bell at
// 16 kHz is squeezed against the Nyquist frequency, gives the octave under 80 % of its gain and a
// quarter of it to the 8 kHz octave; the shelf gives it nearly 90 % and the 8 kHz octave a fifth.
inline constexpr double kTopOctaveShelfHz = 11300;
bool isTopOctaveShelf(const OctaveBell& bell);

// A full-range mix keeps its 16 kHz octave about 16 dB under its 1 kHz octave (the analysis contour goes
// on falling above 8 kHz); more than the deficiency margin under that, the source plainly lacks the octave
// (a coder's or an old recording's low-pass), and what the master carries there is the chain's own.
inline constexpr double kTopOctaveContourDb = -16;
bool topOctaveDeficient(double sourceLevelDb);

// Beyond this (dB against 1 kHz) a band is brought back, to kToneBalanceAimDb.
inline constexpr double kToneBalanceHoldDb = 2.3;
inline constexpr double kToneBalanceAimDb = 1.9;

// The master's predicted change per octave against the source with these bells (NaN where unknown).
OctaveLevels predictedMasterChangeDb(const ToneBalanceInputs& in, std::span<const OctaveBell> bells);

// The bells that bring every held band within kToneBalanceHoldDb, each cutting at most
// kMaximumToneShelfDb and lifting at most maximumBalanceBellDb, at most one per band; none when every band is
// within it. Where the bells at their limits leave bands beyond it and the bands lean one way, a bell at the
// 1 kHz octave (as far as the median band leans, or as far as brings the worst band to the aim, and at
// most kMaximumReferenceBellDb) moves every band against the octave they are read against. The median
// band must lean kReferenceLeanDb, or kReferenceLeanBeyondHoldDb when a band would stay beyond the hold.
inline constexpr double kMaximumReferenceBellDb = 3.0;
inline constexpr double kReferenceLeanDb = 0.5;
inline constexpr double kReferenceLeanBeyondHoldDb = 0.25;
inline constexpr double kReferenceBellStepDb = 0.05;
std::vector<OctaveBell> toneBalanceBells(const ToneBalanceInputs& in);

// Below this projected overshoot (dB of the limiter's ceiling) the limiter moves the balance too little to
// matter.
inline constexpr double kToneCheckOvershootDb = 1.5;

}  // namespace zantoro
