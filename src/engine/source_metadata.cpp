/*
 * Turns ffprobe's JSON answer about an audio file into checked numbers, and runs a tool whose raw
 * output is wanted as bytes. The probe passes the tool's text to the parser, which throws at the
 * first required field it cannot use, so a caller gets either a positive rate with a finite
 * duration or an error. The channel count alone may be unknown. The capture function works apart
 * from this, starting its child process directly instead of through a ToolRunner.
 */
#include "engine/source_metadata.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>

#include "audio/child_process.h"
#include "audio/ffmpeg_tools.h"
#include "engine/graph/engine_errors.h"
#include "engine/strict_number.h"
#include "model/decoding_error.h"
#include "platform/utf8.h"

namespace zantoro {
namespace {

Error metadataError() {
    return masteringEngineError(std::string(engine_error_message::metadata), 203);
}

// "+44100", "-3", "48000": a sign, then digits only, within int range.
std::optional<int> strictInt(std::string_view text) {
    // from_chars takes no leading '+', so the sign is cut off here and put back after the digits
    // are read. A second sign, as in "+-5", then fails the digit check.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read wider than int so that the range is checked after the sign is back: "-2147483648" gives
    // 2147483648 here, which fits an int only once negated.
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

SourceMetadata parseSourceMetadata(std::string_view json) {
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        throw dataCorruptedError(
            "", std::string("The data couldn't be read because it isn't valid JSON: ") + e.what());
    }
    if (!root.is_object()) throw metadataError();
    const auto streams = root.find("streams");
    if (streams == root.end() || !streams->is_array() || streams->empty() || !(*streams)[0].is_object()) {
        throw metadataError();
    }
    const nlohmann::json& stream = (*streams)[0];
    const auto rateValue = stream.find("sample_rate");
    if (rateValue == stream.end() || !rateValue->is_string()) throw metadataError();
    const auto rate = strictInt(rateValue->get_ref<const std::string&>());
    if (!rate || *rate <= 0) throw metadataError();

    const auto format = root.find("format");
    if (format == root.end() || !format->is_object()) throw metadataError();
    const auto durationValue = format->find("duration");
    if (durationValue == format->end() || !durationValue->is_string()) throw metadataError();
    const auto duration = strictDouble(durationValue->get_ref<const std::string&>());
    // strictDouble accepts "nan" and "inf" as numbers, so they have to be turned away here. A
    // duration of 0 passes.
    if (!duration || !std::isfinite(*duration) || *duration < 0) throw metadataError();

    SourceMetadata metadata;
    metadata.sampleRate = *rate;
    metadata.durationSeconds = *duration;
    const auto channels = stream.find("channels");
    if (channels != stream.end() && channels->is_number()) {
        // Read as a double so that the range can be checked before narrowing. 2 and 2.0 both give
        // 2, while 2.5, -1 or 4294967298 leave the count at 0, unknown, without failing the probe.
        const double count = channels->get<double>();
        if (std::isfinite(count) && count == std::floor(count) && count >= 0 &&
            count <= std::numeric_limits<int>::max()) {
            metadata.channelCount = static_cast<int>(count);
        }
    }
    return metadata;
}

SourceMetadata probeSourceMetadata(const std::filesystem::path& ffprobe, const std::filesystem::path& source,
                                   const ToolRunner& runner) {
    // "a:0" limits the answer to the first audio stream, which is why the parser may take element
    // 0 of "streams" as audio. A file with no audio stream leaves nothing there and ends in error
    // 203.
    const ToolOutput output =
        runner(ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries",
                         "stream=sample_rate,channels:format=duration", "-of", "json", source.string()});
    return parseSourceMetadata(output.standardOutput);
}

int validateFIRSampleRate(int renderRate, int lowRatePad, int highRatePad) {
    if (renderRate == 44100 || renderRate == 48000) return lowRatePad;
    if (renderRate == 88200 || renderRate == 96000) return highRatePad;
    throw unsupportedFirSampleRateError(renderRate);
}

}  // namespace zantoro

namespace zantoro {

CapturedRun runFFmpegCapturingOutput(const std::filesystem::path& executable,
                                     const std::vector<std::string>& arguments) {
    ChildProcessOptions options;
    options.environment = makeFFmpegEnvironment(executable);
    ChildProcessResult result = runChildProcess(executable, arguments, options);
    std::string errorText = validUtf8(result.standardError);
    // Both conditions must hold, so output cut short by a signal is never returned as a whole
    // stream.
    if (result.terminationStatus == 0 && !result.wasSignaled) {
        return {std::move(result.standardOutput), std::move(errorText)};
    }
    std::string command = executable.string();
    for (const std::string& argument : arguments) command += " " + argument;
    std::string detail = trimWhitespaceAndNewlines(errorText);
    if (detail.empty()) detail = terminationDescription(result);
    throw masteringEngineError("Command failed: " + command + "\n" + detail, result.terminationStatus);
}

}  // namespace zantoro
