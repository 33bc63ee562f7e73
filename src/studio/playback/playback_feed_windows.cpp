// Long tracks play from 16 s windows read off the main thread: the main window load, the streaming
// prefetch that reads the next window while one plays, the hover prefetch, and the rules that drop a
// window nobody wants any more (cancelled, another master version, another selection, a removed track).

#include <algorithm>
#include <cmath>
#include <utility>

#include "runtime/task.h"
#include "studio/playback/playback_feed.h"
#include "studio/playback/playback_tasks.h"

namespace zantoro {

namespace {

constexpr double kStartCoverageTolerance = 0.02;
constexpr double kHandlerCoverageTolerance = 0.03;
constexpr double kPrefetchedCoverageTolerance = 0.15;
constexpr double kStreamingDedupeDistance = 0.2;
constexpr double kHoverCoverageTolerance = 0.25;
// Within a display tick of the end of what is loaded.
constexpr double kLoadedEndTolerance = 0.1;

using WindowOutcome = Outcome<HydratedPlaybackWindow>;

// The read on the pool; the outcome (window or error) comes back to the main thread.
auto readOnPool(PlaybackFeed::PlaybackWindowReader reader, PersistedAudioReference reference,
                PreviewSource source, double start, WorkPriority priority, std::string label) {
    return onPool(
        priority,
        [reader = std::move(reader), reference = std::move(reference), source, start] {
            return captureOutcome([&] { return reader(reference, source, start); });
        },
        std::move(label));
}

// A cancelled task ends at the resume after its read (the read itself is never interrupted).
Task<void> loadAndApplyPlaybackWindow(PlaybackFeed* feed, Lifetime life,
                                      PlaybackFeed::PlaybackWindowReader reader,
                                      PersistedAudioReference reference, PlaybackWindowApply request) {
    auto reading = readOnPool(std::move(reader), std::move(reference), request.source, request.targetTime,
                              WorkPriority::userInitiated, "window load");
    WindowOutcome result = co_await reading;
    if (!life.isAlive()) co_return;
    feed->applyHydratedPlaybackWindow(std::move(result), request);
}

Task<void> prefetchStreamingWindowTask(PlaybackFeed* feed, Lifetime life,
                                       PlaybackFeed::PlaybackWindowReader reader,
                                       PersistedAudioReference reference,
                                       PlaybackWindowPrefetchRequest request) {
    auto reading = readOnPool(std::move(reader), std::move(reference), request.requestedSource,
                              request.targetTime, WorkPriority::userInitiated, "streaming window");
    WindowOutcome result = co_await reading;
    if (!life.isAlive()) co_return;
    feed->applyStreamingPlaybackWindowPrefetch(std::move(result), request);
}

// Waits for the pointer to rest, then reads the window under it at utility priority.
Task<void> hoverPrefetchTask(PlaybackFeed* feed, Lifetime life, PlaybackFeed::PlaybackWindowReader reader,
                             PersistedAudioReference reference, PlaybackWindowPrefetchRequest request) {
    auto resting = sleepFor(PlaybackFeed::kHoverPrefetchDelay);
    co_await resting;
    auto reading = readOnPool(std::move(reader), std::move(reference), request.requestedSource,
                              request.targetTime, WorkPriority::utility, "hover window");
    WindowOutcome result = co_await reading;
    if (!life.isAlive()) co_return;
    if (feed->masterVersionSelectionGeneration(request.trackID) != request.generation) co_return;
    feed->playbackWindowPrefetchTask = AnyTaskHandle();
    if (feed->store().selectedTrackID.get() != request.trackID ||
        feed->store().previewSource.get() != request.requestedSource)
        co_return;
    if (!result.hasValue()) co_return;
    HydratedPlaybackWindow window = std::move(result).get();
    if (!feed->isPlaybackWindowCurrent(window, request.trackID, request.generation)) co_return;
    feed->prefetchedPlaybackWindow = PrefetchedPlaybackWindow{
        request.trackID, request.requestedSource, request.targetTime, request.generation, std::move(window)};
}

bool coversResident(const Float32AudioClipPtr& clip, double time, double tolerance) {
    return clip && (clip->isComplete() || clipCovers(*clip, time, tolerance));
}

}  // namespace

PlaybackFeed::PlaybackWindowReader PlaybackFeed::playbackWindowReader() const {
    // A window that holds the start of the loop being played holds all of it, however long: the player
    // wraps only inside the one window it has.
    return [folders = folders_, missing = text_("error.cachedMasteredAudioMissing"), ahead = playbackAhead()](
               const PersistedAudioReference& reference, PreviewSource source, double start) {
        return hydratePlaybackWindow(reference, source, start,
                                     ahead.windowSeconds(start, kPlaybackWindowSeconds), folders, missing);
    };
}

void PlaybackFeed::installPlaybackWindowHandlers() {
    player_.playbackWindowRequestHandler =
        lifetime_.wrap([this](double t) { handlePlaybackWindowRequest(t); });
    player_.playbackWindowPrefetchRequestHandler = [life = lifetime_.lifetime(), this](double t) {
        return life.isAlive() ? handlePlaybackWindowPrefetchRequest(t) : AudioPreviewEngine::ReadUnderWay();
    };
    player_.playbackWindowPreloadRequestHandler =
        lifetime_.wrap([this](double t) { handlePlaybackWindowPreloadRequest(t); });
    player_.playbackRestartRequestHandler =
        lifetime_.wrap([this](double t) { handlePlaybackRestartRequest(t); });
    player_.counterpartWindowRequestHandler =
        lifetime_.wrap([this](double t) { prefetchSwitchPlaybackWindows(t); });
    // The sound output died mid-song and could not be opened again: the user hears nothing, so is told.
    player_.outputFailedHandler = lifetime_.wrap([this] { reportPlaybackStartFailure(); });
}

double PlaybackFeed::clampedPlaybackTime(double time, const MasterTrack* track) const {
    const double D = std::max(player_.duration(), track ? track->duration : 0.0);
    if (!(D > 0)) return 0;
    if (!std::isfinite(time)) return 0;
    return std::clamp(time, 0.0, D);
}

bool PlaybackFeed::isPlaybackWindowCurrent(const HydratedPlaybackWindow& window, const Uuid& id,
                                           uint64_t generation) const {
    if (masterVersionSelectionGeneration(id) != generation) return false;
    if (window.source == PreviewSource::original) return true;
    const auto version = store_.currentMasterVersion(id);
    return version && *version == window.reference.options.dynamics;
}

bool PlaybackFeed::startPlaybackWindowHydration(double time, PreviewSource source, bool startAtTarget,
                                                bool resumePlayback, bool reportFailure, bool followsPlayer) {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return false;
    const Uuid id = track->id;
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end()) return false;
    const double t = clampedPlaybackTime(time, track);
    // A switch that plays on reads its own audio where the resident window is about to run out: taken, it
    // would ask for what follows only at its end, and fall silent while that is read; so does playback that
    // starts there. For a switch that is judged where the player is, not where the read starts (at a loop's
    // start, the loop's end may be near).
    const Float32AudioClipPtr resident = residentClip(id, source);
    const bool runsOut =
        resumePlayback &&
        (followsPlayer
             ? runsOutForSwitch(resident, player_.playbackState().playbackSnapshot().position, playbackAhead())
             : !player_.isPlaying() && runsOutForSwitch(resident, t, playbackAhead()));
    if (!runsOut && resident && residentServes(*resident, t, kStartCoverageTolerance, playbackAhead()))
        return false;
    if (resumePlayback) {
        store_.pendingPreviewPlayback = true;
        store_.preparingPlaybackTrackID = id;
    }
    cancelAndClear(playbackWindowHydrationTask);
    cancelAndClear(playbackWindowPrefetchTask);
    cancelAndClear(streamingPlaybackWindowPrefetchTask);
    streamingPlaybackWindowPrefetchRequest.reset();
    prefetchedStreamingPlaybackWindow.reset();
    const PlaybackWindowApply request{id,
                                      source,
                                      masterVersionSelectionGeneration(id),
                                      t,
                                      startAtTarget,
                                      resumePlayback,
                                      reportFailure,
                                      followsPlayer,
                                      intents.newest().number};
    playbackWindowHydrationRequest = request;
    playbackWindowHydrationTask =
        spawn(runtime_, loadAndApplyPlaybackWindow(this, lifetime_.lifetime(), playbackWindowReader(),
                                                   reference->second, request));
    return true;
}

bool PlaybackFeed::cancelPlaybackWindowLoad() {
    if (!playbackWindowHydrationTask.isValid()) return false;
    cancelAndClear(playbackWindowHydrationTask);
    const std::optional<PlaybackWindowApply> request = std::exchange(playbackWindowHydrationRequest, {});
    if (!request) return false;
    const bool wantedPlay =
        request->resumePlayback ||
        (store_.pendingPreviewPlayback && store_.preparingPlaybackTrackID.get() == request->trackID);
    if (wantedPlay) store_.clearPreparingPlayback(request->trackID);
    return wantedPlay;
}

PlaybackFeed::IntendedPlayhead PlaybackFeed::intendedPlayhead(const Uuid& id) {
    const double position = player_.playbackState().playbackSnapshot().position;
    const bool playing = player_.isPlaying();
    // The newest action still waits for audio at its place: that is where the transport is headed, and
    // it plays there only when that action (not an older one's load) asked for it.
    if (const std::optional<double> target = intents.pendingTarget(id))
        return {*target, playing || intents.newest().play, false};
    // Otherwise the audio heard goes on from the playhead (or stays paused there), and whatever is chosen
    // now takes over where it is by then.
    return {position, playing, true};
}

void PlaybackFeed::dropPrefetchedPlaybackWindows(std::optional<Uuid> id) {
    auto ofTrack = [&](const auto& entry) { return entry && (!id || entry->trackID == *id); };
    if (ofTrack(prefetchedPlaybackWindow)) prefetchedPlaybackWindow.reset();
    if (ofTrack(prefetchedStreamingPlaybackWindow)) prefetchedStreamingPlaybackWindow.reset();
    if (ofTrack(streamingPlaybackWindowPrefetchRequest)) streamingPlaybackWindowPrefetchRequest.reset();
}

bool PlaybackFeed::adoptPrefetchedPlaybackWindow(const Uuid& id, PreviewSource source, bool play,
                                                 double time) {
    const uint64_t g = masterVersionSelectionGeneration(id);
    // Looping, a window serves only when it holds the whole loop, as for every window the player takes: one
    // read for the timeline ahead before the loop was drawn (10-26 s under a loop from 9.99 s) would be
    // taken for the loop's start within the tolerance, and put the playhead at its own start, past the
    // loop's.
    const PlaybackAhead ahead = playbackAhead();
    auto matches = [&](const std::optional<PrefetchedPlaybackWindow>& window) {
        if (!(window && window->trackID == id && window->requestedSource == source && window->generation == g &&
              std::isfinite(time) && window->hydrated.clip &&
              clipCovers(*window->hydrated.clip, time, kPrefetchedCoverageTolerance)))
            return false;
        return holdsTheLoopPlayed(*window->hydrated.clip, ahead);
    };
    // The adopted window serves the newest action: a load still in flight would later move the playhead
    // back to an older target, so it goes, and its wish to play carries over.
    auto apply = [&](PrefetchedPlaybackWindow window) {
        const bool wantedPlay = cancelPlaybackWindowLoad();
        applyHydratedPlaybackWindow(
            WindowOutcome(std::move(window.hydrated)),
            PlaybackWindowApply{id, source, window.generation, time, true, play || wantedPlay, true, false,
                                intents.newest().number});
    };
    if (matches(prefetchedStreamingPlaybackWindow)) {
        if (!isPlaybackWindowCurrent(prefetchedStreamingPlaybackWindow->hydrated, id, g)) {
            prefetchedPlaybackWindow.reset();
            prefetchedStreamingPlaybackWindow.reset();
            return false;
        }
        PrefetchedPlaybackWindow window = std::move(*prefetchedStreamingPlaybackWindow);
        cancelAndClear(streamingPlaybackWindowPrefetchTask);
        streamingPlaybackWindowPrefetchRequest.reset();
        prefetchedStreamingPlaybackWindow.reset();
        apply(std::move(window));
        return true;
    }
    if (matches(prefetchedPlaybackWindow)) {
        if (!isPlaybackWindowCurrent(prefetchedPlaybackWindow->hydrated, id, g)) {
            prefetchedPlaybackWindow.reset();
            prefetchedStreamingPlaybackWindow.reset();
            return false;
        }
        PrefetchedPlaybackWindow window = std::move(*prefetchedPlaybackWindow);
        cancelAndClear(playbackWindowPrefetchTask);
        prefetchedPlaybackWindow.reset();
        cancelAndClear(streamingPlaybackWindowPrefetchTask);
        streamingPlaybackWindowPrefetchRequest.reset();
        prefetchedStreamingPlaybackWindow.reset();
        apply(std::move(window));
        return true;
    }
    return false;
}

void PlaybackFeed::handlePlaybackWindowRequest(double time) {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return;
    const Uuid id = track->id;
    const PreviewSource source = store_.previewSource.get();
    if (adoptPrefetchedPlaybackWindow(id, source, true, time)) return;
    if (const auto& inFlight = streamingPlaybackWindowPrefetchRequest;
        inFlight && inFlight->trackID == id && inFlight->requestedSource == source &&
        inFlight->targetTime - kPrefetchedCoverageTolerance <= time &&
        time <= inFlight->targetTime + kPlaybackWindowSeconds + kPrefetchedCoverageTolerance)
        return;  // the streaming read in flight covers it; its apply step adopts it
    track = store_.selectedTrack();
    if (!track || track->id != id) return;
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end()) return;
    const double t = clampedPlaybackTime(time, track);
    // A switch waits for its audio: what plays now goes on, read on past the end of what is loaded.
    if (feedHeardAudio(t)) return;
    store_.pendingPreviewPlayback = true;
    store_.preparingPlaybackTrackID = id;
    if (playbackWindowHydrationTask.isValid()) return;  // the running load serves the pending play request
    // The player plays on from where it is: no place asked earlier waits any more.
    intents.reached(intents.newest().number);
    cancelAndClear(playbackWindowPrefetchTask);
    cancelAndClear(streamingPlaybackWindowPrefetchTask);
    streamingPlaybackWindowPrefetchRequest.reset();
    prefetchedStreamingPlaybackWindow.reset();
    // The player asks because it reached the end of what is loaded: if the audio cannot be read any more
    // (deleted, a drive gone), playback stops there and the user is told.
    const PlaybackWindowApply request{id,   source, masterVersionSelectionGeneration(id),
                                      t,    false,  true,
                                      true, false,  intents.newest().number};
    playbackWindowHydrationRequest = request;
    playbackWindowHydrationTask =
        spawn(runtime_, loadAndApplyPlaybackWindow(this, lifetime_.lifetime(), playbackWindowReader(),
                                                   reference->second, request));
}

AudioPreviewEngine::ReadUnderWay PlaybackFeed::handlePlaybackWindowPrefetchRequest(double time) {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return {};
    const Uuid id = track->id;
    // A switch waits for its audio: what plays now is what is read ahead, as for the player's requests.
    if (feedHeardAudio(clampedPlaybackTime(time, track))) return readUnderWay(heardAudioTask);
    // Refused while another read runs (a loop's start being read, a seek's window): the player asks again at
    // its next tick, and gets this read if that one is given up.
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end() || playbackWindowHydrationTask.isValid()) return {};
    if (!(std::max(player_.duration(), track->duration) > 0)) return {};
    const double t = clampedPlaybackTime(time, track);
    const uint64_t g = masterVersionSelectionGeneration(id);
    const PreviewSource source = store_.previewSource.get();
    // While looping what is asked for is the window holding the loop: one that holds less does not serve.
    const PlaybackAhead ahead = playbackAhead();
    auto serves = [&](const Float32AudioClipPtr& clip, double tolerance) {
        if (!clip || !ahead.loop()) return coversResident(clip, t, tolerance);
        return holdsTheLoopPlayed(*clip, ahead);
    };
    if (serves(residentClip(id, source), kHandlerCoverageTolerance)) return {};
    // A read ahead asked for this place (the same track, audio and generation, within the dedupe distance).
    auto samePlace = [&](const PlaybackWindowPrefetchRequest& request) {
        return request.trackID == id && request.requestedSource == source && request.generation == g &&
               std::abs(request.targetTime - t) <= kStreamingDedupeDistance;
    };
    if (streamingPlaybackWindowPrefetchRequest && samePlace(*streamingPlaybackWindowPrefetchRequest))
        return readUnderWay(streamingPlaybackWindowPrefetchTask);
    if (const auto& stored = prefetchedStreamingPlaybackWindow;
        stored && stored->trackID == id && stored->requestedSource == source && stored->generation == g &&
        stored->hydrated.clip && clipCovers(*stored->hydrated.clip, t, kPrefetchedCoverageTolerance) &&
        serves(stored->hydrated.clip, kPrefetchedCoverageTolerance)) {
        // Read before, and not taken over then (the player was not playing, or not in it yet): it is now, or
        // at a tick to come.
        adoptStreamingWindowAtThePlayhead(id, source);
        return {};
    }
    // The same place failed a moment ago: the player's request stands until it may be read again.
    if (failedReadAhead && samePlace(failedReadAhead->request)) {
        const Clock::TimePoint retry = failedReadAhead->at + kFailedReadAheadRetry;
        if (runtime_.clock.now() < retry)
            return [clock = &runtime_.clock, retry] { return clock->now() < retry; };
    }
    streamingPlaybackWindowPrefetchTask.cancel();
    streamingPlaybackWindowPrefetchRequest = PlaybackWindowPrefetchRequest{id, source, t, g};
    streamingPlaybackWindowPrefetchTask = spawn(
        runtime_, prefetchStreamingWindowTask(this, lifetime_.lifetime(), playbackWindowReader(),
                                              reference->second, *streamingPlaybackWindowPrefetchRequest));
    return readUnderWay(streamingPlaybackWindowPrefetchTask);
}

void PlaybackFeed::handlePlaybackWindowPreloadRequest(double time) {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return;
    const double t = clampedPlaybackTime(time, track);
    if (coversResident(residentClip(track->id, store_.previewSource.get()), t, kHandlerCoverageTolerance))
        return;
    startPlaybackWindowHydration(time, store_.previewSource.get(), true, false, false);
}

void PlaybackFeed::handlePlaybackRestartRequest(double time) {
    auto resume = [this] {
        if (!player_.isPlaying()) startPlayer();
    };
    const MasterTrack* track = store_.selectedTrack();
    if (!track) {
        player_.seek(time);
        resume();
        return;
    }
    const Uuid id = track->id;
    const double t = clampedPlaybackTime(time, track);
    player_.updatePlaybackStartAnchor(false, t);
    // The newest action's own load already reads there (a loop whose start is being read, the render looping
    // on meanwhile and now at the start): it serves, and plays.
    if (const auto& load = playbackWindowHydrationRequest;
        load && playbackWindowHydrationTask.isValid() && load->trackID == id &&
        load->source == store_.previewSource.get() && load->startAtTarget && !load->followsPlayer &&
        intents.isNewest(load->intent) &&
        std::abs(load->targetTime - t) <= 1e-9) {
        intents.continueAt(t, true);
        store_.pendingPreviewPlayback = true;
        store_.preparingPlaybackTrackID = id;
        return;
    }
    // A switch waits: the loop's start is read in the audio heard, which plays there until the chosen
    // audio (read where the player is) takes over; the switch's own read is not given up for it.
    if (waitsInHeardAudio(id) && intents.isNewest(heardAudio->intent) && feedHeardAudio(t)) return;
    intents.continueAt(t, true);
    if (adoptPrefetchedPlaybackWindow(id, store_.previewSource.get(), true, t) ||
        startPlaybackWindowHydration(t, store_.previewSource.get(), true, true, false)) {
        prefetchSwitchPlaybackWindows(t);
        return;
    }
    cancelPlaybackWindowLoad();
    moveToResident(t, true);
    prefetchSwitchPlaybackWindows(t);
}

void PlaybackFeed::prefetchNextStreamingWindow() {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return;
    if (Float32AudioClipPtr clip = store_.selectedPreviewClip())
        prefetchStreamingWindow(clip, track->id, store_.previewSource.get());
}

void PlaybackFeed::prefetchStreamingWindow(const Float32AudioClipPtr& clip, const Uuid& id,
                                           PreviewSource source) {
    if (!clip || store_.selectedTrackID.get() != id || store_.previewSource.get() != source) return;
    const double loadedEnd = clip->availableStartTime() + clip->availableDuration();
    const PlaybackAhead ahead = playbackAhead();
    if (clip->isComplete() || (!ahead.loop() && !(loadedEnd < clip->duration() - kStreamingWindowEndMargin)))
        return;
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end() || playbackWindowHydrationTask.isValid() ||
        streamingPlaybackWindowPrefetchTask.isValid())
        return;
    const MasterTrack* track = store_.selectedTrack();
    const double D = std::max({clip->duration(), track ? track->duration : 0.0, player_.duration()});
    if (!(D > 0)) return;
    double next = std::min(std::max(D - kStreamingWindowEndMargin, 0.0),
                           std::max(loadedEnd - kStreamingWindowOverlapSeconds, 0.0));
    if (ahead.loop()) {
        // Looping, the audio past the loop's end is never played: the next window is the one that holds
        // the loop, unless this one does.
        if (ahead.holdsLoop(clip->availableStartTime(), loadedEnd)) return;
        next = ahead.window(player_.playbackState().playbackSnapshot().position, kPlaybackWindowSeconds).start;
    } else if (!(next > clip->availableStartTime() + kStreamingWindowEndMargin)) {
        return;
    }
    const uint64_t g = masterVersionSelectionGeneration(id);
    auto same = [&](const auto& entry) {
        return entry && entry->trackID == id && entry->requestedSource == source && entry->generation == g &&
               std::abs(entry->targetTime - next) <= kStreamingDedupeDistance;
    };
    if (streamingPlaybackWindowPrefetchRequest ? same(streamingPlaybackWindowPrefetchRequest)
                                               : same(prefetchedStreamingPlaybackWindow))
        return;
    streamingPlaybackWindowPrefetchRequest = PlaybackWindowPrefetchRequest{id, source, next, g};
    streamingPlaybackWindowPrefetchTask = spawn(
        runtime_, prefetchStreamingWindowTask(this, lifetime_.lifetime(), playbackWindowReader(),
                                              reference->second, *streamingPlaybackWindowPrefetchRequest));
}

void PlaybackFeed::applyStreamingPlaybackWindowPrefetch(Outcome<HydratedPlaybackWindow> result,
                                                        const PlaybackWindowPrefetchRequest& request) {
    const Uuid& id = request.trackID;
    if (masterVersionSelectionGeneration(id) != request.generation) return;
    streamingPlaybackWindowPrefetchTask = AnyTaskHandle();
    streamingPlaybackWindowPrefetchRequest.reset();
    if (store_.selectedTrackID.get() != id || store_.previewSource.get() != request.requestedSource) return;
    if (!result.hasValue()) {
        // A prefetch that failed is simply not there; the player asks again, after a while.
        failedReadAhead = FailedReadAhead{request, runtime_.clock.now()};
        return;
    }
    failedReadAhead.reset();
    HydratedPlaybackWindow window = std::move(result).get();
    if (!isPlaybackWindowCurrent(window, id, request.generation)) return;
    prefetchedStreamingPlaybackWindow = PrefetchedPlaybackWindow{
        id, request.requestedSource, request.targetTime, request.generation, std::move(window)};
    adoptStreamingWindowAtThePlayhead(id, request.requestedSource);
}

bool PlaybackFeed::adoptStreamingWindowAtThePlayhead(const Uuid& id, PreviewSource source) {
    if (!prefetchedStreamingPlaybackWindow || !player_.isPlaying()) return false;
    const Float32AudioClipPtr clip = prefetchedStreamingPlaybackWindow->hydrated.clip;
    const double playhead = player_.playbackState().playbackSnapshot().position;
    if (!clip || !std::isfinite(playhead) || !clipCovers(*clip, playhead, kPrefetchedCoverageTolerance))
        return false;
    // Looping, a window goes in under the playhead only when it holds the loop: one read for the timeline
    // ahead (asked for before the loop was) would drop the loop's start, and the wrap would fall silent.
    if (!holdsTheLoopPlayed(*clip, playbackAhead())) return false;
    return adoptPrefetchedPlaybackWindow(id, source, true, playhead);
}

void PlaybackFeed::prefetchPlaybackWindow(std::optional<double> fraction) {
    cancelAndClear(playbackWindowPrefetchTask);
    if (!fraction) return;
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return;
    const Uuid id = track->id;
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end() || playbackWindowHydrationTask.isValid()) return;
    const double D = std::max(player_.duration(), track->duration);
    if (!(D > 0)) return;
    const double f = *fraction;
    double t = 0;
    if (f >= 1 || std::isnan(f))
        t = D;
    else if (f < 0)
        t = 0;
    else
        t = std::min(f * D, D);
    const uint64_t g = masterVersionSelectionGeneration(id);
    const PreviewSource source = store_.previewSource.get();
    if (coversResident(residentClip(id, source), t, kHoverCoverageTolerance)) return;
    for (const auto* stored : {&prefetchedPlaybackWindow, &prefetchedStreamingPlaybackWindow})
        if (*stored && (*stored)->trackID == id && (*stored)->requestedSource == source &&
            (*stored)->generation == g && (*stored)->hydrated.clip &&
            clipCovers(*(*stored)->hydrated.clip, t, kHoverCoverageTolerance))
            return;
    playbackWindowPrefetchTask = spawn(
        runtime_, hoverPrefetchTask(this, lifetime_.lifetime(), playbackWindowReader(), reference->second,
                                    PlaybackWindowPrefetchRequest{id, source, t, g}));
}

void PlaybackFeed::cancelPlaybackPreparation(const Uuid& id) {
    for (auto* tasks : {&audioPreviewHydrationTasks, &masteredHydrationTasks}) cancelAndErase(*tasks, id);
    cancelAndClear(playbackWindowHydrationTask);
    cancelAndClear(playbackWindowPrefetchTask);
    cancelAndClear(streamingPlaybackWindowPrefetchTask);
    streamingPlaybackWindowPrefetchRequest.reset();
    cancelSwitchPlaybackWindowPrefetches(id);
    prefetchedPlaybackWindow.reset();
    prefetchedStreamingPlaybackWindow.reset();
    events_.previewAudioDropped();
}

void PlaybackFeed::applyHydratedPlaybackWindow(Outcome<HydratedPlaybackWindow> result,
                                               const PlaybackWindowApply& request) {
    const Uuid& id = request.trackID;
    // A stale window leaves the task field alone: it may already hold the successor's load.
    if (masterVersionSelectionGeneration(id) != request.generation) return;
    playbackWindowHydrationTask = AnyTaskHandle();
    playbackWindowHydrationRequest.reset();
    const bool inLibrary = store_.library.contains(id);
    if (store_.selectedTrackID.get() != id || !inLibrary) {
        if (request.resumePlayback) store_.clearPreparingPlayback(id);
        return;
    }
    // Only the newest action's own load speaks for the user: its failure is told, its wait handed over.
    // An older one's window at most fills the cache.
    const bool own = intents.isNewest(request.intent);
    const bool preparing = request.resumePlayback || store_.preparingPlaybackTrackID.get() == id;
    auto handOver = [&] {
        if (!own || !preparing) return;
        if (request.source == PreviewSource::mastered &&
            handleMissingCachedMaster(id, request.resumePlayback))
            return;
        store_.clearPreparingPlayback(id);
    };
    if (!result.hasValue()) {
        if (request.source == PreviewSource::mastered && isMissingStoredMasterError(result.error()))
            masterVersionAudioFoundMissing(id);
        // The version a pending switch chose cannot be read: the switch failed (the version heard before it
        // is on disk), whatever waits to play; nothing is to be mastered again.
        if (const auto part = pendingSwitches.version(id);
            request.source == PreviewSource::mastered && part &&
            store_.currentMasterVersion(id) == part->chosen &&
            undoFailedSwitch(id, request.source, result.error()))
            return;
        // No master can be waited for, whichever action's read found that out: a play still waiting on
        // the track (a press after the switch, whose own read is the source's) goes to mastering.
        if (request.source == PreviewSource::mastered && !player_.isPlaying() &&
            handleMissingCachedMaster(id, false))
            return;
        // The audio a pending switch chose cannot be read, whichever action's read found that out: the
        // switch is undone (a newer switch or selection has replaced the pending one).
        if (undoFailedSwitch(id, request.source, result.error())) return;
        if (!own) return;
        intents.reached(request.intent);  // its place can no longer be served
        handOver();
        if (request.reportFailure) {
            // The player asks for the next window ahead of time and again at the end of what is loaded.
            // Until it gets there the loaded audio plays on; there, playing on would be silence: the
            // transport stops and the user is told.
            if (request.resumePlayback && !request.startAtTarget) {
                const PlaybackPositionSnapshot playing = player_.playbackState().playbackSnapshot();
                if (playing.playing && playing.position < playing.loadedEnd - kLoadedEndTolerance) return;
                player_.pause(false);
            }
            events_.problem(UserFacingError{Uuid::random(), text_("error.previewFailed.title"),
                                            describeError(result.error())});
        }
        return;
    }
    HydratedPlaybackWindow window = std::move(result).get();
    if (!isPlaybackWindowCurrent(window, id, request.generation)) return handOver();
    const PreviewSource windowSource = window.source;
    if (store_.previewSource.get() != windowSource) {
        storeHydratedPlaybackWindow(window, id);
        return handOver();
    }
    const bool takesOver = landingOf(id, *window.clip).install;
    storeHydratedPlaybackWindow(window, id, takesOver);
    if (!landResidentAudio(false)) {
        // A switch's audio landed where the player no longer is (a loop wrapped, the heard audio played on
        // past it): it is read again where the player is, and takes over there.
        const double now = player_.playbackState().playbackSnapshot().position;
        if (own && intents.newest().followsPlayer && pendingSwitches.isPending(id) &&
            !clipCovers(*window.clip, now, TransportIntents::kCoverageTolerance)) {
            if (startPlaybackWindowHydration(switchReadStart(now), windowSource, true, intents.newest().play,
                                             false, true))
                return;
        }
        // It serves no newer action: it stays at hand for a seek there, and changes nothing heard.
        if (residentClip(id, windowSource) != window.clip && !prefetchedPlaybackWindow)
            prefetchedPlaybackWindow = PrefetchedPlaybackWindow{id, windowSource, request.targetTime,
                                                                request.generation, std::move(window)};
        return;
    }
    prefetchSwitchPlaybackWindows(request.targetTime);
    prefetchNextStreamingWindow();
}

void PlaybackFeed::storeHydratedPlaybackWindow(const HydratedPlaybackWindow& window, const Uuid& id,
                                               bool replacesHeld) {
    const bool master = window.source == PreviewSource::mastered;
    if (master) {
        const auto version = store_.currentMasterVersion(id);
        if (!version || *version != window.reference.options.dynamics) return;
    }
    store_.mergeAudioReference(window.reference, id);
    ClipMap& clips = master ? store_.masteredClips : store_.originalClips;
    auto resident = clips.find(id);
    // A complete clip always wins over a window; a newer window replaces an older one, except the one the
    // player holds for a newer action.
    const PreviewSource source = master ? PreviewSource::mastered : PreviewSource::original;
    if (resident == clips.end() || !resident->second || window.clip->isComplete() ||
        (!resident->second->isComplete() && (replacesHeld || mayReplaceResident(id, source, *window.clip))))
        clips[id] = window.clip;
    if (master) pendingSwitches.versionInMemory(id, window.reference.options.dynamics);
    const Float32AudioClipPtr clip = window.clip;
    store_.library.update(id, [&](MasterTrack& track) {
        track.duration = std::max(track.duration, clip->duration());
        if (master) {
            track.hasMasteredAudio = true;
            track.lastRenderedOptions = window.restoredRenderedOptions;
        } else {
            track.hasOriginalAudio = true;
        }
        if (!clip->isComplete()) return;
        auto fill = [](WaveformOverview& values, const std::vector<double>& from) {
            if (values.empty()) values = from;
        };
        fill(master ? track.masteredWaveformValues : track.waveformValues, clip->waveformValues());
        fill(master ? track.masteredRMSWaveformValues : track.rmsWaveformValues, clip->rmsWaveformValues());
    });
}

}  // namespace zantoro
