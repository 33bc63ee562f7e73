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
    scheduleLibrarySnapshotPersist();
}

void MasteringStudioViewModel::leaveSelection(std::optional<Uuid> newID) {
    cancelMasteringControlPreviewTasks();
    cancelLiveWaveformRefresh();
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
        beginAudioHydrationIfNeeded(*track, false);
    if (masterOnActivation_ == id) {
        masterOnActivation_.reset();
        const MasterTrack* track = selectedTrack();
        if (track && awaitsMasterWhenChosen(*track) && isSourceAudioAvailable(*id)) masterSelectedTrack();
    }
    enqueueBackgroundMasterVersions(*id);
    scheduleWaveformApproximationPrewarm();
}

void MasteringStudioViewModel::scheduleResidentAudioPrune(std::optional<Uuid> expectedSelection) {
    residentAudioPruneTask_.schedule(kResidentAudioPruneDelay,
                                     [this, expectedSelection] { pruneResidentAudio(expectedSelection); });
}

bool MasteringStudioViewModel::residentSourceFileMissing(const Uuid& id) const {
    auto clip = originalClips.find(id);
    if (clip == originalClips.end() || !clip->second || !clip->second->isComplete()) return false;
    auto reference = audioReferences.find(id);
    const std::string name = reference == audioReferences.end() ? PersistedTrack::defaultSourceFilename(id)
                                                                : reference->second.sourceFilename;
    try {
        std::error_code error;
        return !std::filesystem::exists(folders_.audioDirectory() / name, error);
    } catch (const std::exception&) {
        return true;  // a folder we cannot even open holds no copy either
    }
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
    cancelBackgroundMasterVersions(id);
    liveWaveformRefresh().dropTrack(id);
    if (preparingPlaybackTrackID.get() == id) {
        preparingPlaybackTrackID = std::nullopt;
        pendingPreviewPlayback = false;
    }
}

void MasteringStudioViewModel::reloadPreview(bool preservingPosition, std::optional<bool> resumePlayback,
                                             bool refreshExactWaveform, std::optional<double> startTime) {
    const bool wasPreparing = isPreparingSelectedTrackPlayback();
    const bool resume = resumePlayback.value_or(player_.isPlaying());
    double position = 0;
    if (startTime)
        position = *startTime;
    else if (preservingPosition)
        position = player_.playbackState().playbackSnapshot().position;
    // A time that is not a number would become a frame index in the player.
    if (!std::isfinite(position)) position = 0;
    const bool play = resume || wasPreparing;

    auto nothingToPlay = [&] {
        loadedPreviewClipID.reset();
        player_.stop();
        clearPreparingPlayback(std::nullopt);
    };

    const MasterTrack* track = selectedTrack();
    if (!track) return nothingToPlay();
    const Float32AudioClipPtr clip = residentClip(track->id, previewSource.get());
    if (clip) {
        const Uuid trackID = track->id;
        if (preservingPosition && loadedPreviewClipID == clip->id()) {
            // The player already holds this clip: refresh it in place.
            player_.playbackState().updateLiveMastering(selectedTrackPlaybackProcessingMode());
            if (!player_.isPlaying()) player_.resetMeterReadouts();
            player_.playbackState().setPlaybackGain(clampedPlaybackGain(loudnessMatchGain()));
            if (!player_.isPlaying()) player_.resetMeterReadouts();
            if (play) {
                if (!player_.isPlaying()) startPlayer();
                refreshLiveWaveform(refreshExactWaveform);
                if (wasPreparing) clearPreparingPlayback(trackID);
            } else {
                refreshLiveWaveform(refreshExactWaveform);
            }
            return;
        }
        auto failLoad = [&](std::exception_ptr error) {
            loadedPreviewClipID.reset();
            const MasterTrack* still = selectedTrack();
            clearPreparingPlayback(still ? std::optional<Uuid>(still->id) : std::nullopt);
            presentedError =
                UserFacingError{Uuid::random(), text_("error.previewFailed.title"), describeError(error)};
        };
        try {
            playbackFeed_->preparePlayerClips(*track);
            const PreviewPlaybackSlot slot = previewSource.get() == PreviewSource::mastered
                                                 ? PreviewPlaybackSlot::mastered
                                                 : PreviewPlaybackSlot::original;
            if (!player_.activatePreparedSlot(slot, play, position))
                playbackFeed_->loadClipIntoPlayer(clip, play, position);
        } catch (const CancellationError&) {
            throw;
        } catch (const Error& error) {
            const auto& deviceError = player_.lastStartError();
            if (!deviceError || deviceError->domain != error.domain || deviceError->code != error.code)
                return failLoad(std::current_exception());
            // No usable sound card: the clip is in the player all the same (waveform, seeking and loops
            // work); only a request to play hears about it.
            loadedPreviewClipID = clip->id();
            refreshLiveWaveform(refreshExactWaveform);
            if (play) reportPlaybackStartFailure();
            if (wasPreparing) clearPreparingPlayback(trackID);
            return;
        } catch (...) {
            return failLoad(std::current_exception());
        }
        loadedPreviewClipID = clip->id();
        refreshLiveWaveform(refreshExactWaveform);
        if (const MasterTrack* still = selectedTrack()) {
            try {
                playbackFeed_->preparePlayerClips(*still);
            } catch (...) {
                // The clip plays; the other slot is prepared again at the next reload.
            }
        }
        if (play && wasPreparing) clearPreparingPlayback(trackID);
        return;
    }

    const MasterTrack* current = selectedTrack();
    if (current && beginAudioHydrationIfNeeded(*current, play)) {
        loadedPreviewClipID.reset();
        pendingPreviewPlayback = pendingPreviewPlayback || play;
        if (pendingPreviewPlayback) preparingPlaybackTrackID = current->id;
        if (!player_.playbackState().hasBuffer()) player_.stop();
        return;
    }
    nothingToPlay();
}

}  // namespace zantoro
