#include <algorithm>
#include <cmath>

#include "preview/clip_playback_buffer.h"
#include "studio/library/library_snapshot.h"
#include "studio/library/waveform_display.h"
#include "studio/playback/playback_feed.h"
#include "studio/playback/playback_tasks.h"
#include "studio/playback/realtime_mastered_preview_cache.h"

namespace zantoro {

namespace {

// A read of the track's master (of its current version) is in flight: its window or its whole file.
bool readsMaster(const PlaybackFeed& feed, const Uuid& id) {
    const auto& load = feed.playbackWindowHydrationRequest;
    return feed.masteredHydrationTasks.count(id) ||
           (feed.playbackWindowHydrationTask.isValid() && load && load->trackID == id &&
            load->source == PreviewSource::mastered);
}

}  // namespace

void PlaybackFeed::reloadPreview(bool preservingPosition, std::optional<bool> resumePlayback,
                                 bool refreshExactWaveform, std::optional<double> startTime) {
    const bool wasPreparing = store_.isPreparingSelectedTrackPlayback();
    const bool resume = resumePlayback.value_or(player_.isPlaying());
    // None: where the player is at the moment of the cut, taken by the player under its lock. Read here, it
    // would be stale by whatever the audio thread renders while the clips are prepared: that would play
    // again.
    std::optional<double> position;
    if (startTime)
        position = *startTime;
    else if (!preservingPosition)
        position = 0.0;
    // A time that is not a number would become a frame index in the player.
    if (position && !std::isfinite(*position)) position = 0.0;
    const bool play = resume || wasPreparing;

    auto nothingToPlay = [&] {
        store_.loadedPreviewClipID.reset();
        player_.stop();
        store_.clearPreparingPlayback(std::nullopt);
    };

    const MasterTrack* track = store_.selectedTrack();
    if (!track) return nothingToPlay();
    const Float32AudioClipPtr clip = residentClip(track->id, store_.previewSource.get());
    if (clip) {
        const Uuid trackID = track->id;
        // The clip of the source on screen is in the player: a switch waiting for it is heard now, and the
        // newest action's place, when this is it, is served.
        auto inPlayer = [&] {
            const PreviewSource source = store_.previewSource.get();
            pendingSwitches.inPlayer(
                trackID, source,
                source == PreviewSource::mastered ? store_.currentMasterVersion(trackID) : std::nullopt);
            // The original is heard: a version still marked as on its way stays so only with a read behind
            // it.
            if (!readsMaster(*this, trackID)) pendingSwitches.versionUnread(trackID);
            // The player holds the audio on screen now: what was heard before is not fed any more.
            if (heardAudio && heardAudio->trackID == trackID) stopFeedingHeardAudio();
            if (const auto target = intents.pendingTarget(trackID);
                target && *target == position.value_or(player_.playbackState().playbackSnapshot().position))
                intents.reached(intents.newest().number);
        };
        if (preservingPosition && store_.loadedPreviewClipID == clip->id()) {
            // The player already holds this clip: refresh it in place, at the time asked for if any (a
            // click that landed before the clip did).
            if (startTime && std::abs(player_.playbackState().playbackSnapshot().position - *position) > 1e-6)
                player_.seek(playerTime(*position, clip->pcmBuffer().sampleRate()));
            inPlayer();
            player_.playbackState().updateLiveMastering(selectedTrackPlaybackProcessingMode());
            if (!player_.isPlaying()) player_.resetMeterReadouts();
            player_.playbackState().setPlaybackGain(clampedPlaybackGain(loudnessMatchGain()));
            if (!player_.isPlaying()) player_.resetMeterReadouts();
            if (play) {
                if (!player_.isPlaying()) startPlayer();
                events_.previewLoaded(refreshExactWaveform);
                if (wasPreparing) store_.clearPreparingPlayback(trackID);
            } else {
                events_.previewLoaded(refreshExactWaveform);
            }
            return;
        }
        auto failLoad = [&](std::exception_ptr error) {
            store_.loadedPreviewClipID.reset();
            const MasterTrack* still = store_.selectedTrack();
            store_.clearPreparingPlayback(still ? std::optional<Uuid>(still->id) : std::nullopt);
            events_.problem(
                UserFacingError{Uuid::random(), text_("error.previewFailed.title"), describeError(error)});
        };
        try {
            preparePlayerClips(*track);
            const PreviewPlaybackSlot slot = store_.previewSource.get() == PreviewSource::mastered
                                                 ? PreviewPlaybackSlot::mastered
                                                 : PreviewPlaybackSlot::original;
            // A playhead read off the player goes back in as the frame it names, never the one before.
            const std::optional<double> at =
                position ? std::optional<double>(playerTime(*position, clip->pcmBuffer().sampleRate()))
                         : std::nullopt;
            if (!player_.activatePreparedSlot(slot, play, at)) loadClipIntoPlayer(clip, play, at);
        } catch (const CancellationError&) {
            throw;
        } catch (const Error& error) {
            const auto& deviceError = player_.lastStartError();
            if (!deviceError || deviceError->domain != error.domain || deviceError->code != error.code)
                return failLoad(std::current_exception());
            // No usable sound card: the clip is in the player all the same (waveform, seeking and loops
            // work); only a request to play hears about it.
            store_.loadedPreviewClipID = clip->id();
            inPlayer();
            events_.previewLoaded(refreshExactWaveform);
            if (play) reportPlaybackStartFailure();
            if (wasPreparing) store_.clearPreparingPlayback(trackID);
            return;
        } catch (...) {
            return failLoad(std::current_exception());
        }
        store_.loadedPreviewClipID = clip->id();
        inPlayer();
        events_.previewLoaded(refreshExactWaveform);
        if (const MasterTrack* still = store_.selectedTrack()) {
            try {
                preparePlayerClips(*still);
            } catch (...) {
                // The clip plays; the other slot is prepared again at the next reload.
            }
        }
        if (play && wasPreparing) store_.clearPreparingPlayback(trackID);
        return;
    }

    const MasterTrack* current = store_.selectedTrack();
    if (current && beginAudioHydrationIfNeeded(*current, play)) {
        store_.loadedPreviewClipID.reset();
        store_.pendingPreviewPlayback = store_.pendingPreviewPlayback || play;
        if (store_.pendingPreviewPlayback) store_.preparingPlaybackTrackID = current->id;
        if (!player_.playbackState().hasBuffer()) player_.stop();
        return;
    }
    nothingToPlay();
}

void PlaybackFeed::startPlayer() {
    player_.playbackState().setTransientMute(false);
    player_.play();
    if (!player_.isPlaying()) reportPlaybackStartFailure();
}

void PlaybackFeed::reportPlaybackStartFailure() {
    const auto& error = player_.lastStartError();
    if (!error || player_.isPlaying()) return;
    // A machine without a sound card is normal: the studio says why it is silent and carries on.
    events_.notice(BannerMessage{
        Uuid::random(), text_("error.previewFailed.title") + ": " + error->description, "play.slash.fill"});
}

void PlaybackFeed::preparePlayerClips(const MasterTrack& track) {
    struct SlotClip {
        PreviewPlaybackSlot slot;
        PreviewSource source;
        const ClipMap& clips;
    };
    for (const SlotClip& entry :
         {SlotClip{PreviewPlaybackSlot::original, PreviewSource::original, store_.originalClips},
          SlotClip{PreviewPlaybackSlot::mastered, PreviewSource::mastered, store_.masteredClips}}) {
        auto it = entry.clips.find(track.id);
        if (it == entry.clips.end() || !it->second) continue;
        const Float32AudioClipPtr& clip = it->second;
        const PCMFormatSignature format = PCMFormatSignature::of(clip->pcmBuffer());
        // Preparing a slot in another format would rebuild the audio graph under the playing clip.
        const auto& current = player_.currentFormatSignature();
        if (current && !(*current == format) && player_.hasSourceNode()) continue;
        const PlaybackProcessingMode mode = entry.source == PreviewSource::original
                                                ? PlaybackProcessingMode::bypass()
                                                : playbackProcessingMode(PreviewSource::mastered, track);
        player_.prepareFormat(format);
        player_.playbackState().prepareSlot(entry.slot, playbackBuffer(clip), clip->availableStartTime(),
                                            clip->duration(), clip->availableDuration(), mode,
                                            clampedPlaybackGain(loudnessMatchGain(entry.source, track)));
        try {
            player_.startEngineIfNeeded();
        } catch (const Error&) {
            // No usable sound card: the slots are prepared all the same; a play request says why it is
            // silent.
        }
    }
}

void PlaybackFeed::loadClipIntoPlayer(const Float32AudioClipPtr& clip, bool play, std::optional<double> time) {
    // Times become frame indices in the player: nothing that is not a number may reach it.
    auto finiteNonNegative = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
    if (time) time = finiteNonNegative(*time);
    player_.installClip(playbackBuffer(clip), finiteNonNegative(clip->availableStartTime()), clip->duration(),
                        clip->availableDuration(), selectedTrackPlaybackProcessingMode(),
                        clampedPlaybackGain(loudnessMatchGain()), time, play);
}

PlaybackProcessingMode PlaybackFeed::selectedTrackPlaybackProcessingMode() const {
    const MasterTrack* track = store_.selectedTrack();
    return track ? playbackProcessingMode(store_.previewSource.get(), *track)
                 : PlaybackProcessingMode::bypass();
}

PlaybackProcessingMode PlaybackFeed::playbackProcessingMode(PreviewSource source,
                                                            const MasterTrack& track) const {
    if (source != PreviewSource::mastered || !track.hasMasteredAudio || !track.lastRenderedOptions ||
        *track.lastRenderedOptions == store_.options.get())
        return PlaybackProcessingMode::bypass();
    const MasteredClipLevels levels = masteredClipLevelsOf(track);
    return PlaybackProcessingMode::live(store_.options.get(), track.lastRenderedOptions, levels.sourceRMS,
                                        levels.sourcePeakDbFS, levels.sourceIntegratedLufs);
}

MasteredClipLevels PlaybackFeed::masteredClipLevelsOf(const MasterTrack& track) const {
    return masteredClipLevels(track, StudioStore::completeClipIn(store_.masteredClips, track.id));
}

float PlaybackFeed::loudnessMatchGain() const {
    const MasterTrack* track = store_.selectedTrack();
    return track ? loudnessMatchGain(store_.previewSource.get(), *track) : 1.0f;
}

float PlaybackFeed::loudnessMatchGain(PreviewSource source, const MasterTrack& track) const {
    if (!store_.loudnessMatchEnabled.get()) return 1.0f;
    const Float32AudioClip* original = StudioStore::completeClipIn(store_.originalClips, track.id);
    const double originalLufs = original ? original->integratedLufs() : track.metrics.originalLufs;
    const std::optional<double> masterLufs = masteredLoudness(track);
    if (!masterLufs) return 1.0f;
    return zantoro::loudnessMatchGain(originalLufs, *masterLufs, source == PreviewSource::mastered);
}

std::optional<double> PlaybackFeed::masteredLoudness(const MasterTrack& track) const {
    if (store_.isRenderedMasterResident(track)) {
        const Float32AudioClip* clip = StudioStore::completeClipIn(store_.masteredClips, track.id);
        return clip ? clip->integratedLufs() : track.metrics.masteredLufs;
    }
    if (const auto* cached = cachedRealtimeMasteredPreview(store_.realtimeMasteredPreviews.get(), track.id,
                                                           store_.options.get()))
        return cached->integratedLufs;
    if (track.lastRenderedOptions && *track.lastRenderedOptions == store_.options.get())
        if (const Float32AudioClip* clip = StudioStore::anyClipIn(store_.masteredClips, track.id))
            return clip->integratedLufs();
    return store_.options.get().loudness;
}

}  // namespace zantoro
