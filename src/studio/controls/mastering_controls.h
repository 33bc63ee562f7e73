#pragma once

// studio/controls: the inspector's mastering controls as one unit, above the playback feed it loads the
// player through; below the view model.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "localization/app_localization.h"
#include "model/master_track.h"
#include "model/mastering_delivery_preset.h"
#include "model/mastering_options.h"
#include "model/notice_records.h"
#include "preview/audio_preview_engine.h"
#include "runtime/runtime.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/library/studio_records.h"
#include "studio/mastering/live_options_write_back.h"
#include "studio/mastering/mastering_control_commands.h"
#include "studio/mastering/settings_preset.h"
#include "studio/mastering/settings_preset_commands.h"
#include "studio/mastering/track_notes_drafts.h"
#include "studio/playback/live_waveform_refresh.h"
#include "studio/playback/mastering_control_preview.h"
#include "studio/playback/playback_feed.h"
#include "studio/services/clipboard.h"
#include "studio/services/file_dialogs.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// The selected song's controls as the inspector edits them: the control commands, the throttled live
// preview and the live waveform, the delayed write-back of the controls into the song's library entry,
// the settings presets, and the song notes with their unsaved drafts. It reads and changes the studio's
// store, loads the player through the playback feed, and announces what the studio above acts on (an
// edit by the user, a save to make, something to tell). Main thread only.
class MasteringControls {
public:
    // Wired once by the owner; an unset one is ignored.
    struct Events {
        // The user edited the selected song (controls, preset, notes): the newest action.
        std::function<void()> userEdited;
        // The published controls were assigned by an edit (the master-version buttons follow them).
        std::function<void()> optionsAssigned;
        std::function<void(BannerMessage)> notice;
        std::function<void(UserFacingError)> problem;
        // A song's stored controls changed: the library is to be saved after its usual delay.
        std::function<void()> trackOptionsStored;
        // A song's notes were stored: the library is to be saved now, without audio; `saved` is told
        // whether that save reached the disk.
        std::function<void(std::function<void(bool saved)> saved)> notesStored;
    };
    struct Dependencies {
        StudioStore& store;
        Runtime runtime;
        AudioPreviewEngine& player;
        PlaybackFeed& feed;
        StudioTextLookup text;
        // The commands' texts; nullptr: the application's shared localization.
        const AppLocalization* localization = nullptr;
        // An export runs (no prewarm of live curves meanwhile). Unset: none.
        std::function<bool()> isExportFlowActive;
        // The live waveform's exact render and what it prepares first (the application's by default).
        LiveWaveformRefresh::ExactRender exactRender = renderPreviewDSPWaveform;
        LiveWaveformRefresh::PrepareExactRender prepareExactRender = [](const Float32AudioClip& clip) {
            clip.liveDisplayPreviewBuffer();
        };
    };

    MasteringControls(Dependencies dependencies, Events events);
    ~MasteringControls();
    MasteringControls(const MasteringControls&) = delete;
    MasteringControls& operator=(const MasteringControls&) = delete;

    // --- The user's edits of the selected song's controls (only while canEditMasteringSettings()) ---
    bool canEditMasteringSettings() const;
    void setMasteringOption(double MasteringOptions::*field, double value);
    void setAmbienceDepth(double depth);
    void applyDeliveryPreset(MasteringDeliveryPreset preset);
    void resetControls();
    // The end of a gesture: the waiting preview update runs with an exact waveform, the write-back is
    // applied.
    void commitMasteringControlChange();
    // Switches the preview to the master without a reload; true when it was the original.
    bool switchPreviewToMasteredForControlChange();

    // --- What follows a change of the published controls (their observer calls it) ---
    // The write-back, the prewarm and the live preview follow the new controls; without a live preview
    // to follow (the original plays, or the reload is suppressed) only the player's gain does.
    void followOptionsChange(bool reloadSuppressed);
    // Sets the player's gain to the loudness-match gain and, when it is not playing, resets its meters.
    void applyLoudnessMatchGain();

    // --- Live-options write-back ---
    void scheduleLiveOptionsSelectionSync(const Uuid& id, const MasteringOptions& options);
    void flushPendingLiveOptions(bool schedulePersist);
    const std::optional<LiveOptionsSelectionSync>& pendingLiveOptionsSelectionSync() const;
    // Writes the options into the song's library entry and reference.
    void syncTrackOptions(const MasteringOptions& options, const Uuid& id, bool schedulePersist);

    // --- Notes ---
    // Stores the notes (at most 8000 characters) and forgets the song's unsaved draft.
    void saveTrackNotes(const std::string& notes, const Uuid& trackID);
    // Notes typed and not saved, per song, kept until Save or Cancel (see TrackNotesDrafts); the library
    // is not written.
    std::optional<std::string> trackNotesDraft(const Uuid& trackID) const;
    void keepTrackNotesDraft(const Uuid& trackID, std::string text);
    void discardTrackNotesDraft(const Uuid& trackID);
    // The studio quits: every unsaved draft becomes its song's notes, as Save would store them (quietly);
    // true when a song's notes changed and the library is to be saved.
    bool storeTrackNotesDraftsForQuit();

    // --- Settings presets (they need the shell's clipboard and file dialogs; without them: nothing) ---
    void setSettingsPresetServices(Clipboard& clipboard, FileDialogs& dialogs);
    void copySettings();
    void pasteSettings();
    void presentSavePresetPanel();
    void presentOpenPresetPanel();
    void openSettingsPresetFile(const std::filesystem::path& file);
    void applySettingsPreset(const MasteringOptions& preset, SettingsPresetOrigin origin);
    bool isSettingsPresetPanelShowing() const;

    // --- The live preview and the live waveform ---
    MasteringControlPreview& preview() { return *preview_; }
    LiveWaveformRefresh& liveWaveform() { return *waveform_; }
    const LiveWaveformRefresh& liveWaveform() const { return *waveform_; }
    // The live-preview cache look-ups the display chains use.
    const RealtimeMasteredPreview* cachedRealtimeMasteredPreview(const Uuid& trackID,
                                                                 const MasteringOptions& options) const;
    const RealtimeMasteredPreview* latestRealtimeMasteredPreview(const Uuid& trackID,
                                                                 DynamicsStyle dynamics) const;

    // --- The deck's curves for the selected song, and whether they are still being read ---
    // A version's overview: stored with its reference, the song's own for its current version, else a
    // complete resident master.
    std::vector<double> masteredWaveformValues(const MasterTrack& track, DynamicsStyle version) const;
    std::vector<double> masteredRMSWaveformValues(const MasterTrack& track, DynamicsStyle version) const;
    std::vector<double> waveformDisplayValues() const;
    std::vector<double> rmsWaveformDisplayValues() const;
    bool isWaveformLoading() const;

private:
    const AppLocalization& localization() const;
    // The commands' texts are looked up only when a command runs (tests that never edit need none).
    MasteringControlCommands& commands();
    void reloadPreviewForSourceSwitch();
    void applyPresetOptions(const MasteringOptions& options);
    void applyPresetOptionsToTrack(const Uuid& trackID, const MasteringOptions& options);
    void reloadLivePreview(bool resumePlayback, bool refreshExactWaveform);
    template <typename Event, typename... Args>
    void tell(const Event& event, Args&&... args) const {
        if (event) event(std::forward<Args>(args)...);
    }

    StudioStore& store_;
    Runtime runtime_;
    AudioPreviewEngine& player_;
    PlaybackFeed& feed_;
    StudioTextLookup text_;
    const AppLocalization* localization_;
    std::function<bool()> isExportFlowActive_;
    Events events_;

    LiveOptionsWriteBack writeBack_;
    std::unique_ptr<MasteringControlPreview> preview_;
    std::unique_ptr<LiveWaveformRefresh> waveform_;
    std::unique_ptr<MasteringControlCommands> commands_;
    std::unique_ptr<SettingsPresetCommands> presetCommands_;
    TrackNotesDrafts notesDrafts_;
};

}  // namespace zantoro
