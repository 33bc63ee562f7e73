#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio/float32_audio_clip.h"
#include "engine/adaptive_peak_clipper.h"
#include "engine/analysis/source_inspection.h"
#include "engine/analysis/tonal_balance.h"
#include "engine/final_pass.h"
#include "engine/graph/engine_errors.h"
#include "model/mastering_options.h"

namespace zantoro {

struct PremiumFinishingPack;

// (stage, text, fraction). Called from the render's thread and from the runner's reading thread, so it must
// be safe from any thread.
using MasteringProgressCallback = std::function<void(int stage, const std::string& text, double fraction)>;

// A source whose integrated loudness is not a number or below -70 LUFS cannot be brought to a target: it
// fails with this engine error instead of being amplified without bound.
inline constexpr int64_t kSilentSourceErrorCode = engine_error_code::silentSource;
inline constexpr std::string_view kSilentSourceErrorMessage = engine_error_message::silentSource;

// Every gain the engine applies stays inside this window (dB).
inline constexpr double kMinimumEngineGainDb = -40.0;
inline constexpr double kMaximumEngineGainDb = 40.0;

// loudnorm accepts integrated targets from -70 to -5 LUFS; the engine clamps the user's target to that
// range (a target that is not a number takes the default -11.2).
double engineLoudnessTarget(double requestedLufs);

// What one render measured and decided, for benchmarks and tests.
struct RenderDiagnostics {
    std::filesystem::path workDirectory;
    int sourceRate = 0;
    int renderRate = 0;
    int outputRate = 0;
    int firPad = 0;
    bool declipped = false;  // the source stage found clipping and repaired it
    // The source's runs on a common ceiling, and, where its level made it a candidate, why the repair ran
    // or did not.
    ClipEvidence clipEvidence;
    std::string declipReason;
    // Samples at full scale (|x| >= 0.999) in the source and in the repaired source (declipped sources).
    int64_t clippedSamplesBefore = 0;
    int64_t clippedSamplesAfter = 0;
    double inputGainDb = 0;
    double headroomDb = 0;
    double bodyIntegratedLufs = 0;
    double bodyTruePeakDbtp = 0;
    double renderTruePeakDbtp = 0;  // the limiter's ceiling
    double ceilingDbtp = 0;         // the effective true peak the master must meet
    double targetLufs = 0;
    // The master's protection is tamed (the adaptive peak clipper engaged), and whether that took a pass of
    // its own over the body's tail (a body rendered untamed, or a guess its measurement did not bear out).
    bool peaksTamed = false;
    bool tamingPass = false;
    // The clipper guessed before the body (inactive: none) and the one the body's measurement decided.
    AdaptivePeakClipper guessedClipper;
    AdaptivePeakClipper decidedClipper;
    // The overshoots they were decided on: the source's own peak and loudness brought to the target, and the
    // body's last measurement (dB over the render ceiling; NaN: not decided).
    double sourceOvershootDb = std::numeric_limits<double>::quiet_NaN();
    double bodyOvershootDb = std::numeric_limits<double>::quiet_NaN();
    // With a taming pass: the untamed body's measurement its decision was made on (NaN: none).
    double untamedBodyIntegratedLufs = std::numeric_limits<double>::quiet_NaN();
    double untamedBodyTruePeakDbtp = std::numeric_limits<double>::quiet_NaN();
    // What the final limiter is predicted to move in the low end and the highs against 1 kHz (dB; 0 when
    // not checked) and the low shelf and high cut that give it back.
    double limiterLowEndChangeDb = 0;
    double limiterHighEndChangeDb = 0;
    double lowEndShelfDb = 0;
    double highEndCutDb = 0;
    double highEndCutHz = 0;
    // With the limiter on: the master's predicted change per octave against the source (dB, both against
    // their 1 kHz octave; NaN where unknown) and the bells that bring it back within the versions' range.
    OctaveLevels predictedOctaveChangeDb = unknownOctaveLevels();
    std::vector<OctaveBell> balanceBells;
    int finalPasses = 0;             // final-pass runs
    int finalRounds = 0;             // of these, run one after the other (a probe runs beside the first)
    double finalIntegratedLufs = 0;  // the kept attempt's own measurement
    double finalTruePeakDbtp = 0;
    std::vector<Ebur128Summary> finalAttempts;     // every final pass's own measurement, in order
    std::vector<FinalPassSettings> finalSettings;  // and its gain and limit
    // The loudness the limiter was expected to take at each attempt's drive, before any attempt ran (NaN:
    // no estimate).
    std::vector<double> finalExpectedLossLu;
    double limiterEstimateSeconds = 0;  // reading the body for that estimate and asking it, wall time
    // The target loudness cannot be reached without breaking the ceiling: the master is as loud as the
    // ceiling allows.
    bool targetOutOfReach = false;
    std::vector<std::string> notes;  // what the render decided that a user may want to know
    // Octave bands in which the source carries too little to hold the master's balance there (one note
    // each in `notes`).
    std::vector<DeficientBand> deficientBands;
    // Wall time of each fixed stage (from its report to the next one), seconds.
    std::vector<std::pair<std::string, double>> stageSeconds;
    // CPU time of each stage (this process and its tool runs), seconds: the cost on a loaded machine.
    std::vector<std::pair<std::string, double>> stageCpuSeconds;
    std::vector<std::string> bodyGraphs;  // body (and taming) graphs as run
    std::vector<std::string> finalGraphs;
};

// Seams for tests and benchmarks; the defaults are the application's own.
struct RenderHooks {
    // Locates ffmpeg (default: the bundled-tool lookup).
    std::function<std::filesystem::path()> locateFFmpeg;
    RenderDiagnostics* diagnostics = nullptr;
    // Count full-scale samples before and after the source repair (reads the repaired source back).
    bool countRepairedClipping = false;
    // Render the body and the taming pass each in one tool run instead of two side by side (the reference
    // the pairs must match).
    bool bodyInOneRun = false;
    // Render the body tamed at once where the taming can be guessed before it (off: the body untamed, and the
    // taming a pass of its own, the reference the guess must match).
    bool tameInBody = true;
    // The body's clipper guessed as given instead (a wrong guess to mend).
    std::optional<AdaptivePeakClipper> clipperGuess;
    // Give back in the final pass what the limiter and the chain move of the balance (off: the balance the
    // version's own dynamics make, to set the tone check's work against).
    bool toneCheck = true;
};

// Masters `source` into a float32 stereo clip at the output rate, in reported stages. Throws the first error
// met; the render's work folder under "EngineRenders" is removed on every exit.
Float32AudioClipPtr renderMaster(const Float32AudioClipPtr& source, const MasteringOptions& options,
                                 const PremiumFinishingPack& pack, const MasteringProgressCallback& progress,
                                 const RenderHooks& hooks = {});

}  // namespace zantoro
