#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/user_folders.h"
#include "studio/services/file_dialogs.h"

namespace zantoro {

class SettingsStore;

// Where each file dialog opens: the folder where that dialog last took a file (opened it, or wrote what it
// saved), while that folder is there and fit for the dialog; else the user's Music folder; else home.
// Never the process's working folder (a studio started from a shell would export into it), never a system
// folder (/proc, /sys, /dev: the dialog would read the kernel's files on the window thread), and for a save
// dialog never a folder that takes no file (the export's own check would refuse it). What each dialog took
// is kept in the settings, so the next launch opens there too. Main thread.
class DialogFolders {
public:
    enum class Kind { open, save };
    // 0 when a file can be made in the folder, else the errno (the real one makes and removes a file).
    using FolderWriteProbe = std::function<int(const std::filesystem::path& folder)>;

    explicit DialogFolders(SettingsStore& settings, EnvironmentLookup environment = processEnvironment(),
                           FolderWriteProbe probe = {});

    std::filesystem::path startFolder(FileDialogPurpose purpose, Kind kind = Kind::open) const;
    // A dialog of this purpose took this file (opened it, or what it saved was written there): its folder
    // is where that dialog opens next. A system folder is never kept.
    void remember(FileDialogPurpose purpose, const std::filesystem::path& file);

    // The settings key of a purpose's folder.
    static std::string settingsKey(FileDialogPurpose purpose);

private:
    bool fits(const std::filesystem::path& folder, Kind kind) const;

    SettingsStore& settings_;
    EnvironmentLookup environment_;
    FolderWriteProbe probe_;
};

}  // namespace zantoro
