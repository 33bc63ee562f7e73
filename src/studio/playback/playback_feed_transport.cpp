// The transport's entry points: each one asks whether the audio at the target time is in memory, adopts
// a prefetched window for it, or moves the player at once, or loads the 16 s window there.

#include <algorithm>
#include <cmath>

#include "studio/playback/playback_feed.h"
#include "studio/playback/playback_tasks.h"

namespace zantoro {

namespace {

constexpr double kMinimumLoopLength = 0.5;
constexpr double kNeedsHydrationTolerance = 0.03;

}  // namespace

bool PlaybackFeed::playbackWindowNeedsHydration(PreviewSource source, double time) const {
    const MasterTrack* track = store_.selectedTrack();
    if (!track || !store_.audioReferences.count(track->id)) return false;
    const double t = clampedPlaybackTime(std::isfinite(time) && time > 0 ? time : 0.0, track);
    const Float32AudioClipPtr clip = residentClip(track->id, source);
    if (!clip) return true;
    return !residentServes(*clip, t, kNeedsHydrationTolerance, playbackAhead());
}

void PlaybackFeed::moveToResident(double time, bool play) {
    // A source switch whose window is still being read leaves the previous audio playing: what is
    // resident of the source now chosen goes into the player, at the time.
    const Float32AudioClipPtr clip = store_.selectedPreviewClip();
    if (clip && store_.loadedPreviewClipID != clip->id())
        return reloadPreview(true, play ? std::optional<bool>(true) : std::nullopt, false, time);
    player_.seek(time);
    intents.reached(intents.newest().number);
    if (play && !player_.isPlaying()) startPlayer();
}

void PlaybackFeed::seekToReturnTarget(double time) {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) {
        player_.seek(time);
        return;
    }
    const Uuid id = track->id;
    const double t = clampedPlaybackTime(time, track);
    player_.updatePlaybackStartAnchor(false, t);
    if (adoptPrefetchedPlaybackWindow(id, store_.previewSource.get(), false, t)) return;
    if (startPlaybackWindowHydration(t, store_.previewSource.get(), true, false, false)) return;
    // It ends a play: a load still in flight no longer starts playback.
    cancelPlaybackWindowLoad();
    moveToResident(t, false);
}

PlaybackPreparationResult PlaybackFeed::prepareSelectedTrackForPlayback() {
    const Float32AudioClipPtr clip = store_.selectedPreviewClip();
    const MasterTrack* selected = store_.selectedTrack();
    // Play goes on from the place the user last asked for, though its audio is still being read.
    const std::optional<double> waiting = selected ? intents.pendingTarget(selected->id) : std::nullopt;
    const double playhead = waiting.value_or(player_.playbackState().playbackSnapshot().position);
    if (selected) beginIntent(TransportAction::play, playhead, true);
    if (!clip) {
        const MasterTrack* track = store_.selectedTrack();
        if (!track) return PlaybackPreparationResult::unavailable;
        if (beginAudioHydrationIfNeeded(*track, true)) {
            events_.notice(
                BannerMessage{Uuid::random(), text_("banner.loadingTrackFromLibrary"), "hourglass"});
            return PlaybackPreparationResult::loading;
        }
        return PlaybackPreparationResult::unavailable;
    }
    // Started where the resident window is about to run out, playback would ask for what follows only then
    // and fall silent while that is read: the window at the playhead is read first, and plays once it is in.
    if (!clip->isComplete() &&
        (!std::isfinite(playhead) ||
         !residentServes(*clip, playhead, kNeedsHydrationTolerance, playbackAhead()) ||
         runsOutForSwitch(clip, playhead, playbackAhead()))) {
        // The load already reading that place serves the request: it lands playing.
        if (const auto& load = playbackWindowHydrationRequest;
            waiting && playbackWindowHydrationTask.isValid() && load && load->trackID == selected->id &&
            load->source == store_.previewSource.get() && load->startAtTarget &&
            load->targetTime == playhead) {
            store_.pendingPreviewPlayback = true;
            store_.preparingPlaybackTrackID = selected->id;
            return PlaybackPreparationResult::loading;
        }
        return startPlaybackWindowHydration(playhead, store_.previewSource.get(), true, true, false)
                   ? PlaybackPreparationResult::loading
                   : PlaybackPreparationResult::unavailable;
    }
    if (store_.loadedPreviewClipID != clip->id() || !player_.playbackState().hasBuffer() || waiting)
        reloadPreview(true, std::nullopt, true, waiting);
    if (!waiting) intents.reached(intents.newest().number);
    return store_.loadedPreviewClipID == clip->id() && player_.playbackState().hasBuffer()
               ? PlaybackPreparationResult::ready
               : PlaybackPreparationResult::unavailable;
}

void PlaybackFeed::seekPlayback(double time) {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) {
        player_.seek(time);
        return;
    }
    const Uuid id = track->id;
    const double t = clampedPlaybackTime(time, track);
    player_.updatePlaybackStartAnchor(false, t);
    const bool wasPlaying = player_.isPlaying();
    beginIntent(TransportAction::seek, t, wasPlaying || store_.isPreparingSelectedTrackPlayback());
    if (adoptPrefetchedPlaybackWindow(id, store_.previewSource.get(), wasPlaying, t)) return;
    if (startPlaybackWindowHydration(t, store_.previewSource.get(), true, wasPlaying, true)) return;
    // Served from what is resident: a load still in flight for an earlier seek must not land after this
    // one and move the playhead back.
    moveToResident(t, cancelPlaybackWindowLoad());
    prefetchSwitchPlaybackWindows(t);
}

void PlaybackFeed::seekPlaybackToFraction(double fraction) {
    const MasterTrack* track = store_.selectedTrack();
    const double D = std::max(player_.duration(), track ? track->duration : player_.duration());
    if (!(D > 0)) return seekPlayback(0);
    double t = 0;
    if (fraction >= 1 || std::isnan(fraction))
        t = D;
    else if (fraction < 0)
        t = 0;
    else
        t = fraction * D;
    seekPlayback(t);
}

void PlaybackFeed::setLoopRange(std::optional<PreviewLoopRange> range, bool isLooping, bool startPlayback) {
    if (startPlayback) player_.playbackState().setTransientMute(false);
    editLoop(range, isLooping, startPlayback, startPlayback);
}

void PlaybackFeed::toggleLoop() {
    const std::optional<PreviewLoopRange> loop = player_.loopRange();
    if (!loop) {
        // Around the playhead the user hears (the picture's), which the render is a latency ahead of.
        if (const auto range = defaultLoopRange(player_.currentTime(), player_.duration()))
            editLoop(range, true, true, false);
        return;
    }
    if (player_.isLooping()) return editLoop(std::nullopt, false, false, false);
    // Inside the loop the sound plays on; outside it goes to the loop's start. Where the player holds the
    // start, that is judged by the render's frame at the moment the loop is set (a render entering the loop
    // meanwhile plays on); where it does not, the sound plays on until the audio there is read.
    const MasterTrack* track = store_.selectedTrack();
    if (track && player_.loopEditTarget(loop, true, false) && readsLoopStartFirst(*track, loop->start))
        return loopFromStartWhenRead(track->id, *loop,
                                     player_.isPlaying() || store_.isPreparingSelectedTrackPlayback());
    editLoop(loop, true, false, false);
}

void PlaybackFeed::editLoop(std::optional<PreviewLoopRange> range, bool isLooping, bool toStart,
                            bool startsPlayback) {
    const MasterTrack* track = store_.selectedTrack();
    double D = std::max(player_.duration(), track ? track->duration : player_.duration());
    if (!(D > 0)) D = 0;
    const std::optional<PreviewLoopRange> normalized = normalizedLoopRange(range, D, kMinimumLoopLength);
    const bool restarts = isLooping && toStart && normalized;
    // The player goes to the loop's start only when the loop plays and the playhead is outside it (or it is
    // released to play from its start).
    const bool moves = player_.loopEditTarget(normalized, isLooping, toStart).has_value();
    const bool play = startsPlayback || player_.isPlaying() || store_.isPreparingSelectedTrackPlayback();
    if (track && !moves) {
        const std::optional<double> waiting = intents.pendingTarget(track->id);
        if (waiting && intents.newest().action == TransportAction::loop) {
            // An earlier loop's start is still being read while the sound plays on: this edit keeps the
            // playhead where it is, so the jump there is given up (the newest action wins).
            const bool wantedPlay = cancelPlaybackWindowLoad();
            beginIntent(TransportAction::loop, std::nullopt, player_.isPlaying() || wantedPlay);
        } else {
            // A loop drawn or cleared where the playhead stays moves nothing and asks nothing of the audio
            // to come: what the newest action waits for (a switch's audio, with the heard audio fed on
            // meanwhile) waits on. It is the user's doing all the same.
            ++store_.userActions;
        }
    } else if (track && !restarts) {
        if (waitsInHeardAudio(track->id)) {
            const Uuid id = track->id;
            const double t = clampedPlaybackTime(normalized->start, track);
            beginIntent(TransportAction::loop, t, play, true);
            player_.setLoopRange(normalized, isLooping, toStart);
            continueSwitchAt(id, t, play);
            return;
        }
        beginIntent(TransportAction::loop, intents.pendingTarget(track->id), play);
    } else if (track && readsLoopStartFirst(*track, normalized->start)) {
        return loopFromStartWhenRead(track->id, *normalized, play);
    }
    player_.setLoopRange(normalized, isLooping, toStart);
    // The restart is an action of its own.
    if (restarts) restartLoopAt(normalized->start, play);
}

bool PlaybackFeed::readsLoopStartFirst(const MasterTrack& track, double loopStart) const {
    // The player has no audio at the loop's start: sent there now, the render would play silence until it
    // is read (or stop, at a start a hair before the window it holds). While a switch waits, the audio heard
    // is fed there instead (continueSwitchAt).
    return !waitsInHeardAudio(track.id) &&
           !player_.playbackState().holdsFrameAt(clampedPlaybackTime(loopStart, &track));
}

void PlaybackFeed::loopFromStartWhenRead(const Uuid& id, const PreviewLoopRange& loop, bool play) {
    const double t = clampedPlaybackTime(loop.start, store_.selectedTrack());
    beginIntent(TransportAction::loop, t, play);
    // Published at once (the lane draws it, the tick reads ahead for it); what the player takes over from
    // here on must hold it, as every window taken while looping does.
    player_.setLoopRangeAwaitingStart(loop);
    const PreviewSource source = store_.previewSource.get();
    if (adoptPrefetchedPlaybackWindow(id, source, play, t) ||
        startPlaybackWindowHydration(t, source, true, play, false)) {
        prefetchSwitchPlaybackWindows(t);
        return;
    }
    // What is in memory holds the start after all (the whole song, not in the player yet): it goes in there.
    player_.setLoopRange(loop, true, true);
    moveToResident(t, cancelPlaybackWindowLoad() || play);
    prefetchSwitchPlaybackWindows(t);
}

bool PlaybackFeed::waitsInHeardAudio(const Uuid& id) const {
    return heardAudio && heardAudio->trackID == id && pendingSwitches.isPending(id);
}

void PlaybackFeed::continueSwitchAt(const Uuid& id, double time, bool play) {
    // The heard audio plays at the new place: read there when it does not hold it (a read of its own, as
    // quick as a seek's; the chosen audio's may take much longer).
    const PlaybackPositionSnapshot now = player_.playbackState().playbackSnapshot();
    if (!(now.loadedStart <= now.position && now.position < now.loadedEnd)) {
        cancelAndClear(heardAudioTask);
        feedHeardAudio(now.position);
    }
    // The chosen audio is read there too, and takes over where the player is when it lands.
    startPlaybackWindowHydration(switchReadStart(time), store_.previewSource.get(), true, play, false, true);
    prefetchSwitchPlaybackWindows(time);
}

void PlaybackFeed::restartLoopAt(double time, bool play) {
    auto resume = [this, play] {
        if (play && !player_.isPlaying()) startPlayer();
    };
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return resume();
    const Uuid id = track->id;
    const double t = clampedPlaybackTime(time, track);
    // While a switch waits, the loop setter has put the playhead at the start in the audio heard, which
    // plays on from there (read there when it does not hold it): the chosen audio takes over where the
    // player is by then, never back at the loop's start, however much the audio thread has played since.
    if (waitsInHeardAudio(id)) {
        beginIntent(TransportAction::loop, t, play, true);
        resume();
        continueSwitchAt(id, t, play);
        return;
    }
    const PlaybackPositionSnapshot now = player_.playbackState().playbackSnapshot();
    // Where the player holds the audio at the loop's start, the loop setter has set the render playing the
    // loop from there: audio that lands for the loop (a window read ahead, taken over right here) goes on
    // where the render is by then, never back at the start, which would play again what was played since.
    const bool playsThere =
        std::abs(now.position - t) <= kNeedsHydrationTolerance && now.loadedStart <= t && t < now.loadedEnd;
    // A switch that waits reads the chosen audio there, to take over where the player is.
    const bool heardThere = playsThere && pendingSwitches.isPending(id);
    beginIntent(TransportAction::loop, t, play, playsThere);
    if (adoptPrefetchedPlaybackWindow(id, store_.previewSource.get(), play, t) ||
        startPlaybackWindowHydration(t, store_.previewSource.get(), true, play, false, heardThere)) {
        prefetchSwitchPlaybackWindows(t);
        return;
    }
    // The loop setter has already put the playhead at the loop start.
    intents.reached(intents.newest().number);
    cancelPlaybackWindowLoad();
    resume();
    prefetchSwitchPlaybackWindows(t);
}

bool PlaybackFeed::handleMissingCachedMaster(const Uuid& id, bool resumePlayback) {
    if (!resumePlayback && !(store_.pendingPreviewPlayback && store_.preparingPlaybackTrackID.get() == id))
        return false;
    if (store_.previewSource.get() != PreviewSource::mastered || store_.selectedTrackID.get() != id)
        return false;
    const MasterTrack* track = store_.library.find(id);
    if (!track) {
        store_.clearPreparingPlayback(id);
        return true;
    }
    if (StudioStore::isBusy(*track)) return true;  // a render of the track is under way
    const Float32AudioClipPtr original = residentClip(id, PreviewSource::original);
    auto reference = store_.audioReferences.find(id);
    if ((!original || !original->isComplete()) && reference == store_.audioReferences.end()) {
        store_.clearPreparingPlayback(id);
        return true;
    }
    if (track->hasMasteredAudio ||
        (reference != store_.audioReferences.end() && reference->second.hasMasteredAudio))
        events_.notice(
            BannerMessage{Uuid::random(), text_("error.cachedMasteredAudioMissing"), "waveform.slash"});
    events_.masterMissing(id);
    return true;
}

void PlaybackFeed::setPreviewSource(PreviewSource source) {
    const MasterTrack* track = store_.selectedTrack();
    if (!track || source == store_.previewSource.get()) return;
    if (source == PreviewSource::mastered && !track->hasOriginalAudio && !track->hasMasteredAudio) {
        events_.notice(BannerMessage{Uuid::random(), text_("banner.importBeforeMasteredPreview"),
                                     "waveform.badge.plus"});
        return;
    }
    const Uuid id = track->id;
    store_.pendingPreviewPlayback = false;
    store_.preparingPlaybackTrackID = std::nullopt;
    for (AnyTaskHandle* task : {&playbackWindowPrefetchTask, &streamingPlaybackWindowPrefetchTask}) {
        task->cancel();
        *task = AnyTaskHandle();
    }
    prefetchedPlaybackWindow.reset();
    prefetchedStreamingPlaybackWindow.reset();
    streamingPlaybackWindowPrefetchRequest.reset();
    // A seek whose window is still loading counts: the other source plays where the user asked.
    const auto [playhead, playing, sounding] = intendedPlayhead(id);
    std::optional<PersistedAudioReference> heardReference = heardAudioReference(id);
    const std::optional<DynamicsStyle> version =
        source == PreviewSource::mastered ? std::optional<DynamicsStyle>(store_.options.get().dynamics)
                                          : std::nullopt;
    // A load for the other source would be stored and never heard; the switch brings its own.
    const bool wantedPlay = cancelPlaybackWindowLoad();
    // What sounds until the chosen source is in: the source heard before this switch, or before the one
    // still pending (a version switch waiting meanwhile keeps its own part).
    const PreviewSource sounds = pendingSwitches.heardSource(id);
    beginIntent(TransportAction::sourceSwitch, playhead, playing || wantedPlay, sounding);
    pendingSwitches.chooseSource(id, store_.previewSource.get(), source);
    bool took = false;
    if (auto window = takePrefetchedSwitchPlaybackWindow(id, source, version, playhead)) {
        storeHydratedPlaybackWindow(*window, id);
        took = true;
    }
    // What is resident at the playhead plays from there, not from where the player still is: a seek whose
    // window was loading has not moved the player yet. Playing on, a resident window about to run out is
    // not taken (as a window read ahead is not): the switch reads its own, and the heard audio plays on.
    const bool runsOut =
        sounding && (playing || wantedPlay) && runsOutForSwitch(residentClip(id, source), playhead, playbackAhead());
    const bool resident = took || (!runsOut && !playbackWindowNeedsHydration(source, playhead));
    {
        auto quiet = store_.suppressPreviewReloadForPreviewSourceChange.raise();
        store_.previewSource = source;
    }
    const double readFrom = sounding ? switchReadStart(playhead) : playhead;
    if (resident) {
        // Audio that plays on is cut where the player is when the new source goes in.
        reloadPreview(true, playing || wantedPlay ? std::optional<bool>(true) : std::nullopt, false,
                      sounding ? std::nullopt : std::optional<double>(playhead));
        if (!took)
            startPlaybackWindowHydration(playhead, source, true, playing || wantedPlay, false, sounding);
    } else if (startPlaybackWindowHydration(readFrom, source, true, playing || wantedPlay, false, sounding)) {
        // Until its audio is in, what was heard plays on (the picker shows the switch as pending; back
        // over a version switch still pending, the buttons keep showing that one).
        if (pendingSwitches.isPending(id) && heardReference)
            keepHeardAudioFed(id, sounds, std::move(*heardReference));
    } else {
        reloadPreview(true, std::nullopt, false, std::nullopt);
    }
    // Otherwise the window at the playhead is read: the previous audio plays on until it lands and takes
    // over. Loading what is resident of the other source meanwhile would move the player to the end of it.
    prefetchSwitchPlaybackWindows(playhead);
}

}  // namespace zantoro
