#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace zantoro {

// Every error the mastering engine raises itself carries this domain; errors of the runner, the pack
// validation, the WAV layer and the file system pass through with their own domains.
inline constexpr std::string_view kMasteringEngineErrorDomain = "Zantoro.MasteringEngine";

// The engine's codes. One code may carry several messages; callers tell them apart by the message.
namespace engine_error_code {
inline constexpr int64_t ffprobeMissing = 142;
inline constexpr int64_t sourceTooLong = 143;
inline constexpr int64_t lossyExportFormat = 144;
inline constexpr int64_t resamplerCapability = 201;
inline constexpr int64_t limiterOrAacCapability = 202;
inline constexpr int64_t missingFilterOrMetadata = 203;
inline constexpr int64_t firRateOrAnalysisData = 204;
inline constexpr int64_t analysisPreparationOrLufs = 205;
inline constexpr int64_t peakLevel = 206;
inline constexpr int64_t loudnormMissingInput = 207;
inline constexpr int64_t loudnormNoReport = 208;
inline constexpr int64_t silentSource = 209;
inline constexpr int64_t encodedM4aMeasurement = 302;
}  // namespace engine_error_code

// The fixed English messages of the engine's error table. Messages that end in a value are completed
// by the factory functions below.
namespace engine_error_message {
inline constexpr std::string_view ffprobeMissing = "The bundled mastering engine ffprobe binary is missing.";
inline constexpr std::string_view sourceTooLong = "Only files shorter than 60 minutes are supported.";
inline constexpr std::string_view lossyExportFormat =
    "The local mastering engine lossy export only supports MP3 and M4A.";
inline constexpr std::string_view resamplerCapability =
    "FFmpeg aresample filter does not advertise libsoxr support with precision control.";
inline constexpr std::string_view limiterTruePeak =
    "FFmpeg alimiter filter does not advertise true peak support.";
inline constexpr std::string_view aacEncoder = "FFmpeg does not advertise a supported AAC encoder.";
inline constexpr std::string_view metadata = "Unable to read audio stream metadata.";
inline constexpr std::string_view analysisPreparation = "Unable to prepare audio analysis.";
inline constexpr std::string_view integratedLufs = "Unable to parse integrated LUFS.";
inline constexpr std::string_view peakLevel = "Unable to parse peak level.";
inline constexpr std::string_view loudnormPayload = "Unable to parse FFmpeg JSON payload.";
inline constexpr std::string_view encodedM4aMeasurement = "Unable to measure encoded M4A delivery.";
inline constexpr std::string_view silentSource = "The source is silent or too quiet to master.";
}  // namespace engine_error_message

// Builds (does not throw) an engine error: domain "Zantoro.MasteringEngine", the code, the message as
// its description.
Error masteringEngineError(std::string message, int64_t code);

// The messages that carry a value.
Error missingFilterError(std::string_view filterName);    // 203
Error inspectionDataError(std::string_view sourcePath);   // 203
Error unsupportedFirSampleRateError(int64_t sampleRate);  // 204
Error analysisDataError(std::string_view sourcePath);     // 204

}  // namespace zantoro
