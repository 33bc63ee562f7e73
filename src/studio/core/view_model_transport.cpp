// The transport's entry points: each one asks whether the audio at the target time is in memory, adopts
// a prefetched window for it, or moves the player at once, or loads the 16 s window there.

#include <algorithm>
#include <cmath>

#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

namespace {

constexpr double kMinimumLoopLength = 0.5;
// Shared by playbackWindowNeedsHydration() and prepareSelectedTrackForPlayback(), so both judge
// the edge of a resident window the same way.
constexpr double kNeedsHydrationTolerance = 0.03;

}  // namespace

// The test of selected matters: with nothing selected and nothing being prepared, the two empty
// IDs would otherwise compare equal.
bool MasteringStudioViewModel::isPreparingSelectedTrackPlayback() const {
    const auto& selected = selectedTrackID.get();
    return pendingPreviewPlayback && selected && preparingPlaybackTrackID.get() == selected;
}

void MasteringStudioViewModel::clearPreparingPlayback(std::optional<Uuid> id) {
    // A late answer for one song must not end the preparation of another. Without an ID, or when
    // no track is recorded as preparing, both fields are cleared.
    if (id && preparingPlaybackTrackID.get() && preparingPlaybackTrackID.get() != id) return;
    pendingPreviewPlayback = false;
    preparingPlaybackTrackID = std::nullopt;
}

// False does not always mean that the audio is in memory: a track without an audio reference also
// gives false. With a reference, a missing clip needs loading, a complete one does not, and a
// partial one is asked whether it covers the time.
bool MasteringStudioViewModel::playbackWindowNeedsHydration(PreviewSource source, double time) const {
    const MasterTrack* track = selectedTrack();
    if (!track || !audioReferences.count(track->id)) return false;
    // NaN, infinities and negative times become 0 before the clamp, so the coverage test gets a
    // usable time.
    const double t = clampedPlaybackTime(std::isfinite(time) && time > 0 ? time : 0.0, track);
    const Float32AudioClipPtr clip = residentClip(track->id, source);
    if (!clip) return true;
    return !clip->isComplete() && !clipCovers(*clip, t, kNeedsHydrationTolerance);
}

// Tries the same three ways as seekPlayback(), in the same order, but passes false where that one
// passes the playing state, and prefetches nothing for a switch of source.
void MasteringStudioViewModel::seekToReturnTarget(double time) {
    const MasterTrack* track = selectedTrack();
    if (!track) {
        player_.seek(time);
        return;
    }
    const Uuid id = track->id;
    const double t = clampedPlaybackTime(time, track);
    // Set before the three ways part, so the anchor is at the target whichever of them returns.
    player_.updatePlaybackStartAnchor(false, t);
    if (adoptPrefetchedPlaybackWindow(id, previewSource.get(), false, t)) return;
    if (startPlaybackWindowHydration(t, previewSource.get(), true, false, false)) return;
    // The cancelled load may have been the one that was going to start playback. Its wish is taken
    // over here, or the user's play command would be lost with it.
    const bool wantedPlay = cancelPlaybackWindowLoad();
    player_.seek(t);
    if (wantedPlay && !player_.isPlaying()) startPlayer();
}

// Ready is returned only when the player holds the buffer of the clip now selected. Loading means
// that a load was started and playback has to wait for it; unavailable means that neither was
// possible.
PlaybackPreparationResult MasteringStudioViewModel::prepareSelectedTrackForPlayback() {
    const Float32AudioClipPtr clip = selectedPreviewClip();
    if (!clip) {
        const MasterTrack* track = selectedTrack();
        if (!track) return PlaybackPreparationResult::unavailable;
        if (beginAudioHydrationIfNeeded(*track, true)) {
            showBanner(BannerMessage{Uuid::random(), text_("banner.loadingTrackFromLibrary"), "hourglass"});
            return PlaybackPreparationResult::loading;
        }
        return PlaybackPreparationResult::unavailable;
    }
    const double playhead = player_.playbackState().playbackSnapshot().position;
    // A partial clip is usable only if it covers the playhead. A playhead that is not finite
    // counts as not covered, so it goes to the window load instead of the coverage test.
    if (!clip->isComplete() &&
        (!std::isfinite(playhead) || !clipCovers(*clip, playhead, kNeedsHydrationTolerance))) {
        return startPlaybackWindowHydration(playhead, previewSource.get(), true, true, false)
                   ? PlaybackPreparationResult::loading
                   : PlaybackPreparationResult::unavailable;
    }
    // The same clip can still need a reload, when the player has no buffer for it.
    if (loadedPreviewClipID != clip->id() || !player_.playbackState().hasBuffer())
        reloadPreview(true, std::nullopt, true, std::nullopt);
    // Both conditions are tested again because the reload returns nothing to tell whether it
    // worked.
    return loadedPreviewClipID == clip->id() && player_.playbackState().hasBuffer()
               ? PlaybackPreparationResult::ready
               : PlaybackPreparationResult::unavailable;
}

// The first way that succeeds ends the call: a prefetched window, then a window load, then a plain
// seek in resident audio. The order keeps a load from being started for audio that was already
// fetched.
void MasteringStudioViewModel::seekPlayback(double time) {
    const MasterTrack* track = selectedTrack();
    if (!track) {
        player_.seek(time);
        return;
    }
    const Uuid id = track->id;
    const double t = clampedPlaybackTime(time, track);
    player_.updatePlaybackStartAnchor(false, t);
    // Read once before the steps below, so adoption and loading both work from the state before
    // this seek.
    const bool wasPlaying = player_.isPlaying();
    if (adoptPrefetchedPlaybackWindow(id, previewSource.get(), wasPlaying, t)) return;
    if (startPlaybackWindowHydration(t, previewSource.get(), true, wasPlaying, true)) return;
    // Served from what is resident: a load still in flight for an earlier seek must not land after this
    // one and move the playhead back.
    const bool wantedPlay = cancelPlaybackWindowLoad();
    player_.seek(t);
    if (wantedPlay && !player_.isPlaying()) startPlayer();
    // Reached only when the seek was served from resident audio; the two returns above skip it.
    prefetchSwitchPlaybackWindows(t);
}

void MasteringStudioViewModel::seekPlaybackToFraction(double fraction) {
    const MasterTrack* track = selectedTrack();
    // The larger duration is used, so a player holding less than the song does not shrink the
    // scale: with 16 s in the player and a 240 s track, a fraction of 0.25 seeks to 60 s.
    const double D = std::max(player_.duration(), track ? track->duration : player_.duration());
    if (!(D > 0)) return seekPlayback(0);
    double t = 0;
    // NaN needs its own test: it fails both comparisons and would otherwise reach the
    // multiplication. It is treated like 1 and goes to the end.
    if (fraction >= 1 || std::isnan(fraction))
        t = D;
    else if (fraction < 0)
        t = 0;
    else
        t = fraction * D;
    seekPlayback(t);
}

void MasteringStudioViewModel::setLoopRange(std::optional<PreviewLoopRange> range, bool isLooping,
                                            bool startPlayback) {
    if (startPlayback) player_.playbackState().setTransientMute(false);
    const MasterTrack* track = selectedTrack();
    double D = std::max(player_.duration(), track ? track->duration : player_.duration());
    // Written as a negated comparison so that NaN becomes 0 along with negative durations.
    if (!(D > 0)) D = 0;
    const std::optional<PreviewLoopRange> normalized = normalizedLoopRange(range, D, kMinimumLoopLength);
    player_.setLoopRange(normalized, isLooping, startPlayback);
    // Must come after the player has the loop, because seekAndResumePlayback() does not seek when
    // the audio is resident. A range that normalizing rejected starts nothing here.
    if (isLooping && startPlayback && normalized) seekAndResumePlayback(normalized->start);
}

// Precondition: the playhead is already at the given time. The time is used to find or load a
// window; if neither is needed, the player is merely started where it stands.
void MasteringStudioViewModel::seekAndResumePlayback(double time) {
    auto resume = [this] {
        if (!player_.isPlaying()) startPlayer();
    };
    const MasterTrack* track = selectedTrack();
    if (!track) return resume();
    const Uuid id = track->id;
    const double t = clampedPlaybackTime(time, track);
    // The load is tried only if no prefetched window was adopted. Both are told to play, so the
    // player is not started here.
    if (adoptPrefetchedPlaybackWindow(id, previewSource.get(), true, t) ||
        startPlaybackWindowHydration(t, previewSource.get(), true, true, false)) {
        prefetchSwitchPlaybackWindows(t);
        return;
    }
    // The loop setter has already put the playhead at the loop start.
    cancelPlaybackWindowLoad();
    resume();
    prefetchSwitchPlaybackWindows(t);
}

// True tells the caller that the case is dealt with, even if no render could be started; false
// means it does not concern the current playback. It is taken up only if playback is wanted and
// this track's master is still the selected preview.
bool MasteringStudioViewModel::handleMissingCachedMaster(const Uuid& id, bool resumePlayback) {
    if (!resumePlayback && !(pendingPreviewPlayback && preparingPlaybackTrackID.get() == id)) return false;
    if (previewSource.get() != PreviewSource::mastered || selectedTrackID.get() != id) return false;
    const auto& tracks = library.get();
    auto track = std::find_if(tracks.begin(), tracks.end(), [&](const MasterTrack& t) { return t.id == id; });
    if (track == tracks.end()) {
        clearPreparingPlayback(id);
        return true;
    }
    if (isBusy(*track)) return true;  // a render of the track is under way
    const Float32AudioClipPtr original = residentClip(id, PreviewSource::original);
    auto reference = audioReferences.find(id);
    // Without a complete original in memory or a reference there is nothing to master from. The
    // preparing state is cleared, or the transport would go on waiting for this song.
    if ((!original || !original->isComplete()) && reference == audioReferences.end()) {
        clearPreparingPlayback(id);
        return true;
    }
    // The banner is for a master that was recorded and is now missing. A song that never had one
    // goes to the render without it.
    if (track->hasMasteredAudio || (reference != audioReferences.end() && reference->second.hasMasteredAudio))
        showBanner(
            BannerMessage{Uuid::random(), text_("error.cachedMasteredAudioMissing"), "waveform.slash"});
    masterSelectedTrack();
    return true;
}

void MasteringStudioViewModel::setPreviewSource(PreviewSource source) {
    const MasterTrack* track = selectedTrack();
    if (!track || source == previewSource.get()) return;
    // Only a song with neither an original nor a master is turned away. With an original alone the
    // switch goes ahead.
    if (source == PreviewSource::mastered && !track->hasOriginalAudio && !track->hasMasteredAudio) {
        showBanner(BannerMessage{Uuid::random(), text_("banner.importBeforeMasteredPreview"),
                                 "waveform.badge.plus"});
        return;
    }
    const Uuid id = track->id;
    pendingPreviewPlayback = false;
    preparingPlaybackTrackID = std::nullopt;
    // Windows fetched ahead belong to the source being left. Tasks are cancelled and their results
    // dropped, so neither is adopted after the switch.
    for (AnyTaskHandle* task : {&playbackWindowPrefetchTask, &streamingPlaybackWindowPrefetchTask}) {
        task->cancel();
        *task = AnyTaskHandle();
    }
    prefetchedPlaybackWindow.reset();
    prefetchedStreamingPlaybackWindow.reset();
    streamingPlaybackWindowPrefetchRequest.reset();
    // A seek whose window is still loading counts: the other source plays where the user asked.
    const auto [playhead, playing] = intendedPlayhead(id);
    // Only masters come in versions; the original is looked up without one.
    const std::optional<DynamicsStyle> version = source == PreviewSource::mastered
                                                     ? std::optional<DynamicsStyle>(options.get().dynamics)
                                                     : std::nullopt;
    // A load for the other source would be stored and never heard; the switch brings its own.
    const bool wantedPlay = cancelPlaybackWindowLoad();
    bool took = false;
    // The window is stored before previewSource changes, because the observer of that assignment
    // reloads the preview and has to find the new source's audio resident.
    if (auto window = takePrefetchedSwitchPlaybackWindow(id, source, version, playhead)) {
        storeHydratedPlaybackWindow(*window, id);
        took = true;
    }
    previewSource = source;  // its observer reloads the preview at the kept position
    // Playback goes on if the player was playing or if the load cancelled above was meant to start
    // it.
    if (!took) startPlaybackWindowHydration(playhead, source, true, playing || wantedPlay, false);
    prefetchSwitchPlaybackWindows(playhead);
}

}  // namespace zantoro
