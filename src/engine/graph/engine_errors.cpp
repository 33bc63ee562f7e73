/*
 * Builds the mastering engine's errors, all in one error domain, through masteringEngineError. The
 * functions return the error and leave throwing to the caller. Codes are shared in pairs, so a
 * code alone does not tell which failure happened.
 */
#include "engine/graph/engine_errors.h"

#include "platform/number_format.h"

namespace zantoro {

Error masteringEngineError(std::string message, int64_t code) {
    return Error(std::string(kMasteringEngineErrorDomain), code, std::move(message));
}

Error missingFilterError(std::string_view filterName) {
    return masteringEngineError("FFmpeg is missing required audio filter '" + std::string(filterName) + "'.",
                                engine_error_code::missingFilterOrMetadata);
}

// Has the same code as a missing filter; only the message tells them apart.
Error inspectionDataError(std::string_view sourcePath) {
    return masteringEngineError("Unable to inspect audio data for " + std::string(sourcePath),
                                engine_error_code::missingFilterOrMetadata);
}

Error unsupportedFirSampleRateError(int64_t sampleRate) {
    return masteringEngineError("Unsupported FIR sample rate: " + formatInteger(sampleRate),
                                engine_error_code::firRateOrAnalysisData);
}

// Shares its code with the unsupported FIR rate, though this one names the source.
Error analysisDataError(std::string_view sourcePath) {
    return masteringEngineError("Unable to analyze audio data for " + std::string(sourcePath),
                                engine_error_code::firRateOrAnalysisData);
}

}  // namespace zantoro
