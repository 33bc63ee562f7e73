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

namespace zantoro {

// The inspector's four settings commands: copy and paste through the clipboard, save and open preset files
// through the file dialogs. Reading never applies anything that is not really a settings preset, and a
// preset changes every control but the track's master version. Main thread.
class SettingsPresetCommands {
public:
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool canEditMasteringSettings() const = 0;
        virtual const MasterTrack* selectedTrack() const = 0;
        // The library's song with this id, or null.
        virtual const MasterTrack* libraryTrack(const Uuid& trackID) const = 0;
        virtual const MasteringOptions& publishedOptions() const = 0;
        // Makes `options` (already of the current master version) the controls, like a control change,
        // keeping loudness match as it is.
        virtual void applyPresetOptions(const MasteringOptions& options) = 0;
        // Makes `options` (already of the song's master version) the stored controls of a song that is not
        // on screen; they show when it is chosen.
        virtual void applyPresetOptionsToTrack(const Uuid& trackID, const MasteringOptions& options) = 0;
        virtual void showBanner(BannerMessage banner) = 0;
        virtual void presentError(UserFacingError error) = 0;
    };

    using Now = std::function<std::chrono::system_clock::time_point()>;

    SettingsPresetCommands(
        Host& host, Clipboard& clipboard, FileDialogs& dialogs, const AppLocalization& localization,
        Now now = [] { return std::chrono::system_clock::now(); });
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

    Host& host_;
    Clipboard& clipboard_;
    FileDialogs& dialogs_;
    const AppLocalization& localization_;
    Now now_;
    int panelsShowing_ = 0;
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
