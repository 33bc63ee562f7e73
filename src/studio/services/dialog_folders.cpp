/*
 * Picks the folder a file dialog starts in and stores the folder of the last file taken, one
 * settings entry per purpose. startFolder() tries the stored folder, then Music, then home, and
 * ends at the root, so it has an answer even when none of them will do. remember() writes the
 * entry that startFolder() reads back, both through settingsKey().
 */
#include "studio/services/dialog_folders.h"

#include <system_error>

#include "platform/settings_store.h"
#include "platform/system_folder.h"
#include "platform/write_probe.h"

namespace zantoro {

// An empty probe is replaced by the real one, so fits() can call probe_ unchecked. The settings
// are held by reference and must outlive this object.
DialogFolders::DialogFolders(SettingsStore& settings, EnvironmentLookup environment, FolderWriteProbe probe)
    : settings_(settings),
      environment_(std::move(environment)),
      probe_(probe ? std::move(probe) : FolderWriteProbe(probeFolderForWriting)) {}

std::string DialogFolders::settingsKey(FileDialogPurpose purpose) {
    // exportAudio gives "Zantoro.lastDialogFolder.exportAudio".
    return "Zantoro.lastDialogFolder." + std::string(rawValue(purpose));
}

bool DialogFolders::fits(const std::filesystem::path& folder, Kind kind) const {
    std::error_code error;
    // With the error code, a folder that can't be examined counts as unfit instead of throwing.
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, error)) return false;
    if (isSystemFolder(folder)) return false;
    // Last, and for save dialogs only, because the probe may touch the disk.
    return kind == Kind::open || probe_(folder) == 0;
}

std::filesystem::path DialogFolders::startFolder(FileDialogPurpose purpose, Kind kind) const {
    if (purpose != FileDialogPurpose::unspecified) {
        // Kept from an older launch, or by hand: checked again each time, never trusted.
        if (auto last = settings_.string(settingsKey(purpose))) {
            const std::filesystem::path folder(*last);
            if (fits(folder, kind)) return folder;
        }
    }
    if (auto music = userMusicFolder(environment_); music && fits(*music, kind)) return *music;
    try {
        const std::filesystem::path home = userHomeDirectory(environment_);
        // Home even when it takes no file: the user chooses from there.
        std::error_code error;
        if (std::filesystem::is_directory(home, error) && !isSystemFolder(home)) return home;
    } catch (const std::exception&) {
    }
    // Reached too when looking up home throws.
    return std::filesystem::path("/");
}

void DialogFolders::remember(FileDialogPurpose purpose, const std::filesystem::path& file) {
    if (purpose == FileDialogPurpose::unspecified || !file.is_absolute()) return;
    // For /music/a.wav this is /music; whether it still exists is checked when startFolder() reads
    // it.
    const std::filesystem::path folder = file.parent_path();
    if (folder.empty() || isSystemFolder(folder)) return;
    const std::string key = settingsKey(purpose);
    // Unchanged: no rewrite of the settings file.
    if (settings_.string(key) == folder.string()) return;
    settings_.setString(key, folder.string());
}

}  // namespace zantoro
