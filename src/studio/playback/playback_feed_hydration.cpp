// Bringing a track's stored audio back into memory: first the opening 16 s of whatever is missing (the
// quickest way to sound), and the whole source when the track needs it (mastering, waveforms).

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/task.h"
#include "studio/playback/playback_feed.h"

namespace zantoro {

namespace {

// Slack given to clipCovers when finishAudioPreviewHydration asks whether the resident clip
// already reaches the play position. A clip that reaches it within this slack counts as covering,
// and no further window is requested.
constexpr double kFinishCoverageTolerance = 0.02;

// The pool reads are built outside the coroutines and awaited as named objects (g++ 12 mishandles
// temporaries inside co_await expressions).
auto wholeTrackRead(PersistedAudioReference reference, LibraryFolders folders,
                    StudioDiagnostics diagnostics) {
    // Unlike the two window reads below, this one does not capture its outcome. A failing read
    // leaves as an exception, is kept by the shared task handle and comes out again where a waiter
    // awaits that handle.
    return onPool(
        WorkPriority::userInitiated,
        [reference = std::move(reference), folders = std::move(folders),
         diagnostics = std::move(diagnostics)] {
            return hydratePersistedAudio(reference, folders, diagnostics);
        },
        "whole track");
}

auto sourceWindowRead(PersistedAudioReference reference, LibraryFolders folders) {
    return onPool(
        WorkPriority::userInitiated,
        [reference = std::move(reference), folders = std::move(folders)] {
            // A failure becomes an Outcome instead of an exception, so the loop in
            // previewHydrationTask goes on to the next source and still reaches its finishing
            // step.
            return captureOutcome(
                [&] { return readSourcePlaybackWindow(reference, kPlaybackWindowSeconds, folders); });
        },
        "preview source window");
}

// The message for a missing master comes in as a finished string, looked up when the hydration
// starts, so the pool work does not have to call back into the feed for it.
auto masterWindowRead(PersistedAudioReference reference, LibraryFolders folders, std::string missingMaster) {
    return onPool(
        WorkPriority::userInitiated,
        [reference = std::move(reference), folders = std::move(folders),
         missingMaster = std::move(missingMaster)] {
            return captureOutcome([&] {
                return readMasterPlaybackWindow(reference, 0, kPlaybackWindowSeconds, folders, missingMaster);
            });
        },
        "preview master window");
}

// The parameters are taken by value because the coroutine outlives the call that starts it. The
// map entry a reference was copied from may change or go while the read runs.
Task<HydratedPersistedAudio> readWholeTrack(PersistedAudioReference reference, LibraryFolders folders,
                                            StudioDiagnostics diagnostics) {
    auto reading = wholeTrackRead(std::move(reference), std::move(folders), std::move(diagnostics));
    HydratedPersistedAudio result = co_await reading;
    co_return result;
}

// One waiter of a whole-track read; several may wait for the same read.
Task<void> applyWholeTrackWhenRead(PlaybackFeed* feed, Lifetime life, TaskHandle<HydratedPersistedAudio> read,
                                   Uuid id, bool playWhenReady) {
    // Stays empty only when the read was cancelled, and that path returns before the value is
    // used. Success and failure both fill it, so applyHydratedAudio handles the two in one place.
    std::optional<Outcome<HydratedPersistedAudio>> result;
    bool cancelled = false;
    try {
        auto waiting = read.result();
        HydratedPersistedAudio value = co_await waiting;
        result.emplace(std::move(value));
    } catch (const CancellationError&) {
        // A cancelled read ends quietly: nothing is applied and no problem is shown to the user.
        cancelled = true;
    } catch (...) {
        result.emplace(std::current_exception());
    }
    // The feed is held by raw pointer and may have been destroyed during the wait, so the lifetime
    // is checked before the pointer is used. The same check follows the other waits in these
    // coroutines.
    if (cancelled || !life.isAlive()) co_return;
    feed->applyHydratedAudio(std::move(*result), id, playWhenReady, true);
}

// The opening windows of the missing sources, each applied as soon as it is read.
Task<void> previewHydrationTask(PlaybackFeed* feed, Lifetime life, PersistedAudioReference reference,
                                std::vector<PreviewSource> sources, Uuid id, uint64_t generation,
                                LibraryFolders folders, std::string missingMaster) {
    for (PreviewSource source : sources) {
        // Checked before each read, so that a whole-track read landing in between, which cancels
        // this task in applyHydratedAudio, also spares the second window.
        co_await checkCancellation();
        if (source == PreviewSource::original) {
            auto reading = sourceWindowRead(reference, folders);
            Outcome<HydratedPersistedSourceAudio> result = co_await reading;
            if (!life.isAlive()) co_return;
            feed->applyPreviewSourceWindow(std::move(result), id, generation);
        } else {
            auto reading = masterWindowRead(reference, folders, missingMaster);
            Outcome<HydratedPersistedMasterAudio> result = co_await reading;
            if (!life.isAlive()) co_return;
            feed->applyPreviewMasterWindow(std::move(result), id, generation);
        }
    }
    // A cancelled task must not reach the finishing step. That step erases the map entry by track
    // id, and after a cancellation the entry under this id could belong to a later task.
    co_await checkCancellation();
    if (life.isAlive()) feed->finishAudioPreviewHydration(id, generation);
}

// `readAlone`: when the selection moves on and takes the shared read with it, the track is read back
// once more for this caller alone (an export holds on to what it asked for; mastering the selected track
// does not).
Task<Float32AudioClipPtr> awaitSourceAudioOf(PlaybackFeed* feed, Lifetime life, Uuid id, bool readAlone,
                                             LibraryFolders folders, StudioDiagnostics diagnostics) {
    // Both calls run before the first wait, so they see the same state. No read means that the
    // track has no stored reference or that its original is already whole in memory; the next line
    // tells the two apart by returning the complete clip or null.
    const Float32AudioClipPtr resident = feed->residentClip(id, PreviewSource::original);
    std::optional<TaskHandle<HydratedPersistedAudio>> read = feed->audioHydrationTask(id);
    if (!read) co_return resident && resident->isComplete() ? resident : nullptr;
    std::optional<HydratedPersistedAudio> value;
    std::exception_ptr failure;
    bool sharedReadCancelled = false;
    try {
        auto waiting = read->result();
        HydratedPersistedAudio hydrated = co_await waiting;
        value.emplace(std::move(hydrated));
    } catch (const CancellationError&) {
        // Without readAlone the cancellation goes on to the caller; loadSourceThenMaster catches
        // it and stops without reporting anything.
        if (!readAlone) throw;
        // Only a flag is set here, because C++ does not allow co_await inside a catch handler. The
        // second read therefore starts after the try block.
        sharedReadCancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life.isAlive()) throw CancellationError();
    if (sharedReadCancelled) {
        co_await checkCancellation();  // the caller itself was cancelled, not only the shared read
        const auto reference = feed->store().audioReferences.find(id);
        // The track may have been removed, or have lost its stored reference, during the wait. The
        // caller then gets null instead of an error.
        if (!feed->store().library.contains(id) || reference == feed->store().audioReferences.end())
            co_return nullptr;
        // This read is not entered in audioHydrationTasks, so other callers do not share it, and
        // cancelling the track's shared read does not end it. Its clip goes straight to the
        // caller, without applyHydratedAudio and so without touching the store.
        Task<HydratedPersistedAudio> reading =
            readWholeTrack(reference->second, std::move(folders), std::move(diagnostics));
        HydratedPersistedAudio own = co_await std::move(reading);
        if (!life.isAlive()) throw CancellationError();
        co_return own.sourceClip;
    }
    if (failure) {
        // Drops the failed read so that the next request starts a new one. The typed handle left
        // in audioHydrationReads_ does no harm: audioHydrationTask discards it when it has no
        // matching entry here.
        feed->audioHydrationTasks.erase(id);
        std::rethrow_exception(failure);
    }
    // The clip pointer is taken first, because the next line moves the whole value away.
    Float32AudioClipPtr source = value->sourceClip;
    // The shared result is applied for the track as well, so a read started for mastering also
    // fills the store. It asks for no playback of its own, but a play request already pending in
    // the store is still served there.
    feed->applyHydratedAudio(Outcome<HydratedPersistedAudio>(std::move(*value)), id, false, false);
    co_return source;
}

// Waits for the source on behalf of mastering and reports the end once, as ready, not ready or
// failed. The three locals carry the result out of the try block, so the lifetime can be checked
// before the feed is used.
Task<void> loadSourceThenMaster(PlaybackFeed* feed, Lifetime life, Uuid id, LibraryFolders folders,
                                StudioDiagnostics diagnostics) {
    bool ready = false;
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        Task<Float32AudioClipPtr> loading =
            awaitSourceAudioOf(feed, life, id, false, std::move(folders), std::move(diagnostics));
        const Float32AudioClipPtr source = co_await std::move(loading);
        ready = source != nullptr;
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (cancelled || !life.isAlive()) co_return;
    feed->finishLoadingSourceForMastering(id, ready, failure);
}

}  // namespace

// Passes readAlone as true: the caller still gets its audio when the selection moves on and the
// shared read is cancelled.
Task<Float32AudioClipPtr> PlaybackFeed::awaitSourceAudio(Uuid id) {
    return awaitSourceAudioOf(this, lifetime_.lifetime(), id, true, folders_, diagnostics_);
}

void PlaybackFeed::masterSelectedTrackAfterSourceLoads(const Uuid& id) {
    // The handle is not kept, so nothing here can cancel this task by track. The lifetime token
    // guards against a destroyed feed, and finishLoadingSourceForMastering checks the selection
    // again.
    spawn(runtime_, loadSourceThenMaster(this, lifetime_.lifetime(), id, folders_, diagnostics_));
}

// A failure is reported even when another track is selected by now. A ready source is passed on
// for mastering only while its track is still selected, and the preparing mark then stays set; in
// the remaining cases the mark is cleared without a message.
void PlaybackFeed::finishLoadingSourceForMastering(const Uuid& id, bool ready, std::exception_ptr failure) {
    if (failure) {
        store_.clearPreparingPlayback(id);
        events_.problem(
            UserFacingError{Uuid::random(), text_("error.libraryTrackFailed.title"), describeError(failure)});
        return;
    }
    if (ready && store_.selectedTrackID.get() == id) return events_.sourceReadyForMastering(id);
    store_.clearPreparingPlayback(id);
}

// Returns true when a read was started or one already under way will serve the request, and false
// when there is nothing stored left to bring back. Opening windows come before whole reads.
bool PlaybackFeed::beginAudioHydrationIfNeeded(const MasterTrack& track, bool playWhenReady) {
    const Uuid id = track.id;
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end()) return false;
    const PersistedAudioReference copy = reference->second;
    if (startAudioPreviewHydration(id, copy, store_.previewSource.get(), playWhenReady)) return true;
    // Both openings are resident: what is still missing is the whole of one of them. The one on screen
    // comes first; each apply step starts the other.
    if (store_.previewSource.get() == PreviewSource::mastered)
        return startPrioritizedMasterRestore(id, playWhenReady) || requestAudioHydration(id, playWhenReady);
    // The order of the operands is the priority: the second restore starts only if the first had
    // nothing to do.
    return requestAudioHydration(id, playWhenReady) || startPrioritizedMasterRestore(id, playWhenReady);
}

// Gives out the one shared whole-source read of a track, starting it if needed. It returns nothing
// when the track has no stored reference or its original is already complete. `created` tells the
// caller whether this call started the read, and so whether it still needs a waiter.
std::optional<TaskHandle<HydratedPersistedAudio>> PlaybackFeed::audioHydrationTask(const Uuid& id,
                                                                                   bool* created) {
    if (created) *created = false;
    // The task is kept twice, as an untyped handle in audioHydrationTasks and as a typed one that
    // can deliver the result. The typed handle counts only while both name the same task; if the
    // untyped entry was erased or replaced elsewhere, the typed one is stale and is dropped below.
    if (auto it = audioHydrationTasks.find(id); it != audioHydrationTasks.end()) {
        auto typed = audioHydrationReads_.find(id);
        if (typed != audioHydrationReads_.end() && AnyTaskHandle(typed->second) == it->second)
            return typed->second;
    }
    audioHydrationReads_.erase(id);
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end()) return std::nullopt;
    if (auto clip = store_.originalClips.find(id);
        clip != store_.originalClips.end() && clip->second && clip->second->isComplete())
        return std::nullopt;
    TaskHandle<HydratedPersistedAudio> read =
        spawn(runtime_, readWholeTrack(reference->second, folders_, diagnostics_));
    // Both maps must be set together, or the comparison above fails and the next call starts a
    // second read of the same track.
    audioHydrationTasks[id] = read;
    audioHydrationReads_[id] = read;
    if (created) *created = true;
    return read;
}

// A request to play gets its own waiter even when the read is already running, because the play
// wish travels with the waiter. For example, a quiet request starts the read with one waiter, a
// second quiet one adds none, and a later play request adds another, so the result is applied
// twice.
bool PlaybackFeed::requestAudioHydration(const Uuid& id, bool playWhenReady) {
    bool created = false;
    auto read = audioHydrationTask(id, &created);
    if (!read) return false;
    if (playWhenReady) {
        store_.pendingPreviewPlayback = true;
        store_.preparingPlaybackTrackID = id;
    } else if (!created) {
        return true;  // the running read already has a waiter
    }
    spawn(runtime_, applyWholeTrackWhenRead(this, lifetime_.lifetime(), *read, id, playWhenReady));
    return true;
}

void PlaybackFeed::applyHydratedAudio(Outcome<HydratedPersistedAudio> result, const Uuid& id,
                                      bool playWhenReady, bool reportFailure) {
    // Both entries go before anything can return early, so a failed read or a removed track does
    // not leave a finished task behind for later callers to wait on.
    audioHydrationTasks.erase(id);
    audioHydrationReads_.erase(id);
    // The whole source replaces its opening window, so the preview reads still under way are
    // cancelled. This happens on failure too.
    if (auto preview = audioPreviewHydrationTasks.find(id); preview != audioPreviewHydrationTasks.end()) {
        preview->second.cancel();
        audioPreviewHydrationTasks.erase(preview);
    }
    if (!store_.library.contains(id)) return;
    if (!result.hasValue()) {
        // A failure is shown only for the track on screen, and only if the caller does not deal
        // with it itself.
        if (reportFailure && store_.selectedTrackID.get() == id) {
            store_.clearPreparingPlayback(id);
            events_.problem(UserFacingError{Uuid::random(), text_("error.libraryTrackFailed.title"),
                                            describeError(result.error())});
        }
        return;
    }
    HydratedPersistedAudio hydrated = std::move(result).get();
    const std::optional<MasteringOptions> rendered = store_.applyHydratedReference(hydrated, id);
    const bool selected = store_.selectedTrackID.get() == id;
    bool invalidated = false;
    // Only the selected track keeps the clip in the store. Another track still gets its duration,
    // waveforms and stage from the read below.
    if (selected) {
        store_.originalClips[id] = hydrated.sourceClip;
        // A cached master must have the same PCM format as its source to stay. This comes before
        // masterAvailable is worked out, so a dropped master is not shown as ready.
        if (auto master = store_.masteredClips.find(id);
            master != store_.masteredClips.end() && master->second &&
            !formatsMatch(PCMFormatSignature::of(master->second->pcmBuffer()),
                          PCMFormatSignature::of(hydrated.sourceClip->pcmBuffer()))) {
            diagnostics_("Zantoro invalidated cached master for " + hydrated.reference.name +
                         ": playback format does not match source.");
            store_.masteredClips.erase(master);
            suppressedPrioritizedMasterHydrationFailures.insert(id);
            // With this flag off, startAudioPreviewHydration no longer counts a master as missing,
            // so the rejected one is not read straight back in.
            store_.audioReferences[id].hasMasteredAudio = false;
            invalidated = true;
        }
    }
    const bool masterAvailable = store_.audioReferences[id].hasMasteredAudio && !invalidated;
    if (store_.library.contains(id)) {
        const Float32AudioClipPtr clip = hydrated.sourceClip;
        store_.library.update(id, [&](MasterTrack& track) {
            track.duration = clip->duration();
            track.waveformValues = clip->waveformValues();
            track.rmsWaveformValues = clip->rmsWaveformValues();
            if (invalidated) {
                track.masteredWaveformValues.clear();
                track.masteredRMSWaveformValues.clear();
            }
            track.hasOriginalAudio = true;
            track.hasMasteredAudio = masterAvailable;
            track.lastRenderedOptions = rendered;
            // A busy track keeps its stage and progress, which belong to the running work.
            // Otherwise the track becomes ready at 1.0 with a master, or idle at 0.0 without one.
            if (!StudioStore::isBusy(track)) {
                track.stage = masterAvailable ? RenderStage::ready : RenderStage::idle;
                track.progress = masterAvailable ? 1.0 : 0.0;
            }
            if (masterAvailable) track.lastRenderNote = text_("renderNote.restoredFromLocalLibrary");
        });
        events_.libraryChanged();
    }
    // The selection is compared again because the library update and its event have run since
    // `selected` was taken.
    if (!selected || store_.selectedTrackID.get() != id) return;
    if (playWhenReady || store_.pendingPreviewPlayback) {
        landResidentAudio(true);
        // Playback counts as served only when the chosen source has a clip and the player holds a
        // buffer. Otherwise the play request is set again, so that whatever audio lands next can
        // serve it.
        if (store_.selectedPreviewClip() && player_.playbackState().hasBuffer()) {
            store_.clearPreparingPlayback(id);
        } else {
            store_.pendingPreviewPlayback = true;
            store_.preparingPlaybackTrackID = id;
        }
    } else {
        landResidentAudio(true);
    }
    // From here on only a selected track with a usable master goes on: the rest of the master is
    // restored if it is not whole in memory, and sourceRead is announced. A track without a master
    // gets no sourceRead event.
    if (!masterAvailable) return;
    if (const Float32AudioClipPtr master = residentClip(id, PreviewSource::mastered);
        !master || !master->isComplete())
        startPrioritizedMasterRestore(id, false);
    events_.sourceRead(id, hydrated.sourceClip);
}

bool PlaybackFeed::startAudioPreviewHydration(const Uuid& id, const PersistedAudioReference& reference,
                                              PreviewSource source, bool playWhenReady) {
    // One preview task runs per track. A second call only adds its play wish to the store, where
    // the running task's apply and finish steps look for it.
    if (audioPreviewHydrationTasks.count(id)) {
        if (playWhenReady) {
            store_.pendingPreviewPlayback = true;
            store_.preparingPlaybackTrackID = id;
        }
        return true;
    }
    const bool needOriginal = !residentClip(id, PreviewSource::original);
    const bool needMaster = reference.hasMasteredAudio && !residentClip(id, PreviewSource::mastered);
    if (!needOriginal && !needMaster) return false;
    if (playWhenReady) {
        store_.pendingPreviewPlayback = true;
        store_.preparingPlaybackTrackID = id;
    }
    std::vector<PreviewSource> sources;
    const PreviewSource other =
        source == PreviewSource::original ? PreviewSource::mastered : PreviewSource::original;
    // The source on screen is read first, since that is the one the listener waits for. With the
    // master on screen and both missing, the order is mastered, original; if only the original is
    // missing, it is the only entry.
    for (PreviewSource candidate : {source, other})
        if ((candidate == PreviewSource::original && needOriginal) ||
            (candidate == PreviewSource::mastered && needMaster))
            sources.push_back(candidate);
    // The version generation is taken now and handed back with each window. If another version is
    // chosen while the reads run, the numbers differ and the late windows are dropped.
    audioPreviewHydrationTasks[id] =
        spawn(runtime_, previewHydrationTask(this, lifetime_.lifetime(), reference, std::move(sources), id,
                                             masterVersionSelectionGeneration(id), folders_,
                                             text_("error.cachedMasteredAudioMissing")));
    return true;
}

namespace {

// Guards both apply steps: the result must belong to the same version selection, to the track
// still selected and to one still in the library. A failed read is dropped here without a message;
// finishAudioPreviewHydration then decides what becomes of a pending play request.
template <class T>
bool previewWindowStillWanted(const PlaybackFeed& feed, const Outcome<T>& result, const Uuid& id,
                              uint64_t generation) {
    if (feed.masterVersionSelectionGeneration(id) != generation || feed.store().selectedTrackID.get() != id)
        return false;
    if (!feed.store().library.contains(id)) return false;
    return result.hasValue();
}

}  // namespace

void PlaybackFeed::applyPreviewSourceWindow(Outcome<HydratedPersistedSourceAudio> result, const Uuid& id,
                                            uint64_t generation) {
    if (!previewWindowStillWanted(*this, result, id, generation)) return;
    HydratedPersistedSourceAudio window = std::move(result).get();
    store_.mergeAudioReference(window.reference, id);
    // A window the player holds for a newer action stays (the opening one only fills in what is missing).
    if (mayReplaceResident(id, PreviewSource::original, *window.sourceClip))
        store_.originalClips[id] = window.sourceClip;
    bool invalidated = false;
    // Checks a master that arrived before its source, as happens when the master is on screen and
    // read first. The opposite order is checked in applyPreviewMasterWindow. The source's format
    // decides, so it is the master that goes.
    if (auto master = store_.masteredClips.find(id);
        master != store_.masteredClips.end() && master->second &&
        !formatsMatch(PCMFormatSignature::of(master->second->pcmBuffer()),
                      PCMFormatSignature::of(window.sourceClip->pcmBuffer()))) {
        diagnostics_("Zantoro invalidated cached master for " + window.reference.name +
                     ": playback format does not match source.");
        store_.masteredClips.erase(master);
        suppressedPrioritizedMasterHydrationFailures.insert(id);
        store_.audioReferences[id].hasMasteredAudio = false;
        invalidated = true;
    }
    if (const auto& selected = store_.selectedTrackID.get()) {
        const Float32AudioClipPtr clip = window.sourceClip;
        // The selected track is the one with this id, as the guard at the top has just confirmed.
        store_.library.update(*selected, [&](MasterTrack& track) {
            if (invalidated) {
                track.hasMasteredAudio = false;
                track.masteredWaveformValues.clear();
                track.masteredRMSWaveformValues.clear();
            }
            // The duration may grow here but not shrink: a stored 180 s stays when the clip says
            // 179.9 s, and becomes 181 s when the clip says that. The whole-track read sets it
            // outright.
            track.duration = std::max(track.duration, clip->duration());
            track.hasOriginalAudio = true;
        });
    }
    refreshPreviewAfterHydratedWindow(id);
}

void PlaybackFeed::applyPreviewMasterWindow(Outcome<HydratedPersistedMasterAudio> result, const Uuid& id,
                                            uint64_t generation) {
    if (!previewWindowStillWanted(*this, result, id, generation)) return;
    HydratedPersistedMasterAudio window = std::move(result).get();
    // The stored master may be of another version than the one now chosen. Such a window is
    // dropped before it can touch the reference, the clips or the track.
    const auto version = store_.currentMasterVersion(id);
    if (!version || *version != window.reference.options.dynamics) return;
    suppressedPrioritizedMasterHydrationFailures.erase(id);
    // With no original in memory there is nothing to compare, and the window is accepted;
    // applyPreviewSourceWindow makes the comparison once the source lands. On a mismatch, the
    // return leaves the store's reference and clips as they were.
    if (const Float32AudioClipPtr original = residentClip(id, PreviewSource::original);
        original && !formatsMatch(PCMFormatSignature::of(window.masteredClip->pcmBuffer()),
                                  PCMFormatSignature::of(original->pcmBuffer()))) {
        diagnostics_("Zantoro skipped cached master preview for " + window.reference.name +
                     ": playback format does not match source.");
        // Puts back the mark removed a few lines above, so after a mismatch the track ends up
        // marked whatever its state was before.
        suppressedPrioritizedMasterHydrationFailures.insert(id);
        return;
    }
    store_.mergeAudioReference(window.reference, id);
    if (mayReplaceResident(id, PreviewSource::mastered, *window.masteredClip))
        store_.masteredClips[id] = window.masteredClip;
    if (const auto& selected = store_.selectedTrackID.get()) {
        const Float32AudioClipPtr clip = window.masteredClip;
        store_.library.update(*selected, [&](MasterTrack& track) {
            track.duration = std::max(track.duration, clip->duration());
            track.hasMasteredAudio = true;
            track.lastRenderedOptions = window.restoredRenderedOptions;
        });
    }
    refreshPreviewAfterHydratedWindow(id);
}

void PlaybackFeed::refreshPreviewAfterHydratedWindow(const Uuid& id) {
    // Read before the audio lands, because landing works on the same playback state and the
    // request must not be lost if it found nothing to play.
    const bool pending = store_.pendingPreviewPlayback;
    landResidentAudio(true);
    events_.previewAudioArrived();
    prefetchSwitchPlaybackWindows(player_.playbackState().playbackSnapshot().position);
    prefetchNextStreamingWindow();
    // The window that landed may be of the source that is not on screen. The play request is then
    // set again for the next window or the finishing step.
    if (pending && !store_.selectedPreviewClip()) {
        store_.pendingPreviewPlayback = true;
        store_.preparingPlaybackTrackID = id;
    }
}

void PlaybackFeed::finishAudioPreviewHydration(const Uuid& id, uint64_t generation) {
    if (masterVersionSelectionGeneration(id) != generation) return;
    // The entry must go when the reads are over, or startAudioPreviewHydration would keep
    // answering that a preview is still running and start nothing new.
    audioPreviewHydrationTasks.erase(id);
    const MasterTrack* track = store_.selectedTrack();
    if (store_.selectedTrackID.get() != id || !track) return;
    // The rest matters only for a play request that the opening windows did not serve.
    if (!store_.pendingPreviewPlayback || store_.selectedPreviewClip()) return;
    const PreviewSource source = store_.previewSource.get();
    const double position = player_.playbackState().playbackSnapshot().position;
    // The way out when no window read can help: the missing-master handling gets the first chance
    // to take over the request, and if it declines, the preparing mark is cleared.
    auto handOver = [&] {
        if (!handleMissingCachedMaster(id, true)) store_.clearPreparingPlayback(id);
    };
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end()) return handOver();
    const double D = std::max(player_.duration(), track->duration);
    // A position that is not finite becomes 0, since std::clamp would let NaN through. Otherwise
    // it is held within the song: with a duration of 180, a position of 200 gives 180. An unknown
    // duration of 0 gives 0.
    const double t = D > 0 ? std::clamp(std::isfinite(position) ? position : 0.0, 0.0, D) : 0.0;
    // Audio that is complete or already covers the position is in memory, so reading the same
    // place again would change nothing.
    if (const Float32AudioClipPtr clip = residentClip(id, source);
        clip && (clip->isComplete() || clipCovers(*clip, t, kFinishCoverageTolerance)))
        return handOver();
    store_.pendingPreviewPlayback = true;
    store_.preparingPlaybackTrackID = id;
    // A window load already under way is left to finish. The two marks set just above keep the
    // play request standing until it lands.
    if (playbackWindowHydrationTask.isValid()) return;
    // The same load as a window request at the play position, asked to play once it lands.
    startPlaybackWindowHydration(t, source, true, true, false);
}

}  // namespace zantoro
