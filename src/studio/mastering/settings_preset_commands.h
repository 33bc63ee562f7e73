#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "localization/app_localization.h"
#include "model/master_track.h"
#include "model/mastering_options.h"
#include "model/notice_records.h"
#include "runtime/cancellation.h"
#include "studio/mastering/settings_preset.h"
#include "studio/services/clipboard.h"
#include "studio/services/file_dialogs.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// The inspector's four settings commands: copy and paste through the clipboard, save and open preset files
// through the file dialogs. Reading never applies anything that is not really a settings preset, and a
// preset changes every control but the track's master version. Main thread.
class SettingsPresetCommands {
public:
    using Now = std::function<std::chrono::system_clock::time_point()>;

    struct Dependencies {
        StudioStore& store;
        Clipboard& clipboard;
        FileDialogs& dialogs;
        const AppLocalization& localization;
        Now now = [] { return std::chrono::system_clock::now(); };
    };
    // Wired once by the owner; an unset one is ignored.
    struct Events {
        // The user chose a preset for the song on screen: `options` (already of its master version) are
        // to become the controls like a control change, keeping loudness match as it is.
        std::function<void(const MasteringOptions& options)> presetChosen;
        // The user chose a preset for a song no longer on screen: `options` (already of that song's master
        // version) are to become its stored controls; they show when it is chosen.
        std::function<void(const Uuid& trackID, const MasteringOptions& options)> presetChosenForTrack;
        std::function<void(BannerMessage)> notice;
        std::function<void(UserFacingError)> problem;
    };

    SettingsPresetCommands(Dependencies dependencies, Events events);
    ~SettingsPresetCommands() { lifetime_.invalidate(); }
    SettingsPresetCommands(const SettingsPresetCommands&) = delete;
    SettingsPresetCommands& operator=(const SettingsPresetCommands&) = delete;

    void copySettings();
    void pasteSettings();
    // Saves the options as they are when the dialog opens, whatever changes while it shows.
    void presentSavePresetPanel();
    // The preset chosen applies to the song on screen when the dialog opened, wherever the selection is
    // when it closes; when it cannot (the song was removed or is being mastered), the user is told why.
    void presentOpenPresetPanel();
    // Reads and applies a preset file the desktop handed over (the same checks as the open dialog's).
    void openPresetFile(const std::filesystem::path& file);
    // Applies preset options when editing is allowed (silently nothing otherwise) and confirms with a banner.
    void applySettingsPreset(const MasteringOptions& preset, SettingsPresetOrigin origin);

    bool isPanelShowing() const { return panelsShowing_ > 0; }

private:
    void applyReading(const SettingsPresetReading& reading, SettingsPresetOrigin origin);
    void readAndApplyPresetFile(const std::filesystem::path& file);
    void applySettingsPresetTo(const Uuid& trackID, const std::string& name, const MasteringOptions& preset);

    bool canEditMasteringSettings() const;
    void notice(BannerMessage banner) const;
    void problem(UserFacingError error) const;

    StudioStore& store_;
    Clipboard& clipboard_;
    FileDialogs& dialogs_;
    const AppLocalization& localization_;
    Now now_;
    Events events_;
    int panelsShowing_ = 0;
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
