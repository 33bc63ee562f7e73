/*
 * Turns an export format into what the user and the save dialog see of it: a display name, a file
 * type, the complete save request and the title of the writing step. The display name feeds both
 * the dialog title and the step title, and the file type gives the dialog its filter pattern and
 * default suffix. The functions keep no state.
 */
#include "studio/export/export_format_labels.h"

#include "model/export_format_choice.h"

namespace zantoro {

std::string displayName(ExportFormat format) {
    switch (format) {
        case ExportFormat::wavFloat32:
            return "WAV 32-bit float";
        case ExportFormat::wav24:
            return "WAV 24-bit PCM";
        case ExportFormat::wav16:
            return "WAV 16-bit PCM";
        default:
            break;
    }
    // Each WAV format needs its own case above, because whatever gets here and is not MP3 is
    // labelled M4A. A format without a bit rate reads "0 kbps" rather than throwing.
    const std::string prefix = group(format) == ExportFormatGroup::mp3 ? "MP3 " : "M4A ";
    return prefix + std::to_string(bitRate(format).value_or(0)) + " kbps";
}

FileContentType contentType(ExportFormat format) {
    switch (group(format)) {
        case ExportFormatGroup::wav:
            return {"audio/wav", "wav", "WAV audio (*.wav)"};
        case ExportFormatGroup::mp3:
            return {"audio/mpeg", "mp3", "MP3 audio (*.mp3)"};
        case ExportFormatGroup::m4a:
            return {"audio/mp4", "m4a", "M4A audio (*.m4a)"};
    }
    return {"application/octet-stream", std::string(fileExtension(format)), "All files (*)"};
}

SaveFileRequest exportSaveRequest(const MasterTrack& track, ExportFormat format,
                                  const AppLocalization& localization) {
    const FileContentType type = contentType(format);
    // WAV is the starting value; the two checks below replace it for the other groups.
    std::string_view nameKey = "fileType.wavAudio";
    if (group(format) == ExportFormatGroup::mp3) nameKey = "fileType.mp3Audio";
    if (group(format) == ExportFormatGroup::m4a) nameKey = "fileType.m4aAudio";
    SaveFileRequest request;
    // The dialog says what it saves, as Add Song's says what it adds.
    request.title = localization.text("export.saveDialog.title", {{"format", displayName(format)}});
    request.acceptLabel = localization.text("export.export");
    request.suggestedName = exportFilename(track, format);
    // For MP3 the pattern becomes "*.mp3". The filter's name is the localised one, not the type's
    // English nameFilter.
    request.filters = {{localization.text(nameKey), {"*." + type.fileExtension}}};
    request.defaultSuffix = type.fileExtension;
    request.purpose = FileDialogPurpose::exportAudio;
    return request;
}

std::string exportActionTitle(ExportFormat format, const AppLocalization& localization) {
    const std::string_view key =
        group(format) == ExportFormatGroup::wav ? "export.action.writing" : "export.action.encoding";
    return localization.text(key, {{"format", displayName(format)}});
}

}  // namespace zantoro
