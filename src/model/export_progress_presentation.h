#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/export_format_choice.h"
#include "platform/uuid.h"

namespace zantoro {

// State of the export overlay: first the format choices, then the progress, then the result.
struct ExportProgressPresentation {
    Uuid id = Uuid::random();  // one export; a new export gets a new presentation
    std::string title;
    std::string detail;
    double progress = 0;  // 0...1
    std::string systemImage;
    bool isComplete = false;
    std::optional<std::filesystem::path> destinationURL;  // chosen in the save panel
    std::vector<ExportFormatChoice> formatChoices;        // empty once a format is chosen
    bool canCancel = false;

    // "0%" ... "100%": progress capped at 1, times 100, rounded half away from zero; at or below 0 (and a
    // progress that is not a number) shows "0%".
    std::string percentText() const;
    // Complete, or a destination chosen with no choices left and nothing to cancel.
    bool showsProgressBar() const;

    bool operator==(const ExportProgressPresentation&) const = default;
};

}  // namespace zantoro
