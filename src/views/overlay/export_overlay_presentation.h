#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/export_format.h"
#include "model/export_format_choice.h"
#include "model/export_progress_presentation.h"

namespace zantoro {

struct ExportFormatSectionData {
    ExportFormatGroup group;
    std::vector<ExportFormatChoice> choices;
    bool operator==(const ExportFormatSectionData&) const = default;
};

// WAV, MP3, M4A sections in that order with their formats in display order; empty groups left out.
// A list holding a format twice keeps its first choice of it.
std::vector<ExportFormatSectionData> exportFormatSections(const std::vector<ExportFormatChoice>& choices);

std::string_view exportFormatGroupTitle(ExportFormatGroup group);   // "WAV", "MP3", "M4A"
std::string_view exportFormatGroupSymbol(ExportFormatGroup group);  // symbol name
std::string_view exportFormatGroupSubtitleKey(ExportFormatGroup group);
std::string_view exportFormatFirstLine(ExportFormat format);   // "32-bit float", "24-bit", "320k", ...
std::string_view exportFormatSecondLine(ExportFormat format);  // "PCM" or "kbps"

// Which blocks the overlay shows for a presentation.
struct ExportOverlayBlocks {
    bool detail = false;
    bool formatPicker = false;
    bool progress = false;
    bool cancel = false;  // the cancel button and the close button
    bool result = false;  // the file card, reveal and done
    bool operator==(const ExportOverlayBlocks&) const = default;
};
ExportOverlayBlocks exportOverlayBlocks(const ExportProgressPresentation& presentation);

}  // namespace zantoro
