#pragma once

#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "engine/tool_run.h"

namespace zantoro {

// What the engine may use of one ffmpeg build beyond the required filters.
struct ToolchainCapabilities {
    // alimiter's "truepeak" option: newer builds only (Debian's 5.1 lacks it). Without it the engine relies
    // on its oversampled limiter, a margin under the ceiling and a measured verify pass.
    bool alimiterTruePeak = false;

    bool operator==(const ToolchainCapabilities&) const = default;
};

// Process-wide answers about ffmpeg builds, keyed by the executable's normalised absolute path. Only
// definitive answers are kept: a tool that ran and answered (also with a non-zero exit, or a listing that
// lacks a filter). A tool that could not be started is asked again next time, so a passing spawn failure
// does not disable mastering until restart.
class FFmpegCapabilityCache {
public:
    explicit FFmpegCapabilityCache(ToolRunner runner = defaultToolRunner());

    static FFmpegCapabilityCache& shared();

    // Throws 201 (no soxr with precision) or 203 (a required filter missing), or the runner's error.
    ToolchainCapabilities ensureToolchainCapabilities(const std::filesystem::path& ffmpeg);
    std::set<std::string> cachedAudioEncoderNames(const std::filesystem::path& ffmpeg);
    // Whether loudnorm offers "measure_mode"; a failed run answers false (and is kept, as a definitive no
    // only when the tool ran).
    bool supportsLoudnormMeasureMode(const std::filesystem::path& ffmpeg);

    static std::string key(const std::filesystem::path& ffmpeg);

private:
    template <class T>
    using Outcome = std::variant<T, std::exception_ptr>;

    ToolRunner runner_;
    std::mutex lock_;
    std::map<std::string, Outcome<ToolchainCapabilities>> toolchainInspections_;
    std::map<std::string, Outcome<std::set<std::string>>> audioEncoderLists_;
    std::map<std::string, bool> loudnormMeasureModeSupport_;
};

// The uncached operations, with the runner given. The toolchain is read from one run of "-h full".
ToolchainCapabilities inspectToolchain(const ToolRunner& runner, const std::filesystem::path& ffmpeg);
std::set<std::string> audioEncoderNames(const ToolRunner& runner, const std::filesystem::path& ffmpeg);

// Pure readers of the tool's texts.
// True when some line of a "-filters" listing has `name` as its second field.
bool toolchainHasFilters(std::string_view name, std::string_view listing);
// Second fields of the "-encoders" lines whose first field is the six-character flags column.
std::set<std::string> parseEncoderListing(std::string_view listing);
// Checks the three inspection texts in order; throws 201 or 203; returns the optional capabilities.
ToolchainCapabilities evaluateToolchain(std::string_view aresampleHelp, std::string_view alimiterHelp,
                                        std::string_view filterListing);
// The lines of `filter`'s "AVOptions:" section of a "-h full" text, with a following section of its
// `childClass` (aresample's resampler options are those of "SWResampler"); empty when it has none.
std::string filterOptionsSection(std::string_view fullHelp, std::string_view filter,
                                 std::string_view childClass = {});
// evaluateToolchain over a "-h full" text: the sections' names stand for the filter listing.
ToolchainCapabilities evaluateFullHelp(std::string_view fullHelp);

}  // namespace zantoro
