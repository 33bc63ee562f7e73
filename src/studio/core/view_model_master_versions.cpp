// Switching the selected track to another stored master version: the intent the picker sends. The
// versions themselves (availability, buttons, the background queue and its loop) are the
// MasterVersions unit's; this file asks it to record the switch and moves the player to the version.

#include "localization/app_localization.h"
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

void MasteringStudioViewModel::wireMasterVersions() {
    masterVersions_ = std::make_unique<MasterVersions>(MasterVersions::Dependencies{
        .store = store_,
        .runtime = runtime_,
        .renders = *renders_,
        .folders = folders_,
        .text = text_,
        .diagnostics = diagnostics_,
        .storedVersions = [this](const Uuid& id) { return playbackFeed_->storedMasterVersions(id); },
        .isFinishingPackAvailable =
            [this](DynamicsStyle version) { return playbackFeed_->isFinishingPackAvailable(version); },
        .isSourceAudioAvailable = [this](const Uuid& id) { return saves_->isSourceAudioAvailable(id); },
        .isHeldBack = [this] { return firstMasters_ && firstMasters_->isPending(); },
    });
    masterVersions_->masterVersionButtonStates.observeDidChange(
        [this] { emitChange(StudioChange::masterVersions); });
}

void MasteringStudioViewModel::undoVersionSwitch(const Uuid& id, DynamicsStyle version) {
    const MasterTrack* track = store_.library.find(id);
    if (!track) return;
    auto own = track->masterVersionOptions.find(version);
    const MasteringOptions versionOptions =
        own != track->masterVersionOptions.end() ? own->second : masterVersionDefaults(version);
    if (!masterVersions_->recordSwitch(version, id, versionOptions)) return;
    // What was read for the version that failed is of no use any more.
    playbackFeed_->bumpMasterVersionSelectionGeneration(id);
    store_.masteredClips.erase(id);
    if (store_.selectedTrackID.get() == id) {
        auto quiet = selection_->holdPreviewReloadForOptionsChange();
        store_.options = versionOptions;
    }
    masterVersions_->refreshMasterVersionButtonStates();
    // The version heard plays on from the window in the player; its whole file follows.
    playbackFeed_->startPrioritizedMasterRestore(id, false);
    saves_->save(false, false);
}

void MasteringStudioViewModel::selectMasterVersion(DynamicsStyle version) {
    if (!store_.selectedTrack()) return;
    controls_->flushPendingLiveOptions(true);
    const MasterTrack* track = store_.selectedTrack();
    if (!track || !track->hasMasteredAudio || StudioStore::isBusy(*track)) return;
    const Uuid id = track->id;
    auto own = track->masterVersionOptions.find(version);
    const MasteringOptions versionOptions =
        own != track->masterVersionOptions.end() ? own->second : masterVersionDefaults(version);
    if (store_.previewSource.get() == PreviewSource::mastered && store_.options.get().dynamics == version &&
        store_.options.get() == versionOptions)
        return;
    if (masterVersions_->masterVersionAvailability(version) != MasterVersionAvailability::ready) {
        const std::string name = text_(displayKey(version));
        alerts_->showBanner(BannerMessage{
            Uuid::random(),
            AppLocalization::substitute(text_("banner.masterVersionPreparing"), {{"version", name}}),
            "hourglass"});
        return;
    }
    ++store_.userActions;
    // What plays on until the new version is in: the audio heard before this switch (or before the one
    // still pending), and the version the buttons keep marked meanwhile.
    PendingSwitches& pending = playbackFeed_->pendingSwitches;
    std::optional<PersistedAudioReference> heardReference = playbackFeed_->heardAudioReference(id);
    const DynamicsStyle heardVersion = pending.heardVersion(id);
    const PreviewSource heard = pending.heardSource(id);
    const PreviewSource onScreen = store_.previewSource.get();
    if (!masterVersions_->recordSwitch(version, id, versionOptions)) return;

    // A seek whose window is still loading counts: the new version plays where the user asked.
    const auto [position, wasPlaying, sounding] = playbackFeed_->intendedPlayhead(id);
    playbackFeed_->beginIntent(TransportAction::versionSwitch, position, wasPlaying, sounding);
    // The version part of what waits (a switch to the original still pending keeps its own part; the
    // master chosen from the original is a switch of source as well).
    pending.chooseVersion(id, heardVersion, version);
    if (onScreen != PreviewSource::mastered) pending.chooseSource(id, onScreen, PreviewSource::mastered);
    // The window read ahead for this version lets the switch sound at once where the listener is.
    std::optional<HydratedPlaybackWindow> window =
        playbackFeed_->takePrefetchedSwitchPlaybackWindow(id, PreviewSource::mastered, version, position);

    playbackFeed_->bumpMasterVersionSelectionGeneration(id);
    playbackFeed_->cancelPlaybackPreparation(id);
    controls_->switchPreviewToMasteredForControlChange();

    store_.loadedPreviewClipID.reset();
    store_.masteredClips.erase(id);

    {
        auto quiet = selection_->holdPreviewReloadForOptionsChange();
        store_.options = versionOptions;
        masterVersions_->refreshMasterVersionButtonStates();
    }

    if (window && window->source == PreviewSource::mastered &&
        window->reference.options.dynamics == version) {
        playbackFeed_->storeHydratedPlaybackWindow(*window, id);
        // The whole master follows and takes the window's place where the playhead is by then.
        playbackFeed_->startPrioritizedMasterRestore(id, false);
        // Audio that plays on is cut where the player is when the new version goes in.
        playbackFeed_->reloadPreview(true, wasPlaying ? std::optional<bool>(true) : std::nullopt, false,
                                     sounding ? std::nullopt : std::optional<double>(position));
        playbackFeed_->prefetchSwitchPlaybackWindows(position);
        controls_->liveWaveform().schedulePrewarm();
        saves_->save(false, false);
        return;
    }

    // No window: the 16 s window at the position comes first (the player keeps the previous version
    // sounding meanwhile), then the whole master.
    const double start = playbackFeed_->clampedPlaybackTime(
        sounding ? playbackFeed_->switchReadStart(position) : position, store_.library.find(id));
    if (wasPlaying) {
        store_.pendingPreviewPlayback = true;
        store_.preparingPlaybackTrackID = id;
    }
    // Until the new version's audio is in, what was heard plays on; near the end of what is loaded, it
    // needs its next window before the new version's reads are done: its read goes first.
    if (heardReference && pending.isPending(id))
        playbackFeed_->keepHeardAudioFed(id, heard, std::move(*heardReference));
    if (store_.selectedTrackID.get() == id)
        playbackFeed_->startPlaybackWindowHydration(start, PreviewSource::mastered, true, wasPlaying, false,
                                                    sounding);
    playbackFeed_->startPrioritizedMasterRestore(id, false);
    playbackFeed_->prefetchSwitchPlaybackWindows(position);
    controls_->liveWaveform().schedulePrewarm();
    saves_->save(false, false);
}

}  // namespace zantoro
