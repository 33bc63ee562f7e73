// One background render of a master version, and the single loop that renders the queued versions one
// at a time at the utility priority.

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
    return selectedTrackID.get() == request.trackID && previewSource.get() == PreviewSource::mastered &&
           options.get().dynamics == request.version &&
           !persistedMasterVersions(request.trackID).count(request.version);
}

void MasteringStudioViewModel::markForegroundMasterVersionTrackFailed(
    const BackgroundMasterVersionRequest& request) {
    if (!isForegroundMasterVersionRequest(request)) return;
    applyRenderWrite(request.trackID, renderFailedWrite(RenderPriority::background, text_));
}

MasteringOptions MasteringStudioViewModel::masterVersionRenderOptions(DynamicsStyle version,
                                                                      const Uuid& id) const {
    return masterRenderRequest(id, RenderPriority::background, renderOptionSources(id), version).options;
}

void MasteringStudioViewModel::updateForegroundMasterVersionTrack(
    const BackgroundMasterVersionRequest& request, const std::string& note, double progress) {
    if (!isForegroundMasterVersionRequest(request)) return;
    const double shown = std::clamp(std::isnan(progress) ? 0.0 : progress, 0.0, 0.99);
    applyRenderWrite(request.trackID, renderQueuedWrite(RenderPriority::background, shown, text_, note));
}

// --- One render ---

Task<void> MasteringStudioViewModel::renderMasterVersion(BackgroundMasterVersionRequest request,
                                                         Float32AudioClipPtr source, Lifetime life) {
    const MasterRenderRequest render = masterRenderRequest(
        request.trackID, RenderPriority::background, renderOptionSources(request.trackID), request.version);
    const MasteringOptions renderOptions = render.options;
    const bool foreground = isForegroundMasterVersionRequest(request);
    const CancellationToken cancellation = co_await currentCancellation();
    co_await checkCancellation();
    if (foreground)
        applyRenderWrite(request.trackID, renderQueuedWrite(RenderPriority::background, 0.02, text_));
    std::optional<PremiumFinishingPack> pack;
    try {
        pack = loadFinishingPack(request.version);
    } catch (...) {
        failMasterVersionRender(request, foreground, describeError(std::current_exception()));
        co_return;
    }
    co_await checkCancellation();

    // The loop's one render: its reports count while its ticket does (stored, failed or cancelled, it
    // ends, and a late report changes nothing).
    const uint64_t token = renderTickets_.begin(render);
    MasteringProgressCallback progress = routeRenderProgress(
        runtime_.executor, life, renderTickets_, token,
        [this, request, foreground](int stage, const std::string& message, double fraction) {
            reportMasterVersionProgress(request, foreground, stage, message, fraction);
        });
    std::optional<MasterRenderResult> result;
    std::string failure;
    try {
        // A version the user is waiting for renders like a foreground master; the others give way.
        auto render = foreground
                          ? service_.master(source, renderOptions, *pack, std::move(progress))
                          : service_.masterInBackground(source, renderOptions, *pack, std::move(progress));
        auto waiting = awaitFuture(std::move(render), WorkPriority::utility, "background master");
        MasterRenderResult rendered = co_await waiting;
        result = std::move(rendered);
    } catch (const CancellationError&) {
        // The loop was cancelled: nothing changes. A cancellation the engine reports by itself would
        // otherwise leave the version loading for ever, so it counts as a failure.
        if (cancellation.isCancelled() || !life.isAlive()) throw;
        failure = describeError(std::current_exception());
    } catch (...) {
        failure = describeError(std::current_exception());
    }
    if (!life.isAlive()) co_return;
    renderTickets_.end(token);
    // Ended by the quit (its tools were stopped): not a failure of this version, and nothing to report.
    if (!result && isQuitting_) throw CancellationError();
    if (!result) {
        failMasterVersionRender(request, foreground, failure);
        co_return;
    }
    co_await checkCancellation();
    if (!library.contains(request.trackID)) co_return;
    if (!result->masteredClip) {
        failMasterVersionRender(request, foreground, "The engine returned no master.");
        co_return;
    }

    // Shared with the store's answer, which may come after this render was cancelled and has ended.
    auto written = std::make_shared<OneShot<MasterStoreOutcome>>(runtime_.executor);
    auto storing = written->wait();
    // Whether the version becomes the current master is decided when its file is written: a switch made
    // meanwhile wins.
    persistRenderedMasterInBackground(
        result->masteredClip, request.trackID, renderOptions, request.version,
        [this, request] {
            return selectedTrackID.get() == request.trackID &&
                   previewSource.get() == PreviewSource::mastered &&
                   options.get().dynamics == request.version;
        },
        [written](MasterStoreOutcome outcome) { written->resolve(outcome); });
    const std::optional<MasterStoreOutcome> stored = co_await storing;
    if (!life.isAlive()) co_return;
    // Removed while its file was written: the store took the file away again.
    if (!library.contains(request.trackID) || stored == MasterStoreOutcome::trackRemoved) co_return;
    const bool makesCurrentMaster = stored == MasterStoreOutcome::storedAsCurrent;
    if (!stored || *stored == MasterStoreOutcome::failed) {
        const std::string name = text_(displayKey(request.version));
        failMasterVersionRender(
            request, foreground,
            AppLocalization::substitute(text_("error.masterVersionCreateFailed"), {{"version", name}}));
        co_return;
    }
    finishMasterVersionRender(request, foreground, renderOptions, *result);
    if (makesCurrentMaster && selectedTrackID.get() == request.trackID)
        reloadPreview(true, player_.isPlaying(), false, std::nullopt);
    if (selectedTrackID.get() == request.trackID) {
        const std::string name = text_(displayKey(request.version));
        showBanner(BannerMessage{
            Uuid::random(),
            AppLocalization::substitute(text_("banner.masterVersionReady"), {{"version", name}}),
            "checkmark.circle.fill"});
    }
    persistLibrarySnapshot(false, false);
    diagnostics_("Zantoro background master finished: " + std::string(storedName(request.version)));
    enqueueBackgroundMasterVersions(request.trackID, source);
}

void MasteringStudioViewModel::reportMasterVersionProgress(const BackgroundMasterVersionRequest& request,
                                                           bool foreground, int stage,
                                                           const std::string& message, double fraction) {
    const double shown = cappedBackgroundRenderProgress(fraction);
    setMasterVersionProgress(shown, request);
    if (!foreground) return;
    applyRenderWrite(request.trackID, renderProgressWrite(renderStageFromNumber(stage),
                                                          clampedMasterVersionProgress(shown), message));
}

void MasteringStudioViewModel::finishMasterVersionRender(const BackgroundMasterVersionRequest& request,
                                                         bool foreground,
                                                         const MasteringOptions& renderOptions,
                                                         const MasterRenderResult& result) {
    setMasterVersionProgress(1.0, request);
    loadingMasterVersions.mutate([&](auto& loading) {
        if (auto it = loading.find(request.trackID); it != loading.end()) {
            it->second.erase(request.version);
            if (it->second.empty()) loading.erase(it);
        }
    });
    if (auto it = failedMasterVersions.get().find(request.trackID);
        it != failedMasterVersions.get().end() && it->second.count(request.version))
        failedMasterVersions.mutate([&](auto& failed) { failed[request.trackID].erase(request.version); });
    if (foreground) {
        // The version the user is looking at reads as that song's fresh master.
        const RenderReadyWrites writes = renderReadyWrites(
            RenderReadyInput{RenderPriority::background, &result, renderOptions, true, true}, text_);
        applyRenderWrite(request.trackID, writes.beforeProgress);
        applyRenderWrite(request.trackID, writes.afterProgress);
    }
    recordMasterLoudnessOutcome(request.trackID, request.version, renderOptions.loudness, result);
    masterVersionStateRevision = masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
}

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
    const auto& all = masterLoudnessShortfalls.get();
    const auto forTrack = all.find(id);
    const bool known = forTrack != all.end() && forTrack->second.count(version);
    // Only a reading the engine made counts; a master that is quieter than asked but not for the ceiling's
    // sake (or a render without a reading) shows nothing.
    if (result.targetOutOfReach && std::isfinite(result.achievedLufs)) {
        const MasterLoudnessShortfall shortfall{result.achievedLufs, targetLufs};
        if (known && forTrack->second.at(version) == shortfall) return;
        masterLoudnessShortfalls.mutate([&](auto& shortfalls) { shortfalls[id][version] = shortfall; });
    } else if (known) {
        masterLoudnessShortfalls.mutate([&](auto& shortfalls) {
            auto& versions = shortfalls[id];
            versions.erase(version);
            if (versions.empty()) shortfalls.erase(id);
        });
    }
}

void MasteringStudioViewModel::failMasterVersionRender(const BackgroundMasterVersionRequest& request,
                                                       bool foreground, const std::string& description) {
    if (foreground && library.contains(request.trackID)) {
        applyRenderWrite(request.trackID, renderFailedWrite(RenderPriority::background, text_));
        scheduleLibrarySnapshotPersist();
    }
    setMasterVersionProgress(std::nullopt, request);
    loadingMasterVersions.mutate([&](auto& loading) {
        if (auto it = loading.find(request.trackID); it != loading.end()) {
            it->second.erase(request.version);
            if (it->second.empty()) loading.erase(it);
        }
    });
    failedMasterVersions.mutate([&](auto& failed) { failed[request.trackID].insert(request.version); });
    masterVersionStateRevision = masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
    diagnostics_("Zantoro " + std::string(storedName(request.version)) +
                 " background master failed: " + description);
}

// --- The scheduler loop ---

bool MasteringStudioViewModel::isForegroundMasteringActive() const {
    return renderTickets_.hasForegroundWork() || !foregroundMasterVersionRequests.get().empty();
}

void MasteringStudioViewModel::resumeBackgroundMasterVersionsAfterForeground() {
    if (isForegroundMasteringActive()) return;
    runtime_.executor.post(lifetime_.wrap([this] { scheduleBackgroundMasterVersionRender(); }));
}

void MasteringStudioViewModel::scheduleBackgroundMasterVersionRender() {
    if (isQuitting_ || !nextBackgroundMasterVersionRequest()) return;
    if (backgroundMasterVersionRenderTask.isValid()) {
        if (activeBackgroundMasterVersionRequest) return;
        backgroundMasterVersionRenderTask.cancel();
        backgroundMasterVersionRenderTask = AnyTaskHandle();
        backgroundSchedulerLoop_ = 0;
    }
    // A foreground render never waits behind more than the background render already running: no new
    // one starts while it runs (its end schedules the loop again).
    if (isForegroundMasteringActive()) return;
    const uint64_t loop = ++lastBackgroundSchedulerLoop_;
    backgroundSchedulerLoop_ = loop;
    backgroundMasterVersionRenderTask =
        spawn(runtime_, runBackgroundMasterVersionScheduler(loop, lifetime_.lifetime()));
}

Task<void> MasteringStudioViewModel::runBackgroundMasterVersionScheduler(uint64_t loop, Lifetime life) {
    const CancellationToken cancellation = co_await currentCancellation();
    bool pausedForForeground = false;
    try {
        while (!cancellation.isCancelled() && !isQuitting_) {
            if (isForegroundMasteringActive()) {
                pausedForForeground = true;
                break;
            }
            auto taken = takeNextBackgroundMasterVersionRequest();
            if (!taken) break;
            const BackgroundMasterVersionRequest request = taken->first;
            Float32AudioClipPtr clip = taken->second;
            activeBackgroundMasterVersionRequest = request;
            setMasterVersionProgress(0.0, request);
            updateForegroundMasterVersionTrack(request, text_("renderNote.queuedLocalMastering"), 0.01);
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
                    auto reading = onPool(
                        WorkPriority::utility,
                        [copy = reference->second, folders, diagnostics]() {
                            return captureOutcome(
                                [&] { return hydratePersistedAudio(copy, folders, diagnostics); });
                        },
                        "background master source");
                    Outcome<HydratedPersistedAudio> read = co_await reading;
                    if (!life.isAlive()) co_return;
                    if (!read.hasValue()) {
                        preparationFailure = describeError(read.error());
                    } else {
                        const HydratedPersistedAudio& hydrated = read.get();
                        // Patched into the reference as it stands now: a switch or a stored master made
                        // during the read stays.
                        applyHydratedReference(hydrated, request.trackID);
                        updateBackgroundWorkSourceClip(hydrated.sourceClip, request.trackID);
                        if (selectedTrackID.get() == request.trackID) {
                            auto resident = originalClips.find(request.trackID);
                            if (resident == originalClips.end() || !resident->second ||
                                !resident->second->isComplete())
                                originalClips[request.trackID] = hydrated.sourceClip;
                        }
                        library.update(request.trackID, [&](MasterTrack& t) {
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
            if (cancellation.isCancelled()) break;
            auto rendering = renderMasterVersion(request, clip, life);
            co_await std::move(rendering);
            if (!life.isAlive()) co_return;
            activeBackgroundMasterVersionRequest.reset();
        }
    } catch (const CancellationError&) {
    }
    if (!life.isAlive()) co_return;
    // A loop replaced before it ran must leave its successor's handle, request and flag alone.
    if (backgroundSchedulerLoop_ != loop) co_return;
    const bool restart = shouldRestartBackgroundMasterVersionSchedulerAfterCancellation;
    shouldRestartBackgroundMasterVersionSchedulerAfterCancellation = false;
    renderTickets_.endAll(RenderPriority::background);
    activeBackgroundMasterVersionRequest.reset();
    backgroundMasterVersionRenderTask = AnyTaskHandle();
    backgroundSchedulerLoop_ = 0;
    if (pausedForForeground) co_return;
    if (!cancellation.isCancelled() || restart) {
        if (nextBackgroundMasterVersionRequest()) scheduleBackgroundMasterVersionRender();
    }
}

}  // namespace zantoro
