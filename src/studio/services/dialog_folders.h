#pragma once

#include <filesystem>
#include <string>

#include "platform/user_folders.h"
#include "studio/services/file_dialogs.h"

namespace zantoro {

class SettingsStore;

// Where each file dialog opens: the folder where that dialog last chose a file, while the folder is
// there; else the user's Music folder; else home. Never the process's working folder (a studio started
// from a shell would export into it). What each dialog chose is kept in the settings, so the next launch
// opens there too. Main thread.
class DialogFolders {
public:
    explicit DialogFolders(SettingsStore& settings, EnvironmentLookup environment = processEnvironment());

    std::filesystem::path startFolder(FileDialogPurpose purpose) const;
    // A file was chosen in a dialog of this purpose: its folder is where that dialog opens next.
    void remember(FileDialogPurpose purpose, const std::filesystem::path& chosenFile);

    // The settings key of a purpose's folder.
    static std::string settingsKey(FileDialogPurpose purpose);

private:
    SettingsStore& settings_;
    EnvironmentLookup environment_;
};

}  // namespace zantoro
