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

// What an export delivered. Encoded deliveries carry the measured true peak of the file; when no attempt met
// the ceiling the export still completes and says so here, for the caller to show.
struct ExportReport {
    std::optional<double> achievedTruePeakDbtp;
    double ceilingDbtp = 0;
    bool meetsTruePeakCeiling = true;
    std::optional<std::string> warning;
    int encodes = 0;
    std::vector<std::string> encoderOptions;  // extra encoder options kept (e.g. "-aac_coder", "fast")
    std::vector<double> attemptTruePeaks;     // every encode's measured true peak, in order
};

// Seams for tests: the tool lookup and the runner of every delivery run.
struct ExportHooks {
    std::function<std::filesystem::path()> locateFFmpeg;
    ToolRunner runner;
};

// "[0:a]" + (a "volume" trim when above 0.0001 dB) + the soxr resampler to the rate + the format, +
// "[label]".
std::string deliveryPreEncodeChain(const std::string& sampleFormat, int sampleRate, const std::string& label,
                                   double trimDb);

// loudnorm measurement of an encoded file ("full" mode adds no measure_mode option).
std::string deliveryMeasureFilter(double targetLufs, double requestedTruePeak, double lra,
                                  const std::string& measureMode);

std::vector<std::string> deliveryEncodeArguments(const std::filesystem::path& input, const std::string& chain,
                                                 const std::string& encoder,
                                                 const std::vector<std::string>& encoderOptions,
                                                 const std::string& bitRate,
                                                 const std::filesystem::path& output);

struct DeliveryLoopSettings {
    int passes = 0;
    double totalTrimDb = 0;
    double maxStepDb = 0;
    double stopThresholdDbtp = -1.0;
    double renderCeilingDbtp = -1.06;
};

// The pack's pass and trim limits, raised to at least 5 passes and 2 dB for any ceiling but -1.0 dBTP.
DeliveryLoopSettings deliveryLoopSettings(const PremiumFinishingPack& pack, double requestedTruePeak);

// The next trim after an encode measured at `truePeak`, or none when the loop stops: the peak is within the
// threshold (or not a number), the budget is spent, or the corrections are used up.
std::optional<double> nextDeliveryTrim(const DeliveryLoopSettings& settings, double trimDb, int corrections,
                                       double truePeak);

// Encodes the clip as MP3 or M4A at the format's bit rate, measures each encode's true peak, corrects the
// gain within the pack's limits and delivers the attempt with the lowest measured true peak to `destination`
// (written beside it, then renamed over it). Throws 144 for other formats, 202 when no AAC encoder exists,
// 302 when no M4A attempt was measured, and the errors of the tool lookup, pack, files and runs.
ExportReport exportEncodedDelivery(const Float32AudioClipPtr& clip, ExportFormat format,
                                   const MasteringOptions& options, const std::filesystem::path& destination,
                                   const PremiumFinishingPack& pack, const ExportHooks& hooks = {});

}  // namespace zantoro
