/*
 * Holds the engine's fixed lookups for analysis, source type and encoder format, plus the cleanup
 * of a job directory. The tables are function-local statics, built on first use and then handed
 * out read-only.
 */
#include "engine/graph/engine_tables.h"

#include <cmath>
#include <map>
#include <numbers>
#include <system_error>

namespace zantoro {

const std::array<float, kAnalysisFftSize>& analysisHannWindow() {
    static const std::array<float, kAnalysisFftSize> window = [] {
        std::array<float, kAnalysisFftSize> w{};
        // Dividing by 4095 rather than 4096 makes the window symmetric: j = 0 and j = 4095 both
        // give 0, and the peak lies between 2047 and 2048.
        for (int j = 0; j < kAnalysisFftSize; ++j)
            w[j] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * j / 4095.0));
        return w;
    }();
    return window;
}

const std::set<std::string, std::less<>>& lossySourceExtensions() {
    static const std::set<std::string, std::less<>> extensions = {"mp3", "m4a", "aac", "mp4",
                                                                  "m4b", "ogg", "opus"};
    return extensions;
}

bool isLossySourceExtension(std::string_view extension) {
    std::string lower(extension);
    // Folds ASCII letters only, so the result does not depend on the locale: "MP3" becomes "mp3"
    // and matches.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lossySourceExtensions().count(lower) > 0;
}

std::optional<std::string> encoderSampleFormat(std::string_view encoderName) {
    static const std::map<std::string, std::string, std::less<>> formats = {
        {"aac_at", "s16"}, {"libfdk_aac", "s16"}, {"aac", "fltp"}, {"libmp3lame", "fltp"}};
    auto it = formats.find(encoderName);
    if (it == formats.end()) return std::nullopt;
    return it->second;
}

void removeRenderWorkDirectory(const std::filesystem::path& directory) noexcept {
    // The error_code overload reports file system errors here instead of throwing them out of a
    // noexcept function.
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
}

}  // namespace zantoro
