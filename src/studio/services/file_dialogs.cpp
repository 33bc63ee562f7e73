/*
 * Gives each dialog purpose a fixed text; DialogFolders builds its settings keys from it, so a
 * changed text loses the folder stored before.
 */
#include "studio/services/file_dialogs.h"

namespace zantoro {

std::string_view rawValue(FileDialogPurpose purpose) {
    switch (purpose) {
        case FileDialogPurpose::importAudio:
            return "importAudio";
        case FileDialogPurpose::exportAudio:
            return "exportAudio";
        case FileDialogPurpose::settingsPreset:
            return "settingsPreset";
        case FileDialogPurpose::unspecified:
            break;
    }
    return "unspecified";
}

}  // namespace zantoro
