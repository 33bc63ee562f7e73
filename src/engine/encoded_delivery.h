#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/float32_audio_clip.h"
#include "engine/tool_run.h"
#include "model/export_format.h"
#include "model/mastering_options.h"

namespace zantoro {

struct PremiumFinishingPack;

// One encode's reading: the true peak and integrated loudness of the decoded file, read by the meter that read
// the master (measureLoudness), so that the two compare as one reading; the true peak is the higher of that
// meter's and the decoded stream's sample peak at 192 kHz.
struct DeliveryMeasurement {
    double truePeakDbtp = 0;
    double integratedLufs = 0;
};

// The encode of a song whose every file came out over the ceiling, its lowest turned down once more: by how
// much, what the file then read, and whether it was the one delivered.
struct LastResortEncode {
    double trimDb = 0;
    DeliveryMeasurement measured;
    bool delivered = false;
};

// What an export delivered. Encoded deliveries carry the measured true peak and loudness of the file; when
// no attempt met both the ceiling and the master's loudness the export still completes and says so here, for
// the caller to show.
struct ExportReport {
    std::optional<double> achievedTruePeakDbtp;
    double ceilingDbtp = 0;
    bool meetsTruePeakCeiling = true;
    // The delivered file's integrated loudness against the master's own (what the delivery is to keep).
    std::optional<double> achievedLoudnessLufs;
    std::optional<double> masterLoudnessLufs;
    bool meetsLoudness = true;
    std::optional<std::string> warning;
    int encodes = 0;
    std::vector<double> attemptTruePeaks;  // every encode's measured true peak, in order
    std::optional<LastResortEncode> lastResort;
};

// Seams for tests: the tool lookup, the runner of every delivery run and the meter of each decoded file.
struct ExportHooks {
    std::function<std::filesystem::path()> locateFFmpeg;
    ToolRunner runner;
    // Reads a decoded encode (a float WAV); none: measureDecodedDelivery.
    std::function<DeliveryMeasurement(const std::filesystem::path& decoded)> meter;
    // The hidden file beside the destination that the finished file is written through (empty: a fresh
    // name); the caller names it to write it down first, so a kill mid-write leaves nothing unknown.
    std::filesystem::path besideTemporary;
};

// What stands in front of the encoder: a gain, and an oversampled peak limiter that takes the coder's
// overshoot off the few peaks that need it, where a gain would take it off the whole song. Neither ever makes
// the file louder or denser than the master: the gain only lowers (a file louder than the master), and the
// limiter only holds the peaks the coder would push over the ceiling.
struct DeliveryShaping {
    double gainDb = 0;  // 0 or less
    std::optional<double> limitDbfs;
    // Taken off after the limiter: only for the last encode of a song whose every file came out over the
    // ceiling, the lowest of them encoded again turned down by what it was over.
    double trimDb = 0;
    bool operator==(const DeliveryShaping&) const = default;
};

// AAC encoders code their first frame without a past and can put a spike of several dB on a song that starts
// loud. This much silence goes in front of the song at the encode rate, stamped before time zero, so the
// container's edit list hides it and the decoded file starts on the song's first sample.
inline constexpr int kAacLeadInFrames = 1024;

// "[0:a]" + (the gain when it is not 0) + (the limiter, oversampled: soxr up, alimiter, soxr down) + (the
// trim when it is not 0) + the soxr resampler to the rate + (the lead-in) + (the inverse of the coder's own
// input scale, when it has one) + the format, + "[label]". `coderInputScale` is what the coder multiplies its
// input by (mp3CoderInputScale): given back last, it cancels in the coder, which then codes what the chain
// made before it; it is not a gain on the song.
std::string deliveryPreEncodeChain(const std::string& sampleFormat, int sampleRate, const std::string& label,
                                   const DeliveryShaping& shaping, int leadInFrames = 0,
                                   double coderInputScale = 1.0);

// The encoded file decoded by FFmpeg to float samples at its own rate and channels, into a WAV: the first
// audio stream, through the container's edit list and the coder's gapless information, as a player hears it.
// The same run reads the decoded stream's sample peak at 192 kHz (astats' overall "Peak level dB"), the peak
// loudnorm read as its true peak.
std::vector<std::string> deliveryDecodeArguments(const std::filesystem::path& encoded,
                                                 const std::filesystem::path& decoded);

// The engine's own reading (measureLoudness) of a decoded encode. Throws "Zantoro.Float32Wav" 1 when the file
// holds no frames or does not fit in memory, and the reader's errors.
DeliveryMeasurement measureDecodedDelivery(const std::filesystem::path& decoded);

// `movieTimescale` (M4A: the encode rate; 0 for MP3) makes the container state the song's length in samples:
// at its default of 1000 the edit list that trims the coder's priming and padding is rounded to the
// millisecond, and the file says it is up to a millisecond shorter or longer than the master.
std::vector<std::string> deliveryEncodeArguments(const std::filesystem::path& input, const std::string& chain,
                                                 const std::string& encoder, const std::string& bitRate,
                                                 const std::filesystem::path& output, int movieTimescale = 0);

// The chosen M4A attempt copied, not re-encoded, into the delivery file with its index in front; the
// timescale is given again, since the copy writes its own edit list.
std::vector<std::string> deliveryCopyArguments(const std::filesystem::path& attempt, int movieTimescale,
                                               const std::filesystem::path& output);

struct DeliveryLoopSettings {
    int passes = 0;
    double totalTrimDb = 0;  // the most the gain may take off, in all
    double maxStepDb = 0;    // the most one gain correction may take off
    double stopThresholdDbtp = -1.0;
    double renderCeilingDbtp = -1.06;
};

// The pack's pass and trim limits, raised to at least 5 passes and 2 dB for any ceiling but -1.0 dBTP.
DeliveryLoopSettings deliveryLoopSettings(const PremiumFinishingPack& pack, double requestedTruePeak);

// How far a delivery's loudness may stray from the master's before the user is told.
inline constexpr double kDeliveryLoudnessToleranceLu = 0.5;

// The coder's overshoot in one encode: the decoded peak over the peak in front of the encoder (the master's
// true peak `masterPeakDbtp` plus the gain, or the limiter's ceiling when it is lower); 0 when under it.
double coderOvershootDb(const DeliveryShaping& shaping, double masterPeakDbtp, double decodedPeakDbtp);

// The shaping of the next encode, or none when the loop stops: the reading is within the ceiling and not
// louder than the master's loudness (`masterLufs`) by more than the tolerance, the reading is not a number,
// the corrections are used up or nothing would change. A file quieter than the master is not made louder:
// that is told. Over the ceiling, the next limiter sits under the render ceiling by the coder's overshoot
// (this reading's, or `largestOvershootDb`, the largest an earlier encode of the song showed, when that is
// more), with a margin that grows with each correction, and never more than 6 dB under it. A file louder
// than the master gets a lower gain: each correction at most the pack's step (at least 0.05 dB), all of them
// at most its total.
std::optional<DeliveryShaping> nextDeliveryShaping(const DeliveryLoopSettings& settings,
                                                   const DeliveryShaping& current, int corrections,
                                                   double masterPeakDbtp, double masterLufs,
                                                   const DeliveryMeasurement& measured,
                                                   double largestOvershootDb = 0);

// Encodes the clip as MP3 or M4A at the format's bit rate, decodes each encode and measures its true peak and
// loudness with the master's meter, corrects the shaping in front of the encoder within the pack's limits and
// delivers the best attempt to `destination` (written beside it, then renamed over it): one within the
// ceiling nearest the master's loudness, else the one with the lowest true peak. Throws 144 for other formats, 202 when no AAC encoder
// exists, 302 when no M4A attempt was measured, and the errors of the tool lookup, pack, files and runs.
ExportReport exportEncodedDelivery(const Float32AudioClipPtr& clip, ExportFormat format,
                                   const MasteringOptions& options, const std::filesystem::path& destination,
                                   const PremiumFinishingPack& pack, const ExportHooks& hooks = {});

}  // namespace zantoro
