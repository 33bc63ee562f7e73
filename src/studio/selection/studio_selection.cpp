/*
 * Turns changes of the store's selection, controls and preview source into work for the feed, the
 * controls and the player. A new selection first stops what the old song was doing, then copies
 * the new song's options and preview source into the store, and starts two timers: a short one
 * that loads its audio and may ask for a master, and a longer one that frees what other songs
 * hold. The same store observers also fire when this code itself assigns a value, so suppress
 * flags are raised around those assignments to keep a copy from being taken for a user's edit.
 * Both timers check the selection again before they act.
 */
#include "studio/selection/studio_selection.h"

#include <algorithm>

#include "localization/app_localization.h"

namespace zantoro {

StudioSelection::StudioSelection(Dependencies dependencies, Events events)
    : deps_(std::move(dependencies)),
      events_(std::move(events)),
      audioActivationTask_(deps_.runtime.scheduler),
      residentAudioPruneTask_(deps_.runtime.scheduler) {
    if (!deps_.text) deps_.text = [](std::string_view key) { return std::string(key); };
    StudioStore& store = deps_.store;
    selectionObserver_ = store.selectedTrackID.observeDidSet(
        [this](const std::optional<Uuid>& old) { selectedTrackDidChange(old); });
    // Loading a song's own options during a selection sync must not count as an edit, so only the
    // follow-up in the controls is skipped then; optionsChanged is told either way.
    optionsObserver_ = store.options.observeDidSet([this](const MasteringOptions&) {
        if (!suppressOptionsSideEffectsForSelectionSync_)
            deps_.controls.followOptionsChange(suppressPreviewReloadForOptionsChange_.isRaised());
        tell(events_.optionsChanged);
    });
    previewSourceObserver_ =
        store.previewSource.observeDidSet([this](PreviewSource old) { previewSourceDidChange(old); });
    loudnessMatchObserver_ = store.loudnessMatchEnabled.observeDidSet([this](bool old) {
        if (deps_.store.loudnessMatchEnabled.get() != old) deps_.controls.applyLoudnessMatchGain();
    });
    // A chosen song whose master began before the choice settled (the import that selected it started
    // it) is not mastered again by the settle: a master that fails at once is told once, not retried.
    libraryObserver_ = store.library.observe([this](const TrackChange& change) {
        // Only the song remembered for mastering matters here. Once it turns busy or leaves the
        // library the wish is dropped, so activateSelectionAudio finds nothing to ask for.
        if (!masterOnActivation_ || change.id != *masterOnActivation_) return;
        const MasterTrack* track = deps_.store.library.find(change.id);
        if (!track || StudioStore::isBusy(*track)) masterOnActivation_.reset();
    });
}

// The observers capture this, so they are removed while the members they use still exist. The
// store must outlive this object.
StudioSelection::~StudioSelection() {
    deps_.store.selectedTrackID.removeObserver(selectionObserver_);
    deps_.store.options.removeObserver(optionsObserver_);
    deps_.store.previewSource.removeObserver(previewSourceObserver_);
    deps_.store.loudnessMatchEnabled.removeObserver(loudnessMatchObserver_);
    deps_.store.library.removeObserver(libraryObserver_);
}

// --- Rules ---

bool StudioSelection::awaitsMasterWhenChosen(const MasterTrack& track) {
    // A failed render counts even when an older master is still there; an idle song counts only
    // without one.
    return track.stage == RenderStage::failed ||
           (track.stage == RenderStage::idle && !track.hasMasteredAudio);
}

// Checks the present state, not the one at the time of choosing, because a render may have started
// in between. An unset render callback means none runs, and an unset source callback means the
// audio is there.
bool StudioSelection::awaitsMasterNow(const Uuid& id) const {
    const MasterTrack* track = deps_.store.selectedTrack();
    if (!track || track->id != id || !awaitsMasterWhenChosen(*track)) return false;
    if (deps_.isForegroundRenderRunning && deps_.isForegroundRenderRunning(id)) return false;
    return !deps_.isSourceAudioAvailable || deps_.isSourceAudioAvailable(id);
}

PreviewSource StudioSelection::playablePreviewSource(const MasterTrack& track, PreviewSource requested) {
    if (requested == PreviewSource::original && track.hasOriginalAudio) return PreviewSource::original;
    if (track.hasMasteredAudio) return PreviewSource::mastered;
    // Also the answer for a song with neither kind of audio, so a result of original does not
    // prove that there is something to play.
    return PreviewSource::original;
}

// --- The user's choice ---

void StudioSelection::selectTrack(const Uuid& id) {
    if (deps_.store.selectedTrackID.get() == id) {
        // A click on the song already on screen (selected at launch, or its master failed) is the way to
        // master it: no change of selection follows to do it.
        if (awaitsMasterNow(id)) tell(events_.chosenSongAwaitsMaster);
        return;
    }
    // Has to come before the assignment: the selection observer replaces the store's options with
    // the new song's, and edits still pending belong to the old one.
    deps_.controls.flushPendingLiveOptions(false);
    deps_.store.selectedTrackID = id;
    tell(events_.selectionChosen);
}

void StudioSelection::selectedTrackDidChange(const std::optional<Uuid>& old) {
    const std::optional<Uuid> current = deps_.store.selectedTrackID.get();
    // Assigning the same song again brings the controls back in line but leaves the timers and the
    // remembered mastering wish as they are.
    if (old == current) {
        syncSelectionState();
        tell(events_.selectionSynced);
        return;
    }
    leaveSelection(current);
    syncSelectionState();
    tell(events_.selectionSynced);
    // Choosing a song that awaits its master is the way to master it (once the selection settles).
    const MasterTrack* chosen = current ? deps_.store.library.find(*current) : nullptr;
    // Overwritten on every move, so a wish for a song passed over on the way is forgotten.
    masterOnActivation_ = chosen && awaitsMasterWhenChosen(*chosen) ? current : std::optional<Uuid>();
    scheduleSelectionAudioActivation(current);
    scheduleResidentAudioPrune(current);
    tell(events_.selectionMoved);
}

// The store already holds the new selection when this runs. Cancelling the activation timer here
// means that with A chosen at 0 ms and B at 20 ms, A's load due at 35 ms never happens and B's
// comes at about 55 ms.
void StudioSelection::leaveSelection(std::optional<Uuid> newID) {
    StudioStore& store = deps_.store;
    deps_.controls.preview().cancel();
    deps_.controls.liveWaveform().cancel();
    audioActivationTask_.cancel();
    store.pendingPreviewPlayback = false;
    store.preparingPlaybackTrackID = std::nullopt;
    store.loadedPreviewClipID.reset();
    deps_.feed.leaveSelection(newID);
    deps_.player.stop();
}

void StudioSelection::syncSelectionState() {
    StudioStore& store = deps_.store;
    const auto index = store.selectedTrackIndex();
    if (!index) {
        deps_.controls.preview().cancel();
        store.loadedPreviewClipID.reset();
        store.pendingPreviewPlayback = false;
        store.preparingPlaybackTrackID = std::nullopt;
        deps_.player.stop();
        return;
    }
    store.pendingPreviewPlayback = false;
    store.preparingPlaybackTrackID = std::nullopt;

    const MasterTrack& stored = store.library.get()[*index];
    const PreviewSource playable = playablePreviewSource(stored, stored.previewSource);
    // A stored source the song can't play is corrected in the library too: mastered becomes
    // original for a song without a master. The options are read from the library again after this
    // update, not through the earlier reference.
    if (stored.previewSource != playable)
        store.library.update(stored.id, [&](MasterTrack& track) { track.previewSource = playable; });

    const MasteringOptions trackOptions = store.library.get()[*index].options;
    if (!(store.options.get() == trackOptions)) {
        auto raised = suppressOptionsSideEffectsForSelectionSync_.raise();
        store.options = trackOptions;
    }
    if (store.previewSource.get() != playable) {
        // Two flags for two effects of the observer: the first stops the value from being written
        // back and announced as a library change, the second stops an immediate reload.
        auto sideEffects = suppressPreviewSourceSideEffectsForSelectionSync_.raise();
        auto reload = store.suppressPreviewReloadForPreviewSourceChange.raise();
        store.previewSource = playable;
    }
}

void StudioSelection::previewSourceDidChange(PreviewSource old) {
    StudioStore& store = deps_.store;
    // Assigning the value already held does nothing, so a caller that needs a reload in that case
    // must ask the feed itself, as refreshPreviewAfterMastering does.
    if (store.previewSource.get() == old) return;
    deps_.controls.preview().cancel();
    if (!suppressPreviewSourceSideEffectsForSelectionSync_) persistPreviewSourceForSelectedTrack();
    if (!store.suppressPreviewReloadForPreviewSourceChange)
        deps_.feed.reloadPreview(true, std::nullopt, false, std::nullopt);
}

void StudioSelection::persistPreviewSourceForSelectedTrack() {
    StudioStore& store = deps_.store;
    const auto index = store.selectedTrackIndex();
    if (!index) return;
    const PreviewSource playable =
        playablePreviewSource(store.library.get()[*index], store.previewSource.get());
    // Compares what can be played, not what was asked. Asking for mastered on a song without a
    // master stores original, while the store's own preview source stays mastered;
    // playbackUnavailableBanner relies on that difference.
    if (playable == store.library.get()[*index].previewSource) return;
    store.library.update(*store.selectedTrackID.get(),
                         [&](MasterTrack& track) { track.previewSource = playable; });
    tell(events_.libraryChanged);
}

// --- The chosen song's audio, once the choice settles ---

void StudioSelection::scheduleSelectionAudioActivation(std::optional<Uuid> id) {
    audioActivationTask_.cancel();
    if (!id) return;
    audioActivationTask_.schedule(kAudioActivationDelay, [this, id] { activateSelectionAudio(id); });
}

void StudioSelection::activateSelectionAudio(std::optional<Uuid> id) {
    StudioStore& store = deps_.store;
    // Drops the timer when this is called directly, so the same activation does not run a second
    // time.
    audioActivationTask_.cancel();
    if (!id || store.selectedTrackID.get() != id) return;
    const auto index = store.selectedTrackIndex();
    if (!index || store.library.get()[*index].id != *id) return;
    deps_.feed.reloadPreview(false, std::nullopt, false, std::nullopt);
    if (const MasterTrack* track = store.selectedTrack(); track && track->id == *id)
        deps_.feed.beginAudioHydrationIfNeeded(*track, false);
    if (masterOnActivation_ == id) {
        // Cleared before the event, so whatever the event sets off can't find the wish still
        // standing and ask twice.
        masterOnActivation_.reset();
        if (awaitsMasterNow(*id)) tell(events_.chosenSongAwaitsMaster);
    }
    tell(events_.selectionSettled, *id);
    deps_.controls.liveWaveform().schedulePrewarm();
}

// --- Audio of songs left behind ---

void StudioSelection::scheduleResidentAudioPrune(std::optional<Uuid> expectedSelection) {
    // The delay of 900 ms keeps a song's audio for a quick return: leave A for B, go back at 500
    // ms, and B's prune no longer matches the selection.
    residentAudioPruneTask_.schedule(kResidentAudioPruneDelay,
                                     [this, expectedSelection] { pruneResidentAudio(expectedSelection); });
}

void StudioSelection::pruneResidentAudio(std::optional<Uuid> expectedSelection) {
    StudioStore& store = deps_.store;
    residentAudioPruneTask_.cancel();
    if (store.selectedTrackID.get() != expectedSelection) return;
    // With no selection expected this keeps nothing, so all live previews go.
    auto keep = [&](const Uuid& id) { return (expectedSelection && id == *expectedSelection); };
    deps_.feed.pruneResidentAudio(expectedSelection);
    const auto& previews = store.realtimeMasteredPreviews.get();
    const bool hasOtherPreviews = std::any_of(previews.begin(), previews.end(),
                                              [&](const auto& entry) { return !keep(entry.first.trackID); });
    if (hasOtherPreviews)
        store.realtimeMasteredPreviews.mutate([&](auto& all) {
            std::erase_if(all, [&](const auto& entry) { return !keep(entry.first.trackID); });
        });
}

void StudioSelection::releaseTrackResources(const Uuid& id) {
    StudioStore& store = deps_.store;
    deps_.feed.releaseTrackResources(id);
    tell(events_.trackReleased, id);
    deps_.controls.liveWaveform().dropTrack(id);
    // Playback being prepared for another song is left alone.
    if (store.preparingPlaybackTrackID.get() == id) {
        store.preparingPlaybackTrackID = std::nullopt;
        store.pendingPreviewPlayback = false;
    }
}

void StudioSelection::refreshPreviewAfterMastering(const Uuid& id) {
    StudioStore& store = deps_.store;
    deps_.controls.liveWaveform().dropTrack(id);
    if (store.selectedTrackID.get() != id) return;
    // The new master must already be in the library here. When the source changes to mastered, the
    // observer persists it and reloads the preview; when it is mastered already, the observer
    // would return early, so the reload is asked for directly.
    if (store.previewSource.get() == PreviewSource::mastered)
        deps_.feed.reloadPreview(true, std::nullopt, true, std::nullopt);
    else
        store.previewSource = PreviewSource::mastered;
}

BannerMessage StudioSelection::playbackUnavailableBanner() const {
    const MasterTrack* track = deps_.store.selectedTrack();
    const auto renderRunning = [&](const Uuid& id) {
        return deps_.isForegroundRenderRunning && deps_.isForegroundRenderRunning(id);
    };
    // All conditions must hold for the waiting message: without an original there would be nothing
    // to point the user to, and without a running render no master to wait for.
    const bool masterOnItsWay = track && deps_.store.previewSource.get() == PreviewSource::mastered &&
                                !track->hasMasteredAudio && track->hasOriginalAudio &&
                                (StudioStore::isBusy(*track) || renderRunning(track->id));
    const StudioTextLookup& text = deps_.text;
    if (masterOnItsWay)
        return BannerMessage{Uuid::random(),
                             AppLocalization::substitute(text("banner.masteringBeforePlayback"),
                                                         {{"original", text("previewSource.original")}}),
                             "hourglass"};
    return BannerMessage{Uuid::random(), text("banner.chooseAudioForPlayback"), "play.slash.fill"};
}

}  // namespace zantoro
