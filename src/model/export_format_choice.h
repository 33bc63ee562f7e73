#pragma once

#include <string>
#include <vector>

#include "model/export_format.h"
#include "model/master_track.h"

namespace zantoro {

// A format offered for export with the suggested file name. Its identity is its format.
struct ExportFormatChoice {
    ExportFormat format = ExportFormat::wavFloat32;
    std::string filename;

    ExportFormat id() const { return format; }
    bool operator==(const ExportFormatChoice&) const = default;
};

// "<stem>-MASTERED-<short code>.<extension>": the stem is the track name with every run of characters
// other than ASCII letters, digits, "-" and "_" replaced by one "_"; an empty name gives "Zantoro".
// A stem so long that the name would exceed kMaximumFileNameBytes is shortened to fit.
std::string exportFilename(const MasterTrack& track, ExportFormat format);

// The longest file name (in bytes) the file systems we write to accept.
inline constexpr size_t kMaximumFileNameBytes = 255;

// One choice per format, in the order formats are offered.
std::vector<ExportFormatChoice> exportFormatChoices(const MasterTrack& track);

}  // namespace zantoro
