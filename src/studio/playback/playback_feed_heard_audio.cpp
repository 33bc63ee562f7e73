// A switch of source or version keeps playing what plays until its own audio is in. The player holds a
// window of the heard audio; when the switch is made near the end of it (or its read is slow), the heard
// audio is read on past that end and goes into the player under the playhead, as the streaming read-ahead
// would have done had there been no switch. The switch's audio takes over where the player is when it
// lands; it never waits in silence. Choosing the heard audio again undoes the switch, not those reads: the
// one in flight is that audio's next window, and goes into the player all the same.

#include <algorithm>
#include <utility>

#include "preview/clip_playback_buffer.h"
#include "runtime/task.h"
#include "studio/playback/playback_feed.h"
#include "studio/playback/playback_tasks.h"

namespace zantoro {

namespace {

Task<void> readHeardAudioWindow(PlaybackFeed* feed, Lifetime life, PlaybackFeed::PlaybackWindowReader reader,
                                PersistedAudioReference reference, PreviewSource source, double start,
                                uint64_t intent) {
    auto reading = onPool(
        WorkPriority::userInitiated,
        [reader = std::move(reader), reference = std::move(reference), source, start] {
            return captureOutcome([&] { return reader(reference, source, start); });
        },
        "heard window");
    Outcome<HydratedPlaybackWindow> result = co_await reading;
    if (!life.isAlive()) co_return;
    feed->applyHeardAudioWindow(std::move(result), intent);
}

// The switch was undone by choosing the audio heard again: nothing waits, and the audio on screen is the one
// the heard audio's reads are of. They go on: they are that audio's next window now.
bool heardAudioChosenAgain(const PlaybackFeed& feed) {
    const auto& heard = feed.heardAudio;
    const StudioStore& store = feed.store();
    if (!heard || feed.pendingSwitches.isPending(heard->trackID) ||
        store.selectedTrackID.get() != heard->trackID || store.previewSource.get() != heard->source)
        return false;
    return heard->source != PreviewSource::mastered ||
           store.currentMasterVersion(heard->trackID) == heard->reference.options.dynamics;
}

}  // namespace

void PlaybackFeed::stopFeedingHeardAudio() {
    cancelAndClear(heardAudioTask);
    heardAudio.reset();
}

std::optional<PersistedAudioReference> PlaybackFeed::heardAudioReference(const Uuid& id) const {
    if (heardAudio && heardAudio->trackID == id && pendingSwitches.isPending(id))
        return heardAudio->reference;
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end()) return std::nullopt;
    return reference->second;
}

void PlaybackFeed::keepHeardAudioFed(const Uuid& id, PreviewSource source,
                                     PersistedAudioReference reference) {
    stopFeedingHeardAudio();
    heardAudio = HeardAudio{id, source, std::move(reference), intents.newest().number};
    // Made near the end of what is loaded, the switch may already be past the player's own request.
    feedHeardAudio(player_.playbackState().playbackSnapshot().position);
}

bool PlaybackFeed::feedHeardAudio(double time) {
    const MasterTrack* track = store_.selectedTrack();
    if (!heardAudio || !track || track->id != heardAudio->trackID || !intents.isNewest(heardAudio->intent))
        return false;
    // Playing, or stopped by the player at a loop start it does not hold (it plays again when the window
    // there lands).
    if (!(player_.isPlaying() || intents.newest().play)) return false;
    // Chosen again: the read in flight serves the player's request; the ones after it are the player's own.
    if (!pendingSwitches.isPending(track->id))
        return heardAudioTask.isValid() && heardAudioChosenAgain(*this);
    if (heardAudioTask.isValid()) return true;  // the heard audio's next window is on its way
    const PlaybackPositionSnapshot now = player_.playbackState().playbackSnapshot();
    double start = 0;
    if (const PlaybackAhead ahead = playbackAhead(); ahead.loop()) {
        // Looping, as the player's own read-ahead: the window that holds the loop, unless it is loaded.
        if (ahead.holdsLoop(now.loadedStart, now.loadedEnd)) return false;
        start = ahead.window(now.position, kPlaybackWindowSeconds).start;
    } else {
        // As the player's own read-ahead: only when what is loaded ends before the song does, and soon; or
        // for a playhead sent outside what is loaded.
        const bool outside = now.position < now.loadedStart || now.position >= now.loadedEnd;
        if (!outside && (!(now.loadedEnd < now.duration - kStreamingWindowEndMargin) ||
                         now.loadedEnd - now.position > kStreamingWindowOverlapSeconds))
            return false;
        start = clampedPlaybackTime(std::max(time, now.position), track);
    }
    heardAudioTask = spawn(
        runtime_, readHeardAudioWindow(this, lifetime_.lifetime(), playbackWindowReader(),
                                       heardAudio->reference, heardAudio->source, start, heardAudio->intent));
    return true;
}

void PlaybackFeed::applyHeardAudioWindow(Outcome<HydratedPlaybackWindow> result, uint64_t intent) {
    // A read made for this wait (a wait that ended cancelled its read), which may have passed on to a
    // newer action since.
    if (!heardAudio || intent > heardAudio->intent || !intents.isNewest(heardAudio->intent)) return;
    heardAudioTask = AnyTaskHandle();
    // Unreadable: what is loaded plays to its end; the switch's own read decides what comes after.
    if (!result.hasValue()) return;
    const Uuid id = heardAudio->trackID;
    const bool chosenAgain = heardAudioChosenAgain(*this);
    if ((!pendingSwitches.isPending(id) && !chosenAgain) || store_.selectedTrackID.get() != id) return;
    HydratedPlaybackWindow window = std::move(result).get();
    const PlaybackPositionSnapshot now = player_.playbackState().playbackSnapshot();
    if (!window.clip || !(player_.isPlaying() || intents.newest().play)) return;
    // Read for a place the player has left (a loop restarted behind it): read again where it is.
    if (!clipCovers(*window.clip, now.position, TransportIntents::kCoverageTolerance)) {
        feedHeardAudio(now.position);
        return;
    }
    // Under the playhead, as it plays, with what the player does to the heard audio now (its processing
    // and level are the heard source's, not the chosen one's).
    const Float32AudioClipPtr clip = window.clip;
    try {
        player_.installClip(playbackBuffer(clip), std::max(0.0, clip->availableStartTime()), clip->duration(),
                            clip->availableDuration(), player_.playbackState().processingMode(),
                            player_.playbackState().playbackGain(), std::nullopt, true);
    } catch (const Error&) {
        return;  // the output's failure is the player's to report
    }
    // The heard audio is still the track's own (the source a switch left, not a version it left): it
    // stays resident, so a switch back plays it at once.
    if (isPlaybackWindowCurrent(window, id, masterVersionSelectionGeneration(id))) {
        storeHydratedPlaybackWindow(window, id);
        if (residentClip(id, heardAudio->source) == clip) store_.loadedPreviewClipID = clip->id();
    }
    if (!chosenAgain) return;
    // The choice that undid the switch is served: what it chose plays on here. Its own read of that audio at
    // the same place adds nothing; the windows after this one the player asks for itself.
    if (const auto& load = playbackWindowHydrationRequest;
        load && load->trackID == id && load->source == heardAudio->source &&
        load->intent == heardAudio->intent &&
        clipCovers(*clip, load->targetTime, TransportIntents::kCoverageTolerance))
        cancelPlaybackWindowLoad();
    intents.reached(heardAudio->intent);
    stopFeedingHeardAudio();
}

}  // namespace zantoro
