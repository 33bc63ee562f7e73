#include "studio/services/dialog_folders.h"

#include <system_error>

#include "platform/settings_store.h"

namespace zantoro {

DialogFolders::DialogFolders(SettingsStore& settings, EnvironmentLookup environment)
    : settings_(settings), environment_(std::move(environment)) {}

std::string DialogFolders::settingsKey(FileDialogPurpose purpose) {
    return "Zantoro.lastDialogFolder." + std::string(rawValue(purpose));
}

std::filesystem::path DialogFolders::startFolder(FileDialogPurpose purpose) const {
    std::error_code error;
    if (purpose != FileDialogPurpose::unspecified) {
        if (auto last = settings_.string(settingsKey(purpose))) {
            const std::filesystem::path folder(*last);
            if (folder.is_absolute() && std::filesystem::is_directory(folder, error)) return folder;
        }
    }
    if (auto music = userMusicFolder(environment_)) return *music;
    try {
        return userHomeDirectory(environment_);
    } catch (const std::exception&) {
        return std::filesystem::path("/");
    }
}

void DialogFolders::remember(FileDialogPurpose purpose, const std::filesystem::path& chosenFile) {
    if (purpose == FileDialogPurpose::unspecified || !chosenFile.is_absolute()) return;
    const std::filesystem::path folder = chosenFile.parent_path();
    if (folder.empty()) return;
    const std::string key = settingsKey(purpose);
    // Unchanged: no rewrite of the settings file.
    if (settings_.string(key) == folder.string()) return;
    settings_.setString(key, folder.string());
}

}  // namespace zantoro
