#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantoro {

// The file formats a master can be exported in, in the order they are offered.
enum class ExportFormat {
    wavFloat32,
    wav24,
    wav16,
    mp3_320,
    mp3_256,
    mp3_128,
    mp3_96,
    m4a_320,
    m4a_256,
    m4a_128,
    m4a_96
};

enum class ExportFormatGroup { wav, mp3, m4a };

inline constexpr std::array<ExportFormat, 11> allExportFormats{
    ExportFormat::wavFloat32, ExportFormat::wav24,   ExportFormat::wav16,  ExportFormat::mp3_320,
    ExportFormat::mp3_256,    ExportFormat::mp3_128, ExportFormat::mp3_96, ExportFormat::m4a_320,
    ExportFormat::m4a_256,    ExportFormat::m4a_128, ExportFormat::m4a_96};

std::string_view rawValue(ExportFormat format);  // "wavFloat32", "wav24", "wav16", "mp3-320", ... "m4a-96"
std::optional<ExportFormat> exportFormatFromRawValue(std::string_view text);
ExportFormatGroup group(ExportFormat format);
// 320, 256, 128 or 96 kbps by position inside the MP3 and M4A groups; no value for WAV.
std::optional<int> bitRate(ExportFormat format);
std::string_view shortCode(ExportFormat format);      // file-name tag: "WAV32F", "WAV24", "MP3-320", ...
std::string_view fileExtension(ExportFormat format);  // "wav", "mp3", "m4a"

// Encoder arguments for the integer WAV formats (five elements, dithered); no value for the float32 WAV
// (written directly) and for MP3/M4A (the encoded delivery builds its own).
std::optional<std::vector<std::string>> ffmpegArguments(ExportFormat format);

}  // namespace zantoro
