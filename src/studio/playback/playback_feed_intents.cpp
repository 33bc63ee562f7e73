// The user's newest transport action decides what audio that lands later does (transport_intents.h):
// every action starts an intent here, and every window or whole clip that lands asks here whether it goes
// into the player or only stays in memory.

#include <algorithm>
#include <cmath>

#include "localization/app_localization.h"
#include "studio/playback/playback_feed.h"
#include "studio/playback/playback_tasks.h"

namespace zantoro {

uint64_t PlaybackFeed::beginIntent(TransportAction action, std::optional<double> target, bool play,
                                   bool followsPlayer) {
    // The import's own selection is not the user's; the selection counts its choices itself.
    if (action != TransportAction::selection) ++store_.userActions;
    const uint64_t number = intents.begin(action, store_.selectedTrackID.get(), target, play, followsPlayer);
    // Whatever it is, it is not the wait of the switch before it any more, unless that switch still waits
    // under it while the audio heard plays on (a loop restarted inside that audio): then it stays fed, for
    // the newer action.
    if (heardAudio && intents.newest().followsPlayer && store_.selectedTrackID.get() == heardAudio->trackID &&
        pendingSwitches.isPending(heardAudio->trackID))
        heardAudio->intent = number;
    else
        stopFeedingHeardAudio();
    return number;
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
    // A master read is of the track's current version: the version a pending switch chose, if any.
    const std::optional<DynamicsStyle> readVersion =
        source == PreviewSource::mastered ? store_.currentMasterVersion(id) : std::nullopt;
    // What sounds while the parts wait, and the version the master had before.
    const PreviewSource heardSource = pendingSwitches.heardSource(id);
    const PendingSwitches::Undone undone = pendingSwitches.fail(id, source, readVersion);
    if (!undone) return false;
    if (!pendingSwitches.isPending(id)) {
        stopFeedingHeardAudio();
        // What plays (or stays paused) is what the user has: nothing waits to be prepared any more.
        store_.clearPreparingPlayback(id);
    }
    if (undone.version) {
        // The chosen version's other reads (its window, its whole file) would land for nothing.
        if (playbackWindowHydrationRequest &&
            playbackWindowHydrationRequest->source == PreviewSource::mastered) {
            cancelAndClear(playbackWindowHydrationTask);
            playbackWindowHydrationRequest.reset();
        }
        cancelAndErase(masteredHydrationTasks, id);
        if (events_.versionSwitchUndone) events_.versionSwitchUndone(id, undone.version->heard);
    }
    if (undone.source) {
        auto quiet = store_.suppressPreviewReloadForPreviewSourceChange.raise();
        store_.previewSource = undone.source->heard;
    }
    const bool playing = player_.isPlaying();
    const auto& load = playbackWindowHydrationRequest;
    if (const auto part = pendingSwitches.source(id);
        part && !(playbackWindowHydrationTask.isValid() && load && load->source == part->chosen &&
                  load->generation == masterVersionSelectionGeneration(id))) {
        // The switch between original and master still waits (the undone version's move took its read
        // along): its audio is read again, to take over where the player is.
        const double now = player_.playbackState().playbackSnapshot().position;
        startPlaybackWindowHydration(switchReadStart(now), part->chosen, true, playing, false, true);
    } else if (const std::optional<double> target = intents.pendingTarget(id)) {
        // A place the newest action still waits for (a seek or a stop's return made meanwhile) is served in
        // the audio that plays.
        const TransportIntents::Intent newest = intents.newest();
        if (!startPlaybackWindowHydration(*target, store_.previewSource.get(), true, newest.play, true))
            moveToResident(*target, newest.play);
    } else if (intents.newest().followsPlayer) {
        intents.reached(intents.newest().number);
    }
    auto name = [&](PreviewSource audio, std::optional<DynamicsStyle> version) {
        if (audio == PreviewSource::mastered && version) return text_(std::string(displayKey(*version)));
        return text_(audio == PreviewSource::mastered ? "previewSource.mastered" : "previewSource.original");
    };
    // The chosen audio that cannot be had, and what the user has instead: the audio that sounds (its
    // version is the one heard before the version switch), or, stopped meanwhile, the one that stays
    // selected.
    const std::string chosen = undone.version ? name(PreviewSource::mastered, undone.version->chosen)
                                              : name(undone.source->chosen, std::nullopt);
    const PreviewSource heard = undone.source ? undone.source->heard : heardSource;
    const bool versionsInPlay = undone.version || pendingSwitches.version(id);
    const std::optional<DynamicsStyle> heardVersion = heard == PreviewSource::mastered && versionsInPlay
                                                          ? std::optional(pendingSwitches.heardVersion(id))
                                                          : std::nullopt;
    const bool playsOn = playing || store_.isPreparingSelectedTrackPlayback();
    events_.problem(UserFacingError{
        Uuid::random(), text_("error.previewFailed.title"),
        AppLocalization::substitute(
            text_(playsOn ? "error.previewSwitchFailed" : "error.previewSwitchFailedPaused"),
            {{"chosen", chosen}, {"heard", name(heard, heardVersion)}, {"reason", describeError(error)}})});
    return true;
}

double PlaybackFeed::switchReadStart(double position) const {
    // Inside a loop the player wraps before long: the read starts at the loop's start and holds the whole
    // loop, so that the audio lands under the playhead wherever the loop has taken it, and wraps with it.
    return playbackAhead().window(position, kPlaybackWindowSeconds).start;
}

PlaybackAhead PlaybackFeed::playbackAhead() const {
    const MasterTrack* track = store_.selectedTrack();
    const double duration = std::max(player_.duration(), track ? track->duration : 0.0);
    return PlaybackAhead(player_.isLooping() ? player_.loopRange() : std::nullopt, duration);
}

}  // namespace zantoro
