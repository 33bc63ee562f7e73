/*
 * Describes the export formats from one table, with a row for each format holding its names, group
 * and place in the group. The simple accessors read a column, bitRate turns the place into a rate,
 * and the parser searches the raw names. The encoder arguments stand apart in a switch, because
 * just the integer WAV formats have them here.
 */
#include "model/export_format.h"

namespace zantoro {

namespace {
struct FormatRow {
    std::string_view raw;
    ExportFormatGroup group;
    int positionInGroup;
    std::string_view shortCode, extension;
};
// Rows must stand in the order of ExportFormat, as row() indexes with the cast value. Within MP3
// and M4A, positionInGroup also has to follow the order of kBitRates.
constexpr std::array<FormatRow, 11> kRows{{
    {"wavFloat32", ExportFormatGroup::wav, 0, "WAV32F", "wav"},
    {"wav24", ExportFormatGroup::wav, 1, "WAV24", "wav"},
    {"wav16", ExportFormatGroup::wav, 2, "WAV16", "wav"},
    {"mp3-320", ExportFormatGroup::mp3, 0, "MP3-320", "mp3"},
    {"mp3-256", ExportFormatGroup::mp3, 1, "MP3-256", "mp3"},
    {"mp3-128", ExportFormatGroup::mp3, 2, "MP3-128", "mp3"},
    {"mp3-96", ExportFormatGroup::mp3, 3, "MP3-96", "mp3"},
    {"m4a-320", ExportFormatGroup::m4a, 0, "M4A-320", "m4a"},
    {"m4a-256", ExportFormatGroup::m4a, 1, "M4A-256", "m4a"},
    {"m4a-128", ExportFormatGroup::m4a, 2, "M4A-128", "m4a"},
    {"m4a-96", ExportFormatGroup::m4a, 3, "M4A-96", "m4a"},
}};
// Shared by both compressed groups, so a fifth place in either would need an entry here.
constexpr std::array<int, 4> kBitRates{320, 256, 128, 96};

const FormatRow& row(ExportFormat format) {
    return kRows[static_cast<size_t>(format)];
}
}  // namespace

std::string_view rawValue(ExportFormat format) {
    return row(format).raw;
}
ExportFormatGroup group(ExportFormat format) {
    return row(format).group;
}
std::string_view shortCode(ExportFormat format) {
    return row(format).shortCode;
}
std::string_view fileExtension(ExportFormat format) {
    return row(format).extension;
}

std::optional<int> bitRate(ExportFormat format) {
    // This test must come first: WAV rows have places too, and wav24 at place 1 would otherwise
    // report 256.
    if (group(format) == ExportFormatGroup::wav) return std::nullopt;
    return kBitRates[static_cast<size_t>(row(format).positionInGroup)];
}

std::optional<ExportFormat> exportFormatFromRawValue(std::string_view text) {
    for (auto format : allExportFormats)
        if (rawValue(format) == text) return format;
    return std::nullopt;
}

std::optional<std::vector<std::string>> ffmpegArguments(ExportFormat format) {
    switch (format) {
        case ExportFormat::wav24:
            // "-vn" leaves out picture streams such as cover art. FFmpeg has no 24-bit sample
            // format, so the samples travel as s32 and output_sample_bits tells the resampler to
            // dither for 24.
            return std::vector<std::string>{
                "-vn", "-af", "aresample=osf=s32:output_sample_bits=24:dither_method=triangular", "-c:a",
                "pcm_s24le"};
        case ExportFormat::wav16:
            return std::vector<std::string>{
                "-vn", "-af", "aresample=osf=s16:output_sample_bits=16:dither_method=triangular", "-c:a",
                "pcm_s16le"};
        default:
            return std::nullopt;
    }
}

}  // namespace zantoro
