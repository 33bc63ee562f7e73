#pragma once

// The object that answers the wired units' questions about the view model (controls, live preview,
// write-back, settings presets, export). Internal to the view model's own files.

#include <memory>

#include "runtime/one_shot.h"

#include "model/finishing_pack_loading.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/export/export_flow.h"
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
                                                      SettingsPresetCommands::Host,
                                                      ExportFlow::Host {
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
    bool isExportFlowActive() const override { return vm.isExportFlowActive.get(); }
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
        ++vm.userActions_;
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
            ++vm.userActions_;
            vm.library.update(trackID, [&](MasterTrack& track) { track.notes = notes; });
            vm.persistLibrarySnapshot(false, false, std::move(done));
        }
    }

    // --- Settings presets ---
    bool canEditMasteringSettings() const override { return vm.canEditMasteringSettings(); }
    void applyPresetOptions(const MasteringOptions& options) override {
        ++vm.userActions_;  // also when the preset matches the controls: the user chose it
        const bool loudnessMatch = vm.loudnessMatchEnabled.get();
        const bool switched = vm.switchPreviewToMasteredForControlChange();
        if (!(vm.options.get() == options))
            assignOptions(options);
        else if (switched)
            reloadPreviewForSourceSwitch();
        restoreLoudnessMatch(loudnessMatch);
    }
    void applyPresetOptionsToTrack(const Uuid& trackID, const MasteringOptions& options) override {
        ++vm.userActions_;
        vm.syncTrackOptions(options, trackID, true);
    }
    void presentError(UserFacingError error) override { vm.presentedError = std::move(error); }
    void presentErrorThatMustBeSeen(UserFacingError error) override {
        vm.presentAlertThatMustBeSeen(std::move(error), false);
    }

    // --- Export ---
    void flushPendingLiveOptions() override { vm.flushPendingLiveOptionsSelectionSync(true); }
    // The version buttons follow the track's stage: a pass that ends (or fails) must not leave one loading.
    void updateLibraryTrack(const Uuid& trackID, const std::function<void(MasterTrack&)>& change) override {
        if (vm.library.update(trackID, [&](MasterTrack& track) { change(track); }))
            vm.masterVersions_->refreshMasterVersionButtonStates();
    }
    // The source from memory, or read back from the library first.
    Task<bool> awaitSourceAudio(Uuid trackID) override { return vm.awaitSourceAudio(trackID); }
    Float32AudioClipPtr originalClip(const Uuid& trackID) const override {
        auto it = vm.originalClips.find(trackID);
        return it == vm.originalClips.end() ? nullptr : it->second;
    }
    PremiumFinishingPack loadFinishingPack(DynamicsStyle version) override {
        return zantoro::loadFinishingPack(version);
    }
    void setForegroundMasterVersionRequest(const BackgroundMasterVersionRequest& request) override {
        vm.store_.foregroundMasterVersionRequests.mutate(
            [&](auto& requests) { requests[request.trackID] = request; });
    }
    void updateForegroundMasterVersionRequest(const BackgroundMasterVersionRequest& request) override {
        vm.updateForegroundMasterVersionRequest(request, request.trackID);
    }
    void setMasterVersionProgress(std::optional<double> progress,
                                  const BackgroundMasterVersionRequest& request) override {
        vm.renders_->setVersionProgress(progress, request);
    }
    Task<bool> storeRenderedMaster(const Float32AudioClipPtr& clip, const Uuid& trackID,
                                   const MasteringOptions& options) override {
        using Outcome = MasteringStudioViewModel::MasterStoreOutcome;
        auto written = std::make_shared<OneShot<Outcome>>(vm.runtime_.executor);
        auto waiting = written->wait();
        // The export's master always becomes the track's current one: the pass writes its options as the
        // track's own.
        vm.persistRenderedMasterInBackground(
            clip, trackID, options, options.dynamics, [] { return true; },
            [written](Outcome outcome) { written->resolve(outcome); });
        const std::optional<Outcome> outcome = co_await waiting;
        co_return outcome == Outcome::storedAsCurrent || outcome == Outcome::stored;
    }
    void recordMasterOutcome(const Uuid& trackID, const MasteringOptions& options,
                             const MasterRenderResult& result) override {
        vm.renders_->recordLoudnessOutcome(trackID, options.dynamics, options.loudness, result);
    }
    void persistLibrarySnapshot() override { vm.persistLibrarySnapshot(true, false); }
    MasterRenderTickets& renderTickets() override { return vm.renderTickets(); }
    void afterExportMasterStored(const Uuid& trackID) override {
        if (vm.selectedTrackID.get() == trackID)
            vm.refreshPreviewAfterMastering(trackID);
        else
            vm.releaseTrackResources(trackID);
    }

    MasteringStudioViewModel& vm;
    LiveOptionsWriteBack writeBack;
    MasteringControlPreview preview;
    LiveWaveformRefresh waveform;
    std::unique_ptr<MasteringControlCommands> controlCommands;
    std::unique_ptr<SettingsPresetCommands> presetCommands;
    std::unique_ptr<ExportFlow> exportFlow;
};

}  // namespace zantoro
