// The mastering controls as the inspector edits them: the throttled live preview, the live waveform, the
// delayed write-back into the library entry, the control commands and the settings presets.

#include <memory>

#include "studio/core/mastering_studio_view_model.h"
#include "studio/mastering/live_options_write_back.h"
#include "studio/mastering/mastering_control_commands.h"
#include "studio/mastering/mastering_control_rules.h"
#include "studio/mastering/settings_preset_commands.h"
#include "studio/playback/live_waveform_refresh.h"
#include "studio/playback/mastering_control_preview.h"

namespace zantoro {

namespace {

const Float32AudioClip* completeClip(const ClipMap& clips, const Uuid& id) {
    auto it = clips.find(id);
    return it != clips.end() && it->second && it->second->isComplete() ? it->second.get() : nullptr;
}

}  // namespace

// One object answers every unit's questions about the view model; the units own the timing rules.
struct MasteringStudioViewModel::LiveControls final : MasteringControlPreview::Host,
                                                      LiveWaveformRefresh::Host,
                                                      MasteringControlCommands::Host,
                                                      SettingsPresetCommands::Host {
    explicit LiveControls(MasteringStudioViewModel& model)
        : vm(model),
          writeBack(model.runtime_.scheduler,
                    [&model](const MasteringOptions& options, const Uuid& id, bool schedulePersist) {
                        model.syncTrackOptions(options, id, schedulePersist);
                    }),
          preview(model.runtime_, *this),
          waveform(model.runtime_, *this, model.realtimeMasteredPreviews) {}

    const AppLocalization& localization() const {
        return vm.localization_ ? *vm.localization_ : AppLocalization::shared();
    }

    // The commands' texts are looked up only when a command runs (tests that never edit need none).
    MasteringControlCommands& commands() {
        if (!controlCommands)
            controlCommands = std::make_unique<MasteringControlCommands>(*this, localization());
        return *controlCommands;
    }

    // --- Shared questions ---
    bool isMasteredPreview() const override { return vm.previewSource.get() == PreviewSource::mastered; }
    const MasterTrack* selectedTrack() const override { return vm.selectedTrack(); }
    const MasteringOptions& publishedOptions() const override { return vm.options.get(); }
    bool isPlaying() const override { return vm.player_.isPlaying(); }
    void showBanner(BannerMessage banner) override { vm.showBanner(std::move(banner)); }

    // --- Control preview throttle ---
    bool hasSelectedTrack() const override { return vm.selectedTrack() != nullptr; }
    bool isRenderedMasterCurrent() const override {
        const MasterTrack* track = vm.selectedTrack();
        return track && vm.isRenderedMasterCurrent(*track);
    }
    bool playerHoldsResidentMaster() const override {
        const MasterTrack* track = vm.selectedTrack();
        if (!track) return false;
        auto it = vm.masteredClips.find(track->id);
        return it != vm.masteredClips.end() && it->second && vm.loadedPreviewClipID == it->second->id() &&
               vm.player_.playbackState().hasBuffer();
    }
    void reloadPreview(bool resumePlayback, bool refreshExactWaveform) override {
        vm.reloadPreview(true, resumePlayback, refreshExactWaveform, std::nullopt);
    }

    // --- Live waveform ---
    bool isRenderedMasterResident(const MasterTrack& track) const override {
        return vm.isRenderedMasterResident(track);
    }
    const PersistedAudioReference* audioReference(const Uuid& trackID) const override {
        auto it = vm.audioReferences.find(trackID);
        return it == vm.audioReferences.end() ? nullptr : &it->second;
    }
    Float32AudioClipPtr masteredClip(const Uuid& trackID) const override {
        auto it = vm.masteredClips.find(trackID);
        return it == vm.masteredClips.end() ? nullptr : it->second;
    }
    bool isMasterHydrating(const Uuid& trackID) const override {
        return vm.masteredHydrationTasks.count(trackID) > 0;
    }
    bool isExportFlowActive() const override { return vm.isExportFlowActive.get(); }
    void applyLoudnessMatchGain() override {
        vm.player_.playbackState().setPlaybackGain(clampedPlaybackGain(vm.loudnessMatchGain()));
        if (!vm.player_.isPlaying()) vm.player_.resetMeterReadouts();
    }

    // --- Control commands ---
    bool switchPreviewToMasteredForControlChange() override {
        return vm.switchPreviewToMasteredForControlChange();
    }
    void assignOptions(const MasteringOptions& options) override {
        vm.options = options;
        vm.refreshMasterVersionButtonStates();
    }
    void reloadPreviewForSourceSwitch() override {
        vm.reloadPreview(true, vm.player_.isPlaying(), true, std::nullopt);
    }
    bool loudnessMatchEnabled() const override { return vm.loudnessMatchEnabled.get(); }
    void restoreLoudnessMatch(bool enabled) override { vm.loudnessMatchEnabled = enabled; }
    void commitMasteringControlChange() override { vm.commitMasteringControlChange(); }
    const MasterTrack* libraryTrack(const Uuid& trackID) const override {
        for (const auto& track : vm.library.get())
            if (track.id == trackID) return &track;
        return nullptr;
    }
    bool storeNotesAndSave(const Uuid& trackID, const std::string& notes) override {
        const auto& tracks = vm.library.get();
        for (size_t i = 0; i < tracks.size(); ++i) {
            if (tracks[i].id != trackID) continue;
            vm.library.mutate([&](std::vector<MasterTrack>& all) { all[i].notes = notes; });
            return vm.persistLibrarySnapshot(false, false);
        }
        return false;
    }

    // --- Settings presets ---
    bool canEditMasteringSettings() const override { return vm.canEditMasteringSettings(); }
    void applyPresetOptions(const MasteringOptions& options) override {
        const bool loudnessMatch = vm.loudnessMatchEnabled.get();
        const bool switched = vm.switchPreviewToMasteredForControlChange();
        if (!(vm.options.get() == options))
            assignOptions(options);
        else if (switched)
            reloadPreviewForSourceSwitch();
        restoreLoudnessMatch(loudnessMatch);
    }
    void presentError(UserFacingError error) override { vm.presentedError = std::move(error); }

    MasteringStudioViewModel& vm;
    LiveOptionsWriteBack writeBack;
    MasteringControlPreview preview;
    LiveWaveformRefresh waveform;
    std::unique_ptr<MasteringControlCommands> controlCommands;
    std::unique_ptr<SettingsPresetCommands> presetCommands;
};

void MasteringStudioViewModel::LiveControlsDeleter::operator()(LiveControls* controls) const {
    delete controls;
}

MasteringStudioViewModel::LiveControls& MasteringStudioViewModel::liveControls() const {
    if (!liveControls_) liveControls_.reset(new LiveControls(const_cast<MasteringStudioViewModel&>(*this)));
    return *liveControls_;
}

MasteringControlPreview& MasteringStudioViewModel::masteringControlPreview() {
    return liveControls().preview;
}

LiveWaveformRefresh& MasteringStudioViewModel::liveWaveformRefresh() {
    return liveControls().waveform;
}

// --- Live waveform and control preview ---

void MasteringStudioViewModel::refreshLiveWaveform(bool refreshExact) {
    liveControls().waveform.refresh(refreshExact);
}

void MasteringStudioViewModel::cancelLiveWaveformRefresh() {
    liveControls().waveform.cancel();
}

void MasteringStudioViewModel::scheduleWaveformApproximationPrewarm() {
    liveControls().waveform.schedulePrewarm();
}

void MasteringStudioViewModel::scheduleMasteringControlPreviewUpdate(bool resumePlayback) {
    liveControls().preview.scheduleUpdate(resumePlayback);
}

void MasteringStudioViewModel::cancelMasteringControlPreviewTasks() {
    liveControls().preview.cancel();
}

void MasteringStudioViewModel::commitMasteringControlChange() {
    liveControls().preview.commit([this] { flushPendingLiveOptionsSelectionSync(true); });
}

// --- Live options write-back ---

void MasteringStudioViewModel::scheduleLiveOptionsSelectionSync(const Uuid& id,
                                                                const MasteringOptions& options) {
    liveControls().writeBack.schedule(id, options);
}

void MasteringStudioViewModel::flushPendingLiveOptionsSelectionSync(bool schedulePersist) {
    liveControls().writeBack.flush(schedulePersist);
}

const std::optional<LiveOptionsSelectionSync>& MasteringStudioViewModel::pendingLiveOptionsSelectionSync()
    const {
    return liveControls().writeBack.pending();
}

void MasteringStudioViewModel::syncTrackOptions(const MasteringOptions& options, const Uuid& id,
                                                bool schedulePersist) {
    const auto& tracks = library.get();
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].id != id) continue;
        TrackOptionsWriteBack written =
            trackWithLiveOptions(tracks[i], options, completeClip(originalClips, id),
                                 completeClip(masteredClips, id), text_(kRenderedMasterReadyNoteKey));
        bool changed = written.changed;
        if (auto reference = audioReferences.find(id);
            reference != audioReferences.end() && !(reference->second.options == options)) {
            reference->second.options = options;
            changed = true;
        }
        if (written.changed)
            library.mutate([&](std::vector<MasterTrack>& all) { all[i] = std::move(written.track); });
        if (changed && schedulePersist) scheduleLibrarySnapshotPersist();
        return;
    }
}

// --- Control commands ---

bool MasteringStudioViewModel::canEditMasteringSettings() const {
    return zantoro::canEditMasteringSettings(selectedTrack());
}

bool MasteringStudioViewModel::switchPreviewToMasteredForControlChange() {
    if (previewSource.get() == PreviewSource::mastered) return false;
    auto raised = suppressPreviewReloadForPreviewSourceChange.raise();
    previewSource = PreviewSource::mastered;
    return true;
}

void MasteringStudioViewModel::setMasteringOption(double MasteringOptions::*field, double value) {
    liveControls().commands().setMasteringOption(field, value);
}

void MasteringStudioViewModel::setAmbienceDepth(double depth) {
    liveControls().commands().setAmbienceDepth(depth);
}

void MasteringStudioViewModel::applyDeliveryPreset(MasteringDeliveryPreset preset) {
    liveControls().commands().applyDeliveryPreset(preset);
}

void MasteringStudioViewModel::resetControls() {
    liveControls().commands().resetControls();
}

void MasteringStudioViewModel::saveTrackNotes(const std::string& notes, const Uuid& trackID) {
    liveControls().commands().saveTrackNotes(notes, trackID);
}

// --- Settings presets ---

void MasteringStudioViewModel::setSettingsPresetServices(Clipboard& clipboard, FileDialogs& dialogs) {
    LiveControls& controls = liveControls();
    controls.presetCommands =
        std::make_unique<SettingsPresetCommands>(controls, clipboard, dialogs, controls.localization());
}

void MasteringStudioViewModel::copySettings() {
    if (auto& commands = liveControls().presetCommands) commands->copySettings();
}

void MasteringStudioViewModel::pasteSettings() {
    if (auto& commands = liveControls().presetCommands) commands->pasteSettings();
}

void MasteringStudioViewModel::presentSavePresetPanel() {
    if (auto& commands = liveControls().presetCommands) commands->presentSavePresetPanel();
}

void MasteringStudioViewModel::presentOpenPresetPanel() {
    if (auto& commands = liveControls().presetCommands) commands->presentOpenPresetPanel();
}

void MasteringStudioViewModel::applySettingsPreset(const MasteringOptions& preset,
                                                   SettingsPresetOrigin origin) {
    if (auto& commands = liveControls().presetCommands) commands->applySettingsPreset(preset, origin);
}

bool MasteringStudioViewModel::isSettingsPresetPanelShowing() const {
    const auto& commands = liveControls().presetCommands;
    return commands && commands->isPanelShowing();
}

}  // namespace zantoro
