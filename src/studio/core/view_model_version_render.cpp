// The single loop that renders the queued master versions one at a time at the utility priority (each
// render is the render unit's).

#include <cmath>

#include "localization/app_localization.h"
#include "model/finishing_pack_loading.h"
#include "model/render_stage.h"
#include "runtime/future_bridge.h"
#include "runtime/one_shot.h"
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

bool MasteringStudioViewModel::isForegroundMasterVersionRequest(
    const BackgroundMasterVersionRequest& request) const {
    return renders_->isVersionInView(request);
}

void MasteringStudioViewModel::markForegroundMasterVersionTrackFailed(
    const BackgroundMasterVersionRequest& request) {
    renders_->markVersionInViewFailed(request);
}

// Only the options of the request are kept. It is built at background priority from the track's
// option sources, with `version` passed explicitly, so each queued version of one track gets its
// own set.
MasteringOptions MasteringStudioViewModel::masterVersionRenderOptions(DynamicsStyle version,
                                                                      const Uuid& id) const {
    return masterRenderRequest(id, RenderPriority::background, renders_->optionSources(id), version).options;
}

// Finds a shortfall in two steps, by track and then by dynamics style. The style comes from the
// live options, so the answer follows the control the user is on. It is empty when nothing is
// selected, the track has no mastered audio, or either lookup finds nothing.
std::optional<MasterLoudnessShortfall> MasteringStudioViewModel::selectedMasterLoudnessShortfall() const {
    const MasterTrack* track = selectedTrack();
    if (!track || !track->hasMasteredAudio) return std::nullopt;
    const auto& all = masterLoudnessShortfalls.get();
    const auto forTrack = all.find(track->id);
    if (forTrack == all.end()) return std::nullopt;
    const auto shortfall = forTrack->second.find(options.get().dynamics);
    if (shortfall == forTrack->second.end()) return std::nullopt;
    return shortfall->second;
}

void MasteringStudioViewModel::recordMasterLoudnessOutcome(const Uuid& id, DynamicsStyle version,
                                                           double targetLufs,
                                                           const MasterRenderResult& result) {
    renders_->recordLoudnessOutcome(id, version, targetLufs, result);
}

// --- The scheduler loop ---

bool MasteringStudioViewModel::isForegroundMasteringActive() const {
    return renders_->hasForegroundWork();
}

void MasteringStudioViewModel::resumeBackgroundMasterVersionsAfterForeground() {
    if (isForegroundMasteringActive()) return;
    // Posted, not called, so scheduling starts from a later turn of the executor. The scheduler
    // tests for foreground work again, which covers a foreground render that begins in between.
    runtime_.executor.post(lifetime_.wrap([this] { scheduleBackgroundMasterVersionRender(); }));
}

// May be called at any time and repeatedly: it does nothing while quitting, with an empty queue,
// or while a loop has a request in hand.
void MasteringStudioViewModel::scheduleBackgroundMasterVersionRender() {
    if (isQuitting_ || !nextBackgroundMasterVersionRequest()) return;
    // A valid handle without an active request belongs to a loop that has not taken its first
    // request, since later ones are taken without suspending in between. That loop is cancelled
    // and replaced; one at work is left to reach the new requests itself.
    if (backgroundMasterVersionRenderTask.isValid()) {
        if (activeBackgroundMasterVersionRequest) return;
        backgroundMasterVersionRenderTask.cancel();
        backgroundMasterVersionRenderTask = AnyTaskHandle();
        backgroundSchedulerLoop_ = 0;
    }
    // A foreground render never waits behind more than the background render already running: no new
    // one starts while it runs (its end schedules the loop again).
    if (isForegroundMasteringActive()) return;
    // Each loop gets a new number, which it compares with the current one before cleaning up. If
    // loop 4 is replaced by loop 5 before running, loop 4 wakes cancelled, sees 5 and leaves
    // without touching the shared state.
    const uint64_t loop = ++lastBackgroundSchedulerLoop_;
    backgroundSchedulerLoop_ = loop;
    backgroundMasterVersionRenderTask =
        spawn(runtime_, runBackgroundMasterVersionScheduler(loop, lifetime_.lifetime()));
}

// `loop` and `life` are passed by value and live in the coroutine frame, so `life` can still be
// asked after the view model is gone. Members may be used after a wait only once `life` has
// answered.
Task<void> MasteringStudioViewModel::runBackgroundMasterVersionScheduler(uint64_t loop, Lifetime life) {
    const CancellationToken cancellation = co_await currentCancellation();
    bool pausedForForeground = false;
    try {
        while (!cancellation.isCancelled() && !isQuitting_) {
            // Tested before each request is taken, so a foreground render that arrives during one
            // background render goes ahead of the next, and the remaining requests stay queued.
            if (isForegroundMasteringActive()) {
                pausedForForeground = true;
                break;
            }
            auto taken = takeNextBackgroundMasterVersionRequest();
            if (!taken) break;
            const BackgroundMasterVersionRequest request = taken->first;
            Float32AudioClipPtr clip = taken->second;
            // Set before the first wait of this pass: from here on a scheduling call sees a loop
            // at work and does not replace it.
            activeBackgroundMasterVersionRequest = request;
            setMasterVersionProgress(0.0, request);
            renders_->showVersionQueued(request, text_("renderNote.queuedLocalMastering"), 0.01);
            diagnostics_("Zantoro background master started: " + std::string(storedName(request.version)));

            std::optional<std::string> preparationFailure;
            if (!clip || !clip->isComplete()) {
                clip = nullptr;
                auto reference = audioReferences.find(request.trackID);
                if (reference == audioReferences.end()) {
                    preparationFailure = "The source audio reference is no longer available.";
                } else {
                    const LibraryFolders folders = folders_;
                    const StudioDiagnostics diagnostics = diagnostics_;
                    // The job owns copies of the reference, folders and diagnostics, so the read
                    // on the pool does not depend on view model members that may change meanwhile.
                    auto reading = onPool(
                        WorkPriority::utility,
                        [copy = reference->second, folders, diagnostics]() {
                            return captureOutcome(
                                [&] { return hydratePersistedAudio(copy, folders, diagnostics); });
                        },
                        "background master source");
                    Outcome<HydratedPersistedAudio> read = co_await reading;
                    if (!life.isAlive()) co_return;
                    // A failed read arrives as a value, not an exception, so it fails this one
                    // version and the loop goes on to the next request.
                    if (!read.hasValue()) {
                        preparationFailure = describeError(read.error());
                    } else {
                        const HydratedPersistedAudio& hydrated = read.get();
                        // Patched into the reference as it stands now: a switch or a stored master made
                        // during the read stays.
                        store_.applyHydratedReference(hydrated, request.trackID);
                        updateBackgroundWorkSourceClip(hydrated.sourceClip, request.trackID);
                        // The selection may have changed during the read. Only a track selected
                        // now gets the clip as its resident original, and a complete clip already
                        // there is kept.
                        if (selectedTrackID.get() == request.trackID) {
                            auto resident = originalClips.find(request.trackID);
                            if (resident == originalClips.end() || !resident->second ||
                                !resident->second->isComplete())
                                originalClips[request.trackID] = hydrated.sourceClip;
                        }
                        library.update(request.trackID, [&](MasterTrack& t) {
                            // The duration can grow but not shrink: with 180.0 stored and 179.5
                            // read, it stays 180.0.
                            t.duration = std::max(t.duration, hydrated.sourceClip->duration());
                            t.waveformValues = hydrated.sourceClip->waveformValues();
                            t.rmsWaveformValues = hydrated.sourceClip->rmsWaveformValues();
                            t.hasOriginalAudio = true;
                        });
                        clip = hydrated.sourceClip;
                    }
                }
            }
            if (preparationFailure) {
                markBackgroundMasterVersionFailed(request, *preparationFailure);
                markForegroundMasterVersionTrackFailed(request);
                setMasterVersionProgress(std::nullopt, request);
                activeBackgroundMasterVersionRequest.reset();
                continue;
            }
            // A cancellation that came during the source read stops here, before a render starts,
            // and still goes through the cleanup below.
            if (cancellation.isCancelled()) break;
            auto rendering = renders_->renderVersion(request, clip, life);
            co_await std::move(rendering);
            if (!life.isAlive()) co_return;
            activeBackgroundMasterVersionRequest.reset();
        }
    } catch (const CancellationError&) {
    }
    if (!life.isAlive()) co_return;
    // A loop replaced before it ran must leave its successor's handle, request and flag alone.
    if (backgroundSchedulerLoop_ != loop) co_return;
    // Read and cleared together, so one restart wish serves one ending loop and does not carry
    // over to a later one.
    const bool restart = shouldRestartBackgroundMasterVersionSchedulerAfterCancellation;
    shouldRestartBackgroundMasterVersionSchedulerAfterCancellation = false;
    renders_->tickets().endAll(RenderPriority::background);
    activeBackgroundMasterVersionRequest.reset();
    // The handle must be empty before the scheduling call below, which would otherwise take this
    // ending loop for an idle one and cancel it.
    backgroundMasterVersionRenderTask = AnyTaskHandle();
    backgroundSchedulerLoop_ = 0;
    // After a pause the loop does not reschedule itself;
    // `resumeBackgroundMasterVersionsAfterForeground` starts a new one once no foreground work is
    // left.
    if (pausedForForeground) co_return;
    // A loop that ended uncancelled looks once more for requests queued meanwhile. A cancelled one
    // stays stopped unless a restart was asked for.
    if (!cancellation.isCancelled() || restart) {
        if (nextBackgroundMasterVersionRequest()) scheduleBackgroundMasterVersionRender();
    }
}

}  // namespace zantoro
