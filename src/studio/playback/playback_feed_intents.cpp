// The user's newest transport action decides what audio that lands later does (transport_intents.h):
// every action starts an intent here, and every window or whole clip that lands asks here whether it goes
// into the player or only stays in memory.

#include <cmath>

#include "localization/app_localization.h"
#include "studio/playback/playback_feed.h"
#include "studio/playback/playback_tasks.h"

namespace zantoro {

uint64_t PlaybackFeed::beginIntent(TransportAction action, std::optional<double> target, bool play,
                                   bool followsPlayer) {
    // The import's own selection is not the user's; the selection counts its choices itself.
    if (action != TransportAction::selection) ++store_.userActions;
    // Whatever it is, it is not the wait of the switch before it any more.
    stopFeedingHeardAudio();
    return intents.begin(action, store_.selectedTrackID.get(), target, play, followsPlayer);
}

void PlaybackFeed::stopPlayback(bool returnToStart) {
    const MasterTrack* track = store_.selectedTrack();
    // No wish to play outlives a stop: the load in flight lands paused.
    store_.clearPreparingPlayback(std::nullopt);
    const std::optional<double> waiting = track ? intents.pendingTarget(track->id) : std::nullopt;
    if (!player_.isPlaying()) {
        beginIntent(TransportAction::stop, waiting, false);
        return;
    }
    const std::optional<double> target = returnToStart ? player_.returnTargetTime() : std::nullopt;
    if (!target) {
        beginIntent(TransportAction::stop, waiting, false);
        player_.pause(returnToStart);
        return;
    }
    // The player jumps back by itself only when the audio at the target is loaded; otherwise the window
    // there is loaded, and lands paused.
    const bool needsHydration = playbackWindowNeedsHydration(store_.previewSource.get(), *target);
    const uint64_t number = beginIntent(TransportAction::stop, *target, false);
    player_.pause(!needsHydration);
    if (needsHydration)
        seekToReturnTarget(*target);
    else
        intents.reached(number);
}

TransportIntents::Landing PlaybackFeed::landingOf(const Uuid& id, const Float32AudioClip& clip) const {
    const PlaybackPositionSnapshot now = player_.playbackState().playbackSnapshot();
    const bool requested = store_.pendingPreviewPlayback && store_.preparingPlaybackTrackID.get() == id;
    return intents.land(id, clip, {now.position, player_.isPlaying(), requested});
}

bool PlaybackFeed::landResidentAudio(bool refreshExactWaveform) {
    const MasterTrack* track = store_.selectedTrack();
    const Float32AudioClipPtr clip = store_.selectedPreviewClip();
    if (!track || !clip) {
        // Nothing of the source on screen is in memory: the reload reads it.
        reloadPreview(true, std::nullopt, refreshExactWaveform, std::nullopt);
        return false;
    }
    const TransportIntents::Landing landing = landingOf(track->id, *clip);
    if (!landing.install) return false;
    const uint64_t number = intents.newest().number;
    reloadPreview(true, landing.play, refreshExactWaveform, landing.position);
    const bool installed = store_.loadedPreviewClipID == clip->id();
    if (installed && landing.reachesTarget) intents.reached(number);
    return installed;
}

bool PlaybackFeed::mayReplaceResident(const Uuid& id, PreviewSource source,
                                      const Float32AudioClip& window) const {
    const Float32AudioClipPtr resident = residentClip(id, source);
    if (!resident || window.isComplete()) return true;
    if (resident->isComplete()) return false;
    const bool held = store_.loadedPreviewClipID == resident->id() && store_.selectedTrackID.get() == id &&
                      store_.previewSource.get() == source;
    return !held || landingOf(id, window).install;
}

bool PlaybackFeed::undoFailedSwitch(const Uuid& id, PreviewSource source, const std::exception_ptr& error) {
    const std::optional<PendingPreviewSwitch> pending = store_.pendingPreviewSwitch.get();
    if (!pending || pending->trackID != id || pending->chosen != source ||
        store_.previewSource.get() != source)
        return false;
    // A master read is the chosen version's only while that version is still the track's.
    if (pending->version && store_.currentMasterVersion(id) != pending->version) return false;
    // What plays is still what was heard before the switch: the label names it again.
    store_.pendingPreviewSwitch = std::nullopt;
    stopFeedingHeardAudio();
    // What plays (or stays paused) is what the user has: nothing waits to be prepared any more.
    store_.clearPreparingPlayback(id);
    if (pending->version) {
        // The chosen version's other read (its window or its whole file) would land for nothing.
        cancelAndClear(playbackWindowHydrationTask);
        playbackWindowHydrationRequest.reset();
        cancelAndErase(masteredHydrationTasks, id);
        if (pending->heardVersion && events_.versionSwitchUndone)
            events_.versionSwitchUndone(id, *pending->heardVersion);
    }
    {
        auto quiet = store_.suppressPreviewReloadForPreviewSourceChange.raise();
        store_.previewSource = pending->heard;
    }
    // A place the newest action still waits for (a seek or a stop's return made meanwhile) is served in
    // the audio that plays; a switch's own place is where the player has got to.
    if (const std::optional<double> target = intents.pendingTarget(id)) {
        const TransportIntents::Intent newest = intents.newest();
        if (newest.followsPlayer) {
            intents.reached(newest.number);
        } else if (!startPlaybackWindowHydration(*target, pending->heard, true, newest.play, true)) {
            moveToResident(*target, newest.play);
        }
    }
    auto name = [&](PreviewSource audio, std::optional<DynamicsStyle> version) {
        if (audio == PreviewSource::mastered && version) return text_(std::string(displayKey(*version)));
        return text_(audio == PreviewSource::mastered ? "previewSource.mastered" : "previewSource.original");
    };
    events_.problem(UserFacingError{
        Uuid::random(), text_("error.previewFailed.title"),
        AppLocalization::substitute(
            text_("error.previewSwitchFailed"),
            {{"chosen", name(pending->chosen, pending->version)},
             {"heard", name(pending->heard, pending->version ? pending->heardVersion : std::nullopt)},
             {"reason", describeError(error)}})});
    return true;
}

}  // namespace zantoro
