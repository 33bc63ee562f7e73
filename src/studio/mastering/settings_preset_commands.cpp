/*
 * Carries out the copy, paste, save and open commands by joining the store, the clipboard and the
 * file dialogs to the preset functions. Chosen options are not written to the store here: they
 * leave through the presetChosen and presetChosenForTrack events, and outcomes through notice and
 * problem. Dialog results arrive in callbacks, which first check that this object still lives and
 * then use the values captured when the dialog opened. panelsShowing_ rises before a dialog is
 * asked for and falls when its callback runs.
 */
#include "studio/mastering/settings_preset_commands.h"

#include <exception>

#include "platform/error.h"
#include "studio/mastering/mastering_control_rules.h"

namespace zantoro {

SettingsPresetCommands::SettingsPresetCommands(Dependencies dependencies, Events events)
    : store_(dependencies.store),
      clipboard_(dependencies.clipboard),
      dialogs_(dependencies.dialogs),
      localization_(dependencies.localization),
      now_(std::move(dependencies.now)),
      events_(std::move(events)) {}

bool SettingsPresetCommands::canEditMasteringSettings() const {
    // The qualified name reaches the free function; unqualified, it would find this member, which
    // takes no argument.
    return zantoro::canEditMasteringSettings(store_.selectedTrack());
}

void SettingsPresetCommands::notice(BannerMessage banner) const {
    if (events_.notice) events_.notice(std::move(banner));
}

void SettingsPresetCommands::problem(UserFacingError error) const {
    if (events_.problem) events_.problem(std::move(error));
}

namespace {

std::string describeCurrentException() {
    try {
        // Rethrows the exception being handled to sort it by type, so this may be called only from
        // inside a catch block; with no exception active, a bare throw ends the program.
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
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return;
    try {
        // Encoding and writing share one try, and the banner comes after it, so "copied" is shown
        // only when neither threw.
        writeSettingsPresetToClipboard(clipboard_,
                                       encodeSettingsPreset(store_.options.get(), track->name, now_()));
    } catch (...) {
        problem(settingsFailedError(localization_, describeCurrentException()));
        return;
    }
    notice(makeBanner(kSettingsCopiedBanner, localization_));
}

void SettingsPresetCommands::pasteSettings() {
    // Checked before the clipboard is read, to tell the user why nothing happens; the same check
    // in applySettingsPreset is silent.
    if (!canEditMasteringSettings()) {
        notice(makeBanner(kMasterTrackBeforeSettingsBanner, localization_));
        return;
    }
    applyReading(readSettingsPresetFromClipboard(clipboard_), SettingsPresetOrigin::clipboard);
}

void SettingsPresetCommands::applyReading(const SettingsPresetReading& reading, SettingsPresetOrigin origin) {
    switch (reading.status) {
        case SettingsPresetReading::Status::nothingToRead:
            notice(makeBanner(kNoSettingsOnClipboardBanner, localization_));
            return;
        case SettingsPresetReading::Status::unreadable:
            problem(settingsUnreadableError(localization_, reading.reason));
            return;
        case SettingsPresetReading::Status::options:
            applySettingsPreset(reading.options, origin);
            return;
    }
}

void SettingsPresetCommands::applySettingsPreset(const MasteringOptions& preset,
                                                 SettingsPresetOrigin origin) {
    if (!canEditMasteringSettings()) return;
    // Taken before presetChosen runs, since its handler may change the store's options. The banner
    // compares it with the preset's own version, not with the one in `options`, which would always
    // match.
    const DynamicsStyle currentVersion = store_.options.get().dynamics;
    const MasteringOptions options = presetOptionsKeepingVersion(preset, currentVersion);
    if (events_.presetChosen) events_.presetChosen(options);
    notice(makeBanner(settingsPresetAppliedBanner(preset.dynamics, currentVersion, origin), localization_));
}

void SettingsPresetCommands::presentSavePresetPanel() {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return;
    // Options and name are copied for the callback; the track pointer is not captured, as the
    // library may change while the dialog shows.
    const MasteringOptions options = store_.options.get();
    const std::string name = track->name;
    ++panelsShowing_;
    auto chosen = [this, life = lifetime_.lifetime(), options,
                   name](std::optional<std::filesystem::path> file) {
        // Must come before any member is touched: the destructor invalidates the guard, and after
        // that `this` is dangling.
        if (!life.isAlive()) return;
        // Lowered before the cancel check, so a dismissed dialog counts as closed too; otherwise
        // isPanelShowing would stay true.
        --panelsShowing_;
        if (!file) return;
        try {
            // The options date from the opening of the dialog, but the time stamp is taken now, at
            // the actual save.
            saveSettingsPresetFile(*file, encodeSettingsPreset(options, name, now_()));
        } catch (...) {
            problem(settingsFailedError(localization_, describeCurrentException()));
            return;
        }
        dialogs_.savedFileWritten(FileDialogPurpose::settingsPreset, *file);
        notice(makeBanner(kSettingsPresetSavedBanner, localization_, {{"file", file->filename().string()}}));
    };
    dialogs_.saveFile(settingsPresetSaveRequest(name, localization_), std::move(chosen));
}

void SettingsPresetCommands::presentOpenPresetPanel() {
    // The song the user means is the one on screen now: an import that lands or a selection made while the
    // dialog shows must not send the preset elsewhere.
    const MasterTrack* track = store_.selectedTrack();
    if (!track || !canEditMasteringSettings()) {
        notice(makeBanner(kMasterTrackBeforeSettingsBanner, localization_));
        return;
    }
    // The id finds the song again later; the name is kept for the banner in case the song is gone
    // by then.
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
            // A file reading is either options or unreadable, never nothingToRead, so one test
            // covers every failure.
            if (reading.status != SettingsPresetReading::Status::options)
                return problem(settingsUnreadableError(localization_, reading.reason));
            applySettingsPresetTo(forTrack, name, reading.options);
        });
}

// The song can still be selected, be in the library but off screen, or be gone. On screen, the
// version to keep comes from the store's current options; off screen, from the track's stored
// ones.
void SettingsPresetCommands::applySettingsPresetTo(const Uuid& trackID, const std::string& name,
                                                   const MasteringOptions& preset) {
    const MasterTrack* selected = store_.selectedTrack();
    if (selected && selected->id == trackID) {
        // applySettingsPreset would return without a word here, so the refusal is announced first.
        if (!canEditMasteringSettings())
            return notice(makeBanner(kMasterTrackBeforeSettingsBanner, localization_));
        return applySettingsPreset(preset, SettingsPresetOrigin::file);
    }
    const MasterTrack* track = store_.library.find(trackID);
    if (!track) return notice(makeBanner(kSettingsPresetSongRemovedBanner, localization_, {{"track", name}}));
    if (!zantoro::canEditMasteringSettings(track))
        return notice(makeBanner(kMasterTrackBeforeSettingsBanner, localization_));
    const MasteringOptions options = presetOptionsKeepingVersion(preset, track->options.dynamics);
    // Copied before the event, whose handler may change the library and leave `track` invalid. It
    // is the song's present name, so a rename made while the dialog showed appears in the banner.
    const std::string trackName = track->name;
    if (events_.presetChosenForTrack) events_.presetChosenForTrack(trackID, options);
    notice(makeBanner(kSettingsPresetAppliedToBanner, localization_, {{"track", trackName}}));
}

void SettingsPresetCommands::openPresetFile(const std::filesystem::path& file) {
    // Refused before the file is read, so a damaged file raises no alert while editing is not
    // allowed.
    if (!canEditMasteringSettings()) {
        notice(makeBanner(kMasterTrackBeforeSettingsBanner, localization_));
        return;
    }
    readAndApplyPresetFile(file);
}

void SettingsPresetCommands::readAndApplyPresetFile(const std::filesystem::path& file) {
    const SettingsPresetReading reading = readSettingsPresetFile(file);
    if (reading.status != SettingsPresetReading::Status::options) {
        problem(settingsUnreadableError(localization_, reading.reason));
        return;
    }
    applySettingsPreset(reading.options, SettingsPresetOrigin::file);
}

}  // namespace zantoro
