#include "model/export_format_choice.h"

namespace zantoro {

namespace {
bool isFileNameCharacter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Works on UTF-8 bytes: every byte of a non-ASCII character is outside the kept set, so a run of such
// characters collapses to one "_" exactly as a run of UTF-16 units would.
std::string cleanedStem(std::string_view name) {
    std::string result;
    bool inRun = false;
    for (unsigned char c : name) {
        if (isFileNameCharacter(c)) {
            result += static_cast<char>(c);
            inRun = false;
        } else if (!inRun) {
            result += '_';
            inRun = true;
        }
    }
    return result;
}
}  // namespace

std::string exportFilename(const MasterTrack& track, ExportFormat format) {
    std::string stem = cleanedStem(track.name);
    if (stem.empty()) stem = "Zantoro";
    const std::string suffix =
        "-MASTERED-" + std::string(shortCode(format)) + "." + std::string(fileExtension(format));
    // A suggested name the file system cannot create helps no one: keep the whole name within the
    // 255-byte limit. The stem is ASCII by now, so cutting it never splits a character.
    if (stem.size() + suffix.size() > kMaximumFileNameBytes)
        stem.resize(kMaximumFileNameBytes - suffix.size());
    return stem + suffix;
}

std::vector<ExportFormatChoice> exportFormatChoices(const MasterTrack& track) {
    std::vector<ExportFormatChoice> choices;
    choices.reserve(allExportFormats.size());
    for (auto format : allExportFormats) choices.push_back({format, exportFilename(track, format)});
    return choices;
}

}  // namespace zantoro
