#pragma once

#include <string>
#include <string_view>

#include "localization/app_localization.h"
#include "model/export_format.h"
#include "model/master_track.h"
#include "studio/services/file_dialogs.h"

namespace zantoro {

// "WAV 32-bit float", "WAV 24-bit PCM", "WAV 16-bit PCM", "MP3 320 kbps" ... "M4A 96 kbps". Fixed English,
// not a localisation key.
std::string displayName(ExportFormat format);

// The one file type the export save dialog accepts for a format.
struct FileContentType {
    std::string mimeType;       // "audio/wav", "audio/mpeg", "audio/mp4"
    std::string fileExtension;  // "wav", "mp3", "m4a" (the dialog's default suffix)
    std::string nameFilter;     // "WAV audio (*.wav)"

    bool operator==(const FileContentType&) const = default;
};
FileContentType contentType(ExportFormat format);

// The save dialog of an export: its title naming the format and its Export button, the suggested file
// name, the format's one file type named in the interface language ("fileType.wavAudio" ...), its suffix.
SaveFileRequest exportSaveRequest(const MasterTrack& track, ExportFormat format,
                                  const AppLocalization& localization);

// The title of the export's writing step: "export.action.writing" for the WAV formats,
// "export.action.encoding" for MP3 and M4A, with the argument "format" = the display name.
std::string exportActionTitle(ExportFormat format, const AppLocalization& localization);

}  // namespace zantoro
