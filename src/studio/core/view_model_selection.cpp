#include <cmath>
#include <system_error>

#include "studio/core/mastering_studio_view_model.h"
#include "studio/playback/live_waveform_refresh.h"

namespace zantoro {

namespace {

constexpr std::chrono::milliseconds kSelectionAudioActivationDelay{35};
constexpr std::chrono::milliseconds kResidentAudioPruneDelay{900};

}  // namespace

const MasterTrack* MasteringStudioViewModel::selectedTrack() const {
    return store_.selectedTrack();
}

const MasterTrack* MasteringStudioViewModel::libraryTrack(const Uuid& id) const {
    return library.find(id);
}

std::optional<size_t> MasteringStudioViewModel::selectedTrackIndex() const {
    return store_.selectedTrackIndex();
}

bool MasteringStudioViewModel::isBusy(const MasterTrack& track) {
    return StudioStore::isBusy(track);
}

bool MasteringStudioViewModel::awaitsMasterWhenChosen(const MasterTrack& track) {
    return track.stage == RenderStage::failed ||
           (track.stage == RenderStage::idle && !track.hasMasteredAudio);
}

void MasteringStudioViewModel::selectTrack(const Uuid& id) {
    if (selectedTrackID.get() == id) return;
    flushPendingLiveOptionsSelectionSync(false);
    selectedTrackID = id;
    saves_->scheduleSave();
}

void MasteringStudioViewModel::leaveSelection(std::optional<Uuid> newID) {
    controls_->preview().cancel();
    controls_->liveWaveform().cancel();
    selectionAudioActivationTask_.cancel();
    pendingPreviewPlayback = false;
    preparingPlaybackTrackID = std::nullopt;
    loadedPreviewClipID.reset();
    playbackFeed_->leaveSelection(newID);
    player_.stop();
}

void MasteringStudioViewModel::scheduleSelectionAudioActivation(std::optional<Uuid> id) {
    selectionAudioActivationTask_.cancel();
    if (!id) return;
    selectionAudioActivationTask_.schedule(kSelectionAudioActivationDelay,
                                           [this, id] { activateSelectionAudio(id); });
}

void MasteringStudioViewModel::activateSelectionAudio(std::optional<Uuid> id) {
    selectionAudioActivationTask_.cancel();
    if (!id || selectedTrackID.get() != id) return;
    const auto index = selectedTrackIndex();
    if (!index || library.get()[*index].id != *id) return;
    reloadPreview(false, std::nullopt, false, std::nullopt);
    // Hydration of missing audio, the background version queue and the waveform prewarm join here as
    // their features are built.
    if (const MasterTrack* track = selectedTrack(); track && track->id == *id)
        playbackFeed_->beginAudioHydrationIfNeeded(*track, false);
    if (masterOnActivation_ == id) {
        masterOnActivation_.reset();
        const MasterTrack* track = selectedTrack();
        if (track && awaitsMasterWhenChosen(*track) && saves_->isSourceAudioAvailable(*id)) masterSelectedTrack();
    }
    masterVersions_->enqueueBackgroundMasterVersions(*id);
    scheduleWaveformApproximationPrewarm();
}

void MasteringStudioViewModel::scheduleResidentAudioPrune(std::optional<Uuid> expectedSelection) {
    residentAudioPruneTask_.schedule(kResidentAudioPruneDelay,
                                     [this, expectedSelection] { pruneResidentAudio(expectedSelection); });
}

void MasteringStudioViewModel::pruneResidentAudio(std::optional<Uuid> expectedSelection) {
    residentAudioPruneTask_.cancel();
    if (selectedTrackID.get() != expectedSelection) return;
    auto keep = [&](const Uuid& id) { return (expectedSelection && id == *expectedSelection); };
    playbackFeed_->pruneResidentAudio(expectedSelection);
    const bool hasOtherPreviews =
        std::any_of(realtimeMasteredPreviews.get().begin(), realtimeMasteredPreviews.get().end(),
                    [&](const auto& entry) { return !keep(entry.first.trackID); });
    if (hasOtherPreviews)
        realtimeMasteredPreviews.mutate([&](auto& previews) {
            std::erase_if(previews, [&](const auto& entry) { return !keep(entry.first.trackID); });
        });
}

void MasteringStudioViewModel::releaseTrackResources(const Uuid& id) {
    playbackFeed_->releaseTrackResources(id);
    masterVersions_->cancelBackgroundMasterVersions(id);
    controls_->liveWaveform().dropTrack(id);
    if (preparingPlaybackTrackID.get() == id) {
        preparingPlaybackTrackID = std::nullopt;
        pendingPreviewPlayback = false;
    }
}

void MasteringStudioViewModel::reloadPreview(bool preservingPosition, std::optional<bool> resumePlayback,
                                             bool refreshExactWaveform, std::optional<double> startTime) {
    playbackFeed_->reloadPreview(preservingPosition, resumePlayback, refreshExactWaveform, startTime);
}

}  // namespace zantoro
