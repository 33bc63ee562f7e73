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

// No filter of the tone check, nor all of them together, lifts any frequency by more than this. They are
// static, sized on the whole song, while the limiter ducks only its loud passages: a lift that gives back
// what the limiter takes from a loud chorus stays whole in a quiet intro the limiter leaves alone (a
// +10.9 dB top-octave shelf brightened a quiet half by 7 dB where it mended a loud half's loss). What the
// limiter takes beyond this is left (the 1 kHz bell may still move the bands against their reference).
inline constexpr double kMaximumStaticLiftDb = 3.0;
// Nor do they lift anything from here up: at 88.2 kHz and above that is where the chain's own clippers and
// limiters leave their by-products, and at any rate nothing there is heard as the song's air. A biquad's
// skirt reaches everywhere; what it may still lift there is this much, under what any meter reads.
inline constexpr double kNoLiftFromHz = 20000;
inline constexpr double kMostLiftBeyondDb = 0.1;
// The tone filters' combined gain at `hz` (dB): the low shelf, the high cut and the bells, as the final pass
// writes them at `in.sampleRate`.
double toneFiltersGainDb(const ToneBalanceInputs& in, std::span<const OctaveBell> bells, double hz);
// Whether the filters together keep within kMaximumStaticLiftDb at every frequency and within
// kMostLiftBeyondDb from kNoLiftFromHz up to the Nyquist frequency.
bool withinStaticLift(const ToneBalanceInputs& in, std::span<const OctaveBell> bells);

// The most a single bell may lift (all of them together are held by withinStaticLift too); every band,
// the 16 kHz octave too.
inline constexpr double kMaximumBalanceLiftDb = kMaximumStaticLiftDb;
inline constexpr double kMaximumTopOctaveLiftDb = kMaximumStaticLiftDb;
inline constexpr double kBalanceLiftFromHz = 2000;
double maximumBalanceBellDb(double centreHz);

// The 16 kHz octave's cut is a high shelf from here (FFmpeg's highshelf, Q 0.7): an octave-wide bell at
// 16 kHz is squeezed against the Nyquist frequency, gives the octave under 80 % of its gain and a
// quarter of it to the 8 kHz octave; the shelf gives it nearly 90 % and the 8 kHz octave a fifth. Its lift
// is a half-octave bell at kTopOctaveLiftHz (FFmpeg's equalizer): a shelf would lift everything above
// 20 kHz as much; the bell gives the octave about half its gain and the frequencies above 20 kHz at 44.1
// and 48 kHz a fiftieth to a twentyfifth (withinStaticLift holds the rest, at higher rates most of it).
inline constexpr double kTopOctaveShelfHz = 11300;
inline constexpr double kTopOctaveLiftHz = 13000;
inline constexpr double kTopOctaveLiftOctaves = 0.5;
bool isTopOctaveShelf(const OctaveBell& bell);

// A full-range mix keeps its 16 kHz octave about 16 dB under its 1 kHz octave (the analysis contour goes
// on falling above 8 kHz); more than the deficiency margin under that, the source plainly lacks the octave
// (a coder's or an old recording's low-pass), and what the master carries there is the chain's own.
inline constexpr double kTopOctaveContourDb = -16;
bool topOctaveDeficient(double sourceLevelDb);

// The bands the tone check leaves as they are: each band the source barely fills (`deficient`, from its
// analysis), the 16 kHz octave where the source plainly lacks it, and every band, the 16 kHz octave too,
// when the deficient band is the 1 kHz octave that every band is read against.
std::array<bool, kToneBandCentresHz.size()> toneBandsExempt(std::span<const DeficientBand> deficient,
                                                            double sourceTopDb);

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
