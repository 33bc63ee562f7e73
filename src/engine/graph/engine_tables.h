#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zantoro {

inline constexpr int kAnalysisFftSize = 4096;

// The symmetric Hann window of the analysis FFT: 0.5 - 0.5 cos(2 pi j / 4095), both ends exactly 0.
// Built once, shared read-only.
const std::array<float, kAnalysisFftSize>& analysisHannWindow();

// "mp3", "m4a", "aac", "mp4", "m4b", "ogg", "opus".
const std::set<std::string, std::less<>>& lossySourceExtensions();
// The extension without its dot, in any case.
bool isLossySourceExtension(std::string_view extension);

// Sample format each delivery encoder takes: aac_at and libfdk_aac "s16", aac and libmp3lame "fltp".
std::optional<std::string> encoderSampleFormat(std::string_view encoderName);

// Removes a job directory with everything in it; any error, a missing directory included, is ignored.
void removeRenderWorkDirectory(const std::filesystem::path& directory) noexcept;

}  // namespace zantoro
