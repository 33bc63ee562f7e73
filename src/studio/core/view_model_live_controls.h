#pragma once

// The object that answers the wired units' questions about the view model (controls, live preview,
// write-back, settings presets). Internal to the view model's own files.

#include <memory>

#include "studio/core/mastering_studio_view_model.h"
#include "studio/mastering/live_options_write_back.h"
#include "studio/mastering/mastering_control_commands.h"
#include "studio/mastering/settings_preset_commands.h"
#include "studio/playback/live_waveform_refresh.h"
#include "studio/playback/mastering_control_preview.h"

namespace zantoro {

inline const Float32AudioClip* residentCompleteClip(const ClipMap& clips, const Uuid& id) {
    auto it = clips.find(id);
    return it != clips.end() && it->second && it->second->isComplete() ? it->second.get() : nullptr;
}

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
          waveform(model.runtime_, *this, model.realtimeMasteredPreviews, renderPreviewDSPWaveform,
                   [](const Float32AudioClip& clip) { clip.liveDisplayPreviewBuffer(); }) {}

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
        // The exact live waveform renders from the whole master: after a relaunch only its opening is
        // resident, so the settled control change brings the rest in (its arrival refreshes the waveform).
        if (const MasterTrack* track = vm.selectedTrack(); track && refreshExactWaveform)
            vm.beginAudioHydrationIfNeeded(*track, false);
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
        return vm.playbackFeed().masteredHydrationTasks.count(trackID) > 0;
    }
    bool isExportFlowActive() const override { return vm.exportFlow().isExportFlowActive().get(); }
    void applyLoudnessMatchGain() override {
        vm.player_.playbackState().setPlaybackGain(clampedPlaybackGain(vm.loudnessMatchGain()));
        if (!vm.player_.isPlaying()) vm.player_.resetMeterReadouts();
    }

    // --- Control commands ---
    bool switchPreviewToMasteredForControlChange() override {
        return vm.switchPreviewToMasteredForControlChange();
    }
    // Every user edit of a song's controls, notes or preset passes here: it is the user's newest action.
    void assignOptions(const MasteringOptions& options) override {
        ++vm.store_.userActions;
        vm.options = options;
        vm.masterVersions_->refreshMasterVersionButtonStates();
    }
    void reloadPreviewForSourceSwitch() override {
        vm.reloadPreview(true, vm.player_.isPlaying(), true, std::nullopt);
    }
    bool loudnessMatchEnabled() const override { return vm.loudnessMatchEnabled.get(); }
    void restoreLoudnessMatch(bool enabled) override { vm.loudnessMatchEnabled = enabled; }
    void commitMasteringControlChange() override { vm.commitMasteringControlChange(); }
    const MasterTrack* libraryTrack(const Uuid& trackID) const override { return vm.library.find(trackID); }
    void storeNotesAndSave(const Uuid& trackID, const std::string& notes,
                           std::function<void(bool saved)> done) override {
        if (vm.library.contains(trackID)) {
            ++vm.store_.userActions;
            vm.library.update(trackID, [&](MasterTrack& track) { track.notes = notes; });
            vm.saves_->save(false, false, std::move(done));
        }
    }

    // --- Settings presets ---
    bool canEditMasteringSettings() const override { return vm.canEditMasteringSettings(); }
    void applyPresetOptions(const MasteringOptions& options) override {
        ++vm.store_.userActions;  // also when the preset matches the controls: the user chose it
        const bool loudnessMatch = vm.loudnessMatchEnabled.get();
        const bool switched = vm.switchPreviewToMasteredForControlChange();
        if (!(vm.options.get() == options))
            assignOptions(options);
        else if (switched)
            reloadPreviewForSourceSwitch();
        restoreLoudnessMatch(loudnessMatch);
    }
    void applyPresetOptionsToTrack(const Uuid& trackID, const MasteringOptions& options) override {
        ++vm.store_.userActions;
        vm.syncTrackOptions(options, trackID, true);
    }
    void presentError(UserFacingError error) override { vm.presentedError = std::move(error); }

    MasteringStudioViewModel& vm;
    LiveOptionsWriteBack writeBack;
    MasteringControlPreview preview;
    LiveWaveformRefresh waveform;
    std::unique_ptr<MasteringControlCommands> controlCommands;
    std::unique_ptr<SettingsPresetCommands> presetCommands;
};

}  // namespace zantoro
