#include "localization/app_localization.h"
#include "model/finishing_pack_loading.h"
#include "model/render_stage.h"
#include "runtime/future_bridge.h"
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

void MasteringStudioViewModel::masterSelectedTrack() {
    const auto index = selectedTrackIndex();
    if (!index) return;
    const Uuid id = library.get()[*index].id;
    const auto clip = originalClips.find(id);
    if (clip == originalClips.end() || !clip->second || !clip->second->isComplete()) {
        if (beginAudioHydrationIfNeeded(library.get()[*index], false)) {
            showBanner(BannerMessage{Uuid::random(), text_("banner.loadingTrackFromLibrary"), "hourglass"});
            masterSelectedTrackAfterSourceLoads(id);
        } else {
            showBanner(
                BannerMessage{Uuid::random(), text_("banner.importBeforeMastering"), "arrow.up.doc.fill"});
        }
        return;
    }
    if (isBusy(library.get()[*index])) return;
    masterTrack(id);
}

RenderOptionSources MasteringStudioViewModel::renderOptionSources(const Uuid& id) const {
    RenderOptionSources sources;
    if (selectedTrackID.get() == id) sources.liveControls = options.get();
    if (const MasterTrack* track = libraryTrack(id)) {
        sources.trackOptions = track->options;
        sources.versionOptions = track->masterVersionOptions;
        sources.lastRenderedOptions = track->lastRenderedOptions;
    }
    if (auto reference = audioReferences.find(id); reference != audioReferences.end())
        sources.lastRenderedVersionOptions = reference->second.lastRenderedVersionOptions;
    return sources;
}

void MasteringStudioViewModel::applyRenderWrite(const Uuid& id, const TrackRenderWrite& write) {
    for (const auto& change : write.separateWrites())
        if (!library.update(id, [&](MasterTrack& track) { change(track); })) return;
}

void MasteringStudioViewModel::masterTrack(const Uuid& id) {
    const std::optional<size_t> index = library.indexOf(id);
    const auto clip = originalClips.find(id);
    if (!index || clip == originalClips.end() || !clip->second || !clip->second->isComplete()) return;
    if (isBusy(library.get()[*index])) return;

    const MasterRenderRequest render =
        masterRenderRequest(id, RenderPriority::foreground, renderOptionSources(id));
    const MasteringOptions snapshot = render.options;
    const BackgroundMasterVersionRequest request = render.versionRequest();
    const Float32AudioClipPtr source = clip->second;
    applyRenderWrite(id, renderQueuedWrite(RenderPriority::foreground, 0.04, text_));
    foregroundMasterVersionRequests.mutate([&](auto& requests) { requests[id] = request; });
    setMasterVersionProgress(0.04, request);

    const uint64_t token = renderTickets_.begin(render);
    runtime_.executor.post(lifetime_.wrap(
        [this, request, token, source, snapshot] { runLocalMastering(request, token, source, snapshot); }));
}

void MasteringStudioViewModel::runLocalMastering(BackgroundMasterVersionRequest request, uint64_t token,
                                                 Float32AudioClipPtr source, MasteringOptions snapshot) {
    std::future<MasterRenderResult> render;
    try {
        const PremiumFinishingPack pack = loadFinishingPack(snapshot.dynamics);
        // Reports come from the engine's threads (the first one from this thread) in no particular order;
        // they count while this render's ticket does.
        MasteringProgressCallback progress =
            routeRenderProgress(runtime_.executor, lifetime_.lifetime(), renderTickets_, token,
                                [this, request](int stage, const std::string& message, double fraction) {
                                    reportLocalMasteringProgress(request, stage, message, fraction);
                                });
        render = service_.master(source, snapshot, pack, std::move(progress));
    } catch (...) {
        failLocalMastering(request, token, std::current_exception());
        return;
    }
    deliverOnMain<MasterRenderResult>(
        runtime_, std::move(render),
        lifetime_.wrap([this, request, token, source, snapshot](Outcome<MasterRenderResult> outcome) {
            if (!outcome.hasValue()) return failLocalMastering(request, token, outcome.error());
            finishLocalMastering(request, token, source, snapshot, std::move(outcome.get()));
        }),
        WorkPriority::userInitiated, "foreground master");
}

void MasteringStudioViewModel::reportLocalMasteringProgress(const BackgroundMasterVersionRequest& request,
                                                            int stage, const std::string& message,
                                                            double fraction) {
    if (!libraryTrack(request.trackID)) return;
    applyRenderWrite(request.trackID, renderProgressWrite(renderStageFromNumber(stage), fraction, message));
    setMasterVersionProgress(fraction, request);
}

bool MasteringStudioViewModel::endForegroundRender(const Uuid& id, uint64_t token) {
    // A later report of this render (or of an earlier one of the track) finds its ticket ended: it would
    // otherwise put the track back into a busy stage that nothing ever ends.
    const MasterRenderRequest* running = renderTickets_.request(token);
    if (!running || running->trackID != id) return false;
    return renderTickets_.end(token);
}

void MasteringStudioViewModel::finishLocalMastering(const BackgroundMasterVersionRequest& request,
                                                    uint64_t token, const Float32AudioClipPtr& source,
                                                    const MasteringOptions& snapshot,
                                                    MasterRenderResult result) {
    endForegroundRender(request.trackID, token);
    if (!library.contains(request.trackID)) {
        updateForegroundMasterVersionRequest(request, request.trackID);
        return;
    }
    if (!result.masteredClip) {
        failLocalMastering(
            request, 0,
            std::make_exception_ptr(Error("Zantoro.Mastering", 20, "The engine returned no master.")));
        return;
    }
    // The master's file is written on the audio queue; everything the user sees changes afterwards, in
    // one step, as if the write had been instant.
    auto shared = std::make_shared<MasterRenderResult>(std::move(result));
    persistRenderedMasterInBackground(
        shared->masteredClip, request.trackID, snapshot, std::nullopt,
        [this, request] { return showsMasterVersionNow(request.trackID, request.version); },
        [this, request, source, snapshot, shared](MasterStoreOutcome outcome) {
            completeLocalMastering(request, source, snapshot, *shared, outcome);
        });
}

bool MasteringStudioViewModel::showsMasterVersionNow(const Uuid& id, DynamicsStyle version) const {
    if (selectedTrackID.get() == id) return options.get().dynamics == version;
    const MasterTrack* track = libraryTrack(id);
    return track && track->options.dynamics == version;
}

void MasteringStudioViewModel::completeLocalMastering(const BackgroundMasterVersionRequest& request,
                                                      const Float32AudioClipPtr& source,
                                                      const MasteringOptions& snapshot,
                                                      const MasterRenderResult& result,
                                                      MasterStoreOutcome outcome) {
    const Uuid id = request.trackID;
    auto indexOf = [&] { return library.indexOf(id); };
    if (outcome == MasterStoreOutcome::trackRemoved || !indexOf()) {
        updateForegroundMasterVersionRequest(request, id);
        return;
    }
    if (outcome == MasterStoreOutcome::failed) {
        failLocalMastering(request, 0,
                           std::make_exception_ptr(Error("Zantoro.Mastering", 20,
                                                         "The master could not be saved in the library.")));
        return;
    }
    // The user switched to another version while this master was written: it is kept as its version's
    // file, and what the track shows (and plays) stays the version the user chose.
    const bool current = outcome == MasterStoreOutcome::storedAsCurrent;
    const MasterTrack* shown = libraryTrack(id);
    const RenderReadyWrites writes =
        renderReadyWrites(RenderReadyInput{RenderPriority::foreground, &result, snapshot, current,
                                           shown && shown->options == snapshot},
                          text_);
    applyRenderWrite(id, writes.beforeProgress);
    setMasterVersionProgress(1.0, request);
    applyRenderWrite(id, writes.afterProgress);
    recordMasterLoudnessOutcome(id, request.version, snapshot.loudness, result);

    // The master's file is on disk already; the snapshot writes the manifest (and a missing source).
    persistLibrarySnapshot(false, false);
    if (selectedTrackID.get() != id)
        releaseTrackResources(id);
    else if (current)
        refreshPreviewAfterMastering(id);
    enqueueBackgroundMasterVersions(id, source);
    const std::string name = indexOf() ? library.get()[*indexOf()].name : std::string();
    showBanner(BannerMessage{
        Uuid::random(), AppLocalization::substitute(text_("banner.trackMasteredLocally"), {{"track", name}}),
        "checkmark.circle.fill"});
    updateForegroundMasterVersionRequest(request, id);
}

void MasteringStudioViewModel::failLocalMastering(const BackgroundMasterVersionRequest& request,
                                                  uint64_t token, const std::exception_ptr& error) {
    const Uuid id = request.trackID;
    if (token) endForegroundRender(id, token);
    clearPreparingPlayback(id);
    if (libraryTrack(id)) {
        applyRenderWrite(id, renderFailedWrite(RenderPriority::foreground, text_));
        // The failure is kept across a restart.
        scheduleLibrarySnapshotPersist();
    }
    backgroundMasterVersionProgress.mutate([&](auto& progress) { progress.erase(request); });
    refreshMasterVersionButtonStates();
    presentedError =
        UserFacingError{Uuid::random(), text_("error.localMasteringFailed.title"), describeError(error)};
    updateForegroundMasterVersionRequest(request, id);
}

void MasteringStudioViewModel::updateForegroundMasterVersionRequest(
    const BackgroundMasterVersionRequest& request, const Uuid& id) {
    const auto& requests = foregroundMasterVersionRequests.get();
    auto it = requests.find(id);
    if (it == requests.end() || !(it->second == request)) return;
    foregroundMasterVersionRequests.mutate([&](auto& all) { all.erase(id); });
    resumeBackgroundMasterVersionsAfterForeground();
}

}  // namespace zantoro
