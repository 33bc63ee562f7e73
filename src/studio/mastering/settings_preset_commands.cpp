#include "studio/mastering/settings_preset_commands.h"

#include <exception>

#include "platform/error.h"
#include "studio/mastering/mastering_control_rules.h"

namespace zantoro {

SettingsPresetCommands::SettingsPresetCommands(Host& host, Clipboard& clipboard, FileDialogs& dialogs,
                                               const AppLocalization& localization, Now now)
    : host_(host),
      clipboard_(clipboard),
      dialogs_(dialogs),
      localization_(localization),
      now_(std::move(now)) {}

namespace {

std::string describeCurrentException() {
    try {
        throw;
    } catch (const Error& error) {
        return error.description;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace

void SettingsPresetCommands::copySettings() {
    const MasterTrack* track = host_.selectedTrack();
    if (!track) return;
    try {
        writeSettingsPresetToClipboard(clipboard_,
                                       encodeSettingsPreset(host_.publishedOptions(), track->name, now_()));
    } catch (...) {
        host_.presentError(settingsFailedError(localization_, describeCurrentException()));
        return;
    }
    host_.showBanner(makeBanner(kSettingsCopiedBanner, localization_));
}

void SettingsPresetCommands::pasteSettings() {
    if (!host_.canEditMasteringSettings()) {
        host_.showBanner(makeBanner(kMasterTrackBeforeSettingsBanner, localization_));
        return;
    }
    applyReading(readSettingsPresetFromClipboard(clipboard_), SettingsPresetOrigin::clipboard);
}

void SettingsPresetCommands::applyReading(const SettingsPresetReading& reading, SettingsPresetOrigin origin) {
    switch (reading.status) {
        case SettingsPresetReading::Status::nothingToRead:
            host_.showBanner(makeBanner(kNoSettingsOnClipboardBanner, localization_));
            return;
        case SettingsPresetReading::Status::unreadable:
            host_.presentError(settingsUnreadableError(localization_, reading.reason));
            return;
        case SettingsPresetReading::Status::options:
            applySettingsPreset(reading.options, origin);
            return;
    }
}

void SettingsPresetCommands::applySettingsPreset(const MasteringOptions& preset,
                                                 SettingsPresetOrigin origin) {
    if (!host_.canEditMasteringSettings()) return;
    const DynamicsStyle currentVersion = host_.publishedOptions().dynamics;
    host_.applyPresetOptions(presetOptionsKeepingVersion(preset, currentVersion));
    host_.showBanner(
        makeBanner(settingsPresetAppliedBanner(preset.dynamics, currentVersion, origin), localization_));
}

void SettingsPresetCommands::presentSavePresetPanel() {
    const MasterTrack* track = host_.selectedTrack();
    if (!track) return;
    const MasteringOptions options = host_.publishedOptions();
    const std::string name = track->name;
    ++panelsShowing_;
    dialogs_.saveFile(
        settingsPresetSaveRequest(name, localization_),
        [this, life = lifetime_.lifetime(), options, name](std::optional<std::filesystem::path> file) {
            if (!life.isAlive()) return;
            --panelsShowing_;
            if (!file) return;
            try {
                saveSettingsPresetFile(*file, encodeSettingsPreset(options, name, now_()));
            } catch (...) {
                host_.presentError(settingsFailedError(localization_, describeCurrentException()));
                return;
            }
            host_.showBanner(
                makeBanner(kSettingsPresetSavedBanner, localization_, {{"file", file->filename().string()}}));
        });
}

void SettingsPresetCommands::presentOpenPresetPanel() {
    // The song the user means is the one on screen now: an import that lands or a selection made while the
    // dialog shows must not send the preset elsewhere.
    const MasterTrack* track = host_.selectedTrack();
    if (!track || !host_.canEditMasteringSettings()) {
        host_.showBanner(makeBanner(kMasterTrackBeforeSettingsBanner, localization_));
        return;
    }
    const Uuid forTrack = track->id;
    const std::string name = track->name;
    ++panelsShowing_;
    dialogs_.openFile(
        settingsPresetOpenRequest(localization_),
        [this, life = lifetime_.lifetime(), forTrack, name](std::optional<std::filesystem::path> file) {
            if (!life.isAlive()) return;
            --panelsShowing_;
            if (!file) return;
            const SettingsPresetReading reading = readSettingsPresetFile(*file);
            if (reading.status != SettingsPresetReading::Status::options)
                return host_.presentError(settingsUnreadableError(localization_, reading.reason));
            applySettingsPresetTo(forTrack, name, reading.options);
        });
}

void SettingsPresetCommands::applySettingsPresetTo(const Uuid& trackID, const std::string& name,
                                                   const MasteringOptions& preset) {
    const MasterTrack* selected = host_.selectedTrack();
    if (selected && selected->id == trackID) {
        if (!host_.canEditMasteringSettings())
            return host_.showBanner(makeBanner(kMasterTrackBeforeSettingsBanner, localization_));
        return applySettingsPreset(preset, SettingsPresetOrigin::file);
    }
    const MasterTrack* track = host_.libraryTrack(trackID);
    if (!track)
        return host_.showBanner(
            makeBanner(kSettingsPresetSongRemovedBanner, localization_, {{"track", name}}));
    if (!canEditMasteringSettings(track))
        return host_.showBanner(makeBanner(kMasterTrackBeforeSettingsBanner, localization_));
    host_.applyPresetOptionsToTrack(trackID, presetOptionsKeepingVersion(preset, track->options.dynamics));
    host_.showBanner(makeBanner(kSettingsPresetAppliedToBanner, localization_, {{"track", track->name}}));
}

void SettingsPresetCommands::openPresetFile(const std::filesystem::path& file) {
    if (!host_.canEditMasteringSettings()) {
        host_.showBanner(makeBanner(kMasterTrackBeforeSettingsBanner, localization_));
        return;
    }
    readAndApplyPresetFile(file);
}

void SettingsPresetCommands::readAndApplyPresetFile(const std::filesystem::path& file) {
    const SettingsPresetReading reading = readSettingsPresetFile(file);
    if (reading.status != SettingsPresetReading::Status::options) {
        host_.presentError(settingsUnreadableError(localization_, reading.reason));
        return;
    }
    applySettingsPreset(reading.options, SettingsPresetOrigin::file);
}

}  // namespace zantoro
