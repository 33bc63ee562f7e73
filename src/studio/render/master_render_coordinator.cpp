#include "studio/render/master_render_coordinator.h"

#include <cmath>
#include <memory>

#include "localization/app_localization.h"
#include "model/finishing_pack_loading.h"
#include "model/render_stage.h"
#include "runtime/future_bridge.h"
#include "runtime/one_shot.h"
#include "studio/library/master_versions.h"

namespace zantoro {

// What differs between the three kinds of render, from the note the track shows while it waits to what
// happens after its master is stored. Read this table first: the sequence below follows it.
//
// A render that finishes after the user moved on:
// - another song selected: the master is stored and becomes the song's current one when the song shows
//   its version (foreground), never for a background version (that needs the selected song's mastered
//   preview on that version), always for an export's pass; the song's resident audio is released after a
//   foreground master or a pass, and nothing of the selected song changes.
// - the controls changed: the master is stored; a foreground master whose version is no longer shown is
//   kept as that version's file only, and one of the same version says no "ready" note (the controls no
//   longer equal what it was made with); an export's pass becomes current with its options as the song's
//   own (the exported file was made from them).
// - the song removed: nothing of the render stays (the store takes the written file away again) and
//   nothing is said; the foreground request ends, so the background versions go on.
// - the store failed: the track keeps its previous master; a foreground master says it failed (and is
//   marked failed), a background version is marked failed on its button, an export's pass restores what
//   the track said before it.
constexpr RenderPathRule kRenderPathRules[] = {
    {
        .priority = RenderPriority::foreground,
        .queuedNote = "renderNote.queuedLocalMastering",
        .readyNote = "renderNote.engineReadyForAb",
        .failedNote = "renderNote.localMasteringFailed",
        .writesMasterWaveforms = true,
        .writesTrackOptions = false,
        .becomesCurrent = BecomesCurrent::whenTheSongShowsItsVersion,
        .afterStore = AfterStore::refreshSelectedOrReleaseOther,
        .trackShowsSteps = TrackShowsSteps::always,
        .savesAudioFiles = false,
        .rendersOtherVersionsAfter = true,
    },
    {
        .priority = RenderPriority::background,
        .queuedNote = "renderNote.queuedLocalMastering",
        .readyNote = "renderNote.engineReadyForAb",
        .failedNote = "renderNote.localMasteringFailed",
        .writesMasterWaveforms = false,
        .writesTrackOptions = false,
        .becomesCurrent = BecomesCurrent::whenTheSelectedMasterPreviewShowsIt,
        .afterStore = AfterStore::reloadSelectedWhenCurrent,
        .trackShowsSteps = TrackShowsSteps::whileTheVersionIsInView,
        .savesAudioFiles = false,
        .rendersOtherVersionsAfter = true,
    },
    {
        .priority = RenderPriority::exportPass,
        .queuedNote = std::nullopt,
        .readyNote = "renderNote.engineReadyForExport",
        .failedNote = "renderNote.exportFailed",
        .writesMasterWaveforms = true,
        .writesTrackOptions = true,
        .becomesCurrent = BecomesCurrent::always,
        .afterStore = AfterStore::refreshSelectedOrReleaseOther,
        .trackShowsSteps = TrackShowsSteps::always,
        .savesAudioFiles = true,
        .rendersOtherVersionsAfter = false,
    },
};

const RenderPathRule& renderPathRule(RenderPriority priority) {
    for (const RenderPathRule& rule : kRenderPathRules)
        if (rule.priority == priority) return rule;
    return kRenderPathRules[0];
}

MasterRenderCoordinator::MasterRenderCoordinator(Inputs inputs, MasterRenderEvents events)
    : in_(std::move(inputs)), events_(std::move(events)) {
    if (!in_.diagnostics) in_.diagnostics = [](std::string_view) {};
    // However a foreground render or an export's pass ends, the background versions go on.
    tickets_.setEndedHandler([this] { notify(events_.foregroundWorkEnded); });
}

MasterRenderCoordinator::~MasterRenderCoordinator() {
    lifetime_.invalidate();
}

void MasterRenderCoordinator::notify(const std::function<void()>& event) const {
    if (event) event();
}

// --- Shared questions and bookkeeping ---

RenderOptionSources MasterRenderCoordinator::optionSources(const Uuid& trackID) const {
    RenderOptionSources sources;
    if (in_.store.selectedTrackID.get() == trackID) sources.liveControls = in_.store.options.get();
    if (const MasterTrack* track = in_.store.library.find(trackID)) {
        sources.trackOptions = track->options;
        sources.versionOptions = track->masterVersionOptions;
        sources.lastRenderedOptions = track->lastRenderedOptions;
    }
    if (auto reference = in_.store.audioReferences.find(trackID);
        reference != in_.store.audioReferences.end())
        sources.lastRenderedVersionOptions = reference->second.lastRenderedVersionOptions;
    return sources;
}

bool MasterRenderCoordinator::becomesCurrent(RenderPriority priority, const Uuid& trackID,
                                             DynamicsStyle version) const {
    switch (renderPathRule(priority).becomesCurrent) {
        case BecomesCurrent::always:
            return true;
        case BecomesCurrent::whenTheSongShowsItsVersion: {
            if (in_.store.selectedTrackID.get() == trackID)
                return in_.store.options.get().dynamics == version;
            const MasterTrack* track = in_.store.library.find(trackID);
            return track && track->options.dynamics == version;
        }
        case BecomesCurrent::whenTheSelectedMasterPreviewShowsIt:
            return in_.store.selectedTrackID.get() == trackID &&
                   in_.store.previewSource.get() == PreviewSource::mastered &&
                   in_.store.options.get().dynamics == version;
    }
    return false;
}

bool MasterRenderCoordinator::isVersionInView(const BackgroundMasterVersionRequest& request) const {
    return becomesCurrent(RenderPriority::background, request.trackID, request.version) &&
           !(in_.storedVersions && in_.storedVersions(request.trackID).count(request.version));
}

void MasterRenderCoordinator::applyWrite(const Uuid& trackID, const TrackRenderWrite& write) {
    for (const auto& change : write.separateWrites())
        if (!in_.store.library.update(trackID, [&](MasterTrack& track) { change(track); })) return;
}

void MasterRenderCoordinator::setVersionProgress(std::optional<double> fraction,
                                                 const BackgroundMasterVersionRequest& request) {
    const auto& stored = in_.store.backgroundMasterVersionProgress.get();
    auto it = stored.find(request);
    if (!fraction) {
        if (it == stored.end()) return;
        in_.store.backgroundMasterVersionProgress.mutate([&](auto& progress) { progress.erase(request); });
    } else {
        const double clamped = clampedMasterVersionProgress(*fraction);
        if (it != stored.end() && it->second == clamped) return;
        in_.store.backgroundMasterVersionProgress.mutate([&](auto& progress) { progress[request] = clamped; });
    }
    notify(events_.versionStateChanged);
}

void MasterRenderCoordinator::setForegroundRequest(const BackgroundMasterVersionRequest& request) {
    in_.store.foregroundMasterVersionRequests.mutate([&](auto& requests) { requests[request.trackID] = request; });
}

void MasterRenderCoordinator::endForegroundRequest(const BackgroundMasterVersionRequest& request) {
    const auto& requests = in_.store.foregroundMasterVersionRequests.get();
    auto it = requests.find(request.trackID);
    if (it == requests.end() || !(it->second == request)) return;
    in_.store.foregroundMasterVersionRequests.mutate([&](auto& all) { all.erase(request.trackID); });
    if (!hasForegroundWork()) notify(events_.foregroundWorkEnded);
}

bool MasterRenderCoordinator::hasForegroundWork() const {
    return tickets_.hasForegroundWork() || !in_.store.foregroundMasterVersionRequests.get().empty();
}

void MasterRenderCoordinator::recordLoudnessOutcome(const Uuid& trackID, DynamicsStyle version,
                                                    double targetLufs, const MasterRenderResult& result) {
    const auto& all = in_.store.masterLoudnessShortfalls.get();
    const auto forTrack = all.find(trackID);
    const bool known = forTrack != all.end() && forTrack->second.count(version);
    // Only a reading the engine made counts; a master that is quieter than asked but not for the ceiling's
    // sake (or a render without a reading) shows nothing.
    if (result.targetOutOfReach && std::isfinite(result.achievedLufs)) {
        const MasterLoudnessShortfall shortfall{result.achievedLufs, targetLufs};
        if (known && forTrack->second.at(version) == shortfall) return;
        in_.store.masterLoudnessShortfalls.mutate([&](auto& shortfalls) { shortfalls[trackID][version] = shortfall; });
    } else if (known) {
        in_.store.masterLoudnessShortfalls.mutate([&](auto& shortfalls) {
            auto& versions = shortfalls[trackID];
            versions.erase(version);
            if (versions.empty()) shortfalls.erase(trackID);
        });
    }
}

// --- After the store, by the kind's rule ---

void MasterRenderCoordinator::announceStored(RenderPriority priority, const Uuid&) {
    if (events_.masterStored) events_.masterStored(renderPathRule(priority).savesAudioFiles);
}

void MasterRenderCoordinator::followStore(RenderPriority priority, const Uuid& trackID, bool current) {
    const bool selected = in_.store.selectedTrackID.get() == trackID;
    switch (renderPathRule(priority).afterStore) {
        case AfterStore::refreshSelectedOrReleaseOther:
            if (!selected) {
                if (events_.trackLeftBehind) events_.trackLeftBehind(trackID);
                return;
            }
            break;
        case AfterStore::reloadSelectedWhenCurrent:
            break;
    }
    if (selected && current && events_.selectedMasterChanged)
        events_.selectedMasterChanged(trackID, priority);
}

void MasterRenderCoordinator::queueOtherVersions(RenderPriority priority, const Uuid& trackID,
                                                 const Float32AudioClipPtr& source) {
    if (renderPathRule(priority).rendersOtherVersionsAfter && events_.versionsMayFollow)
        events_.versionsMayFollow(trackID, source);
}

// --- The song's foreground master ---

void MasterRenderCoordinator::masterTrack(const Uuid& trackID, Float32AudioClipPtr source) {
    const MasterRenderRequest render =
        masterRenderRequest(trackID, RenderPriority::foreground, optionSources(trackID));
    const BackgroundMasterVersionRequest request = render.versionRequest();
    applyWrite(trackID, renderQueuedWrite(RenderPriority::foreground, 0.04, in_.text));
    setForegroundRequest(request);
    setVersionProgress(0.04, request);

    const MasterRenderTickets::Ticket ticket = tickets_.begin(render);
    in_.runtime.executor.post(
        lifetime_.wrap([this, request, ticket, source = std::move(source), options = render.options] {
            runForeground(request, ticket, source, options);
        }));
}

void MasterRenderCoordinator::runForeground(BackgroundMasterVersionRequest request,
                                            MasterRenderTickets::Ticket ticket, Float32AudioClipPtr source,
                                            MasteringOptions options) {
    std::future<MasterRenderResult> render;
    try {
        const PremiumFinishingPack pack = loadFinishingPack(options.dynamics);
        // Reports come from the engine's threads (the first one from this thread) in no particular order;
        // they count while this render's ticket does.
        MasteringProgressCallback progress = routeRenderProgress(
            in_.runtime.executor, lifetime_.lifetime(), tickets_, ticket,
            [this, request](int stage, const std::string& message, double fraction) {
                if (!in_.store.library.contains(request.trackID)) return;
                applyWrite(request.trackID,
                           renderProgressWrite(renderStageFromNumber(stage), fraction, message));
                setVersionProgress(fraction, request);
            });
        render = in_.service.master(source, options, pack, std::move(progress));
    } catch (...) {
        failForeground(request, ticket, std::current_exception());
        return;
    }
    deliverOnMain<MasterRenderResult>(
        in_.runtime, std::move(render),
        lifetime_.wrap([this, request, ticket, source, options](Outcome<MasterRenderResult> outcome) {
            if (!outcome.hasValue()) return failForeground(request, ticket, outcome.error());
            storeForeground(request, ticket, source, options, std::move(outcome.get()));
        }),
        WorkPriority::userInitiated, "foreground master");
}

bool MasterRenderCoordinator::endForegroundTicket(const Uuid& trackID, MasterRenderTickets::Ticket ticket) {
    // A later report of this render (or of an earlier one of the track) finds its ticket ended: it would
    // otherwise put the track back into a busy stage that nothing ever ends.
    const MasterRenderRequest* running = tickets_.request(ticket);
    if (!running || running->trackID != trackID) return false;
    return tickets_.end(ticket);
}

void MasterRenderCoordinator::storeForeground(const BackgroundMasterVersionRequest& request,
                                              MasterRenderTickets::Ticket ticket,
                                              const Float32AudioClipPtr& source,
                                              const MasteringOptions& options, MasterRenderResult result) {
    endForegroundTicket(request.trackID, ticket);
    if (!in_.store.library.contains(request.trackID)) {
        endForegroundRequest(request);
        return;
    }
    if (!result.masteredClip) {
        failForeground(
            request, 0,
            std::make_exception_ptr(Error("Zantoro.Mastering", 20, "The engine returned no master.")));
        return;
    }
    // The master's file is written on the audio queue; everything the user sees changes afterwards, in
    // one step, as if the write had been instant.
    auto shared = std::make_shared<MasterRenderResult>(std::move(result));
    in_.masters.persistInBackground(
        shared->masteredClip, request.trackID, options, options.dynamics,
        [this, request] {
            return becomesCurrent(RenderPriority::foreground, request.trackID, request.version);
        },
        [this, life = lifetime_.lifetime(), request, source, options, shared](MasterStoreOutcome outcome) {
            if (life.isAlive()) completeForeground(request, source, options, *shared, outcome);
        });
}

void MasterRenderCoordinator::completeForeground(const BackgroundMasterVersionRequest& request,
                                                 const Float32AudioClipPtr& source,
                                                 const MasteringOptions& options,
                                                 const MasterRenderResult& result,
                                                 MasterStoreOutcome outcome) {
    const Uuid id = request.trackID;
    if (outcome == MasterStoreOutcome::trackRemoved || !in_.store.library.contains(id)) {
        endForegroundRequest(request);
        return;
    }
    if (outcome == MasterStoreOutcome::failed) {
        failForeground(request, 0,
                       std::make_exception_ptr(
                           Error("Zantoro.Mastering", 20, "The master could not be saved in the library.")));
        return;
    }
    // The user switched to another version while this master was written: it is kept as its version's
    // file, and what the track shows (and plays) stays the version the user chose.
    const bool current = outcome == MasterStoreOutcome::storedAsCurrent;
    const MasterTrack* shown = in_.store.library.find(id);
    const RenderReadyWrites writes =
        renderReadyWrites(RenderReadyInput{RenderPriority::foreground, &result, options, current,
                                           shown && shown->options == options},
                          in_.text);
    applyWrite(id, writes.beforeProgress);
    setVersionProgress(1.0, request);
    applyWrite(id, writes.afterProgress);
    recordLoudnessOutcome(id, request.version, options.loudness, result);

    // The master's file is on disk already; the snapshot writes the manifest (and a missing source).
    announceStored(RenderPriority::foreground, id);
    followStore(RenderPriority::foreground, id, current);
    queueOtherVersions(RenderPriority::foreground, id, source);
    const MasterTrack* track = in_.store.library.find(id);
    const std::string name = track ? track->name : std::string();
    if (events_.tellUser)
        events_.tellUser(BannerMessage{
            Uuid::random(),
            AppLocalization::substitute(in_.text("banner.trackMasteredLocally"), {{"track", name}}),
            "checkmark.circle.fill"});
    endForegroundRequest(request);
}

void MasterRenderCoordinator::failForeground(const BackgroundMasterVersionRequest& request,
                                             MasterRenderTickets::Ticket ticket,
                                             const std::exception_ptr& error) {
    const Uuid id = request.trackID;
    if (ticket) endForegroundTicket(id, ticket);
    if (events_.foregroundRenderFailed) events_.foregroundRenderFailed(id);
    if (in_.store.library.contains(id)) {
        applyWrite(id, renderFailedWrite(RenderPriority::foreground, in_.text));
        // The failure is kept across a restart.
        notify(events_.failureShown);
    }
    in_.store.backgroundMasterVersionProgress.mutate([&](auto& progress) { progress.erase(request); });
    notify(events_.versionStateChanged);
    if (events_.alertUser)
        events_.alertUser(UserFacingError{Uuid::random(), in_.text("error.localMasteringFailed.title"),
                                          describeError(error)});
    endForegroundRequest(request);
}

// --- One background version ---

void MasterRenderCoordinator::showVersionQueued(const BackgroundMasterVersionRequest& request,
                                                const std::string& note, double progress) {
    if (!isVersionInView(request)) return;
    const double shown = std::clamp(std::isnan(progress) ? 0.0 : progress, 0.0, 0.99);
    applyWrite(request.trackID, renderQueuedWrite(RenderPriority::background, shown, in_.text, note));
}

void MasterRenderCoordinator::markVersionInViewFailed(const BackgroundMasterVersionRequest& request) {
    if (!isVersionInView(request)) return;
    applyWrite(request.trackID, renderFailedWrite(RenderPriority::background, in_.text));
}

Task<void> MasterRenderCoordinator::renderVersion(BackgroundMasterVersionRequest request,
                                                  Float32AudioClipPtr source, Lifetime life) {
    const MasterRenderRequest render = masterRenderRequest(request.trackID, RenderPriority::background,
                                                           optionSources(request.trackID), request.version);
    const MasteringOptions renderOptions = render.options;
    // The track shows this render's steps only while the user looks at its version.
    const bool inView =
        renderPathRule(RenderPriority::background).trackShowsSteps == TrackShowsSteps::always ||
        isVersionInView(request);
    const CancellationToken cancellation = co_await currentCancellation();
    co_await checkCancellation();
    if (inView) applyWrite(request.trackID, renderQueuedWrite(RenderPriority::background, 0.02, in_.text));
    std::optional<PremiumFinishingPack> pack;
    try {
        pack = loadFinishingPack(request.version);
    } catch (...) {
        failVersion(request, inView, describeError(std::current_exception()));
        co_return;
    }
    co_await checkCancellation();

    // The loop's one render: its reports count while its ticket does (stored, failed or cancelled, it
    // ends, and a late report changes nothing).
    const MasterRenderTickets::Ticket ticket = tickets_.begin(render);
    MasteringProgressCallback progress =
        routeRenderProgress(in_.runtime.executor, life, tickets_, ticket,
                            [this, request, inView](int stage, const std::string& message, double fraction) {
                                reportVersionProgress(request, inView, stage, message, fraction);
                            });
    std::optional<MasterRenderResult> result;
    std::string failure;
    try {
        // A version the user is waiting for renders like a foreground master; the others give way.
        auto rendering =
            inView ? in_.service.master(source, renderOptions, *pack, std::move(progress))
                   : in_.service.masterInBackground(source, renderOptions, *pack, std::move(progress));
        auto waiting = awaitFuture(std::move(rendering), WorkPriority::utility, "background master");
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
    tickets_.end(ticket);
    // Ended by the quit (its tools were stopped): not a failure of this version, and nothing to report.
    if (!result && in_.isQuitting && in_.isQuitting()) throw CancellationError();
    if (!result) {
        failVersion(request, inView, failure);
        co_return;
    }
    co_await checkCancellation();
    if (!in_.store.library.contains(request.trackID)) co_return;
    if (!result->masteredClip) {
        failVersion(request, inView, "The engine returned no master.");
        co_return;
    }

    // Shared with the store's answer, which may come after this render was cancelled and has ended.
    auto written = std::make_shared<OneShot<MasterStoreOutcome>>(in_.runtime.executor);
    auto storing = written->wait();
    in_.masters.persistInBackground(
        result->masteredClip, request.trackID, renderOptions, request.version,
        [this, request] {
            return becomesCurrent(RenderPriority::background, request.trackID, request.version);
        },
        [written](MasterStoreOutcome outcome) { written->resolve(outcome); });
    const std::optional<MasterStoreOutcome> stored = co_await storing;
    if (!life.isAlive()) co_return;
    // Removed while its file was written: the store took the file away again.
    if (!in_.store.library.contains(request.trackID) || stored == MasterStoreOutcome::trackRemoved) co_return;
    const bool current = stored == MasterStoreOutcome::storedAsCurrent;
    if (!stored || *stored == MasterStoreOutcome::failed) {
        const std::string name = in_.text(displayKey(request.version));
        failVersion(
            request, inView,
            AppLocalization::substitute(in_.text("error.masterVersionCreateFailed"), {{"version", name}}));
        co_return;
    }
    completeVersion(request, inView, renderOptions, *result);
    followStore(RenderPriority::background, request.trackID, current);
    if (in_.store.selectedTrackID.get() == request.trackID && events_.tellUser) {
        const std::string name = in_.text(displayKey(request.version));
        events_.tellUser(BannerMessage{
            Uuid::random(),
            AppLocalization::substitute(in_.text("banner.masterVersionReady"), {{"version", name}}),
            "checkmark.circle.fill"});
    }
    announceStored(RenderPriority::background, request.trackID);
    in_.diagnostics("Zantoro background master finished: " + std::string(storedName(request.version)));
    queueOtherVersions(RenderPriority::background, request.trackID, source);
}

void MasterRenderCoordinator::reportVersionProgress(const BackgroundMasterVersionRequest& request,
                                                    bool inView, int stage, const std::string& message,
                                                    double fraction) {
    const double shown = cappedBackgroundRenderProgress(fraction);
    setVersionProgress(shown, request);
    if (!inView) return;
    applyWrite(request.trackID, renderProgressWrite(renderStageFromNumber(stage),
                                                    clampedMasterVersionProgress(shown), message));
}

void MasterRenderCoordinator::clearLoading(const BackgroundMasterVersionRequest& request) {
    in_.store.loadingMasterVersions.mutate([&](auto& loading) {
        if (auto it = loading.find(request.trackID); it != loading.end()) {
            it->second.erase(request.version);
            if (it->second.empty()) loading.erase(it);
        }
    });
}

void MasterRenderCoordinator::completeVersion(const BackgroundMasterVersionRequest& request, bool inView,
                                              const MasteringOptions& options,
                                              const MasterRenderResult& result) {
    setVersionProgress(1.0, request);
    clearLoading(request);
    if (auto it = in_.store.failedMasterVersions.get().find(request.trackID);
        it != in_.store.failedMasterVersions.get().end() && it->second.count(request.version))
        in_.store.failedMasterVersions.mutate([&](auto& failed) { failed[request.trackID].erase(request.version); });
    if (inView) {
        // The version the user is looking at reads as that song's fresh master.
        const RenderReadyWrites writes = renderReadyWrites(
            RenderReadyInput{RenderPriority::background, &result, options, true, true}, in_.text);
        applyWrite(request.trackID, writes.beforeProgress);
        applyWrite(request.trackID, writes.afterProgress);
    }
    recordLoudnessOutcome(request.trackID, request.version, options.loudness, result);
    in_.store.masterVersionStateRevision = in_.store.masterVersionStateRevision.get() + 1;
    notify(events_.versionStateChanged);
}

void MasterRenderCoordinator::failVersion(const BackgroundMasterVersionRequest& request, bool inView,
                                          const std::string& description) {
    if (inView && in_.store.library.contains(request.trackID)) {
        applyWrite(request.trackID, renderFailedWrite(RenderPriority::background, in_.text));
        notify(events_.failureShown);
    }
    setVersionProgress(std::nullopt, request);
    clearLoading(request);
    in_.store.failedMasterVersions.mutate([&](auto& failed) { failed[request.trackID].insert(request.version); });
    in_.store.masterVersionStateRevision = in_.store.masterVersionStateRevision.get() + 1;
    notify(events_.versionStateChanged);
    in_.diagnostics("Zantoro " + std::string(storedName(request.version)) +
                    " background master failed: " + description);
}

// --- An export's pass ---

void MasterRenderCoordinator::applyPassWrite(const Uuid& trackID, const TrackRenderWrite& write) {
    // The version buttons follow the track's stage: a pass that ends (or fails) must not leave one loading.
    if (in_.store.library.update(trackID, [&](MasterTrack& track) { applyTrackRenderWrite(track, write); }))
        notify(events_.versionStateChanged);
}

void MasterRenderCoordinator::showExportFailed(const Uuid& trackID) {
    applyPassWrite(trackID, renderFailedWrite(RenderPriority::exportPass, in_.text));
}

void MasterRenderCoordinator::reportPassProgress(const BackgroundMasterVersionRequest& request,
                                                 const PassProgress& passProgress, int stage,
                                                 const std::string& message, double fraction) {
    if (!in_.store.library.contains(request.trackID)) return;
    const std::optional<RenderStage> reported = renderStageFromNumber(stage);
    if (!reported) return;  // not a stage this build knows
    // A fraction that is not a number shows as 0 (it would poison the stored progress and the overlay).
    const double shown = std::isnan(fraction) ? 0.0 : fraction;
    applyPassWrite(request.trackID, renderProgressWrite(*reported, shown, message));
    setVersionProgress(shown, request);
    if (passProgress) passProgress(*reported, message, fraction);
}

Task<Float32AudioClipPtr> MasterRenderCoordinator::renderExportPass(
    Uuid trackID, MasteringOptions options, PremiumFinishingPack pack, Float32AudioClipPtr source,
    std::string queuedNote, std::function<void()> passQueued, PassProgress passProgress) {
    const MasterTrack* entry = in_.store.library.find(trackID);
    if (!entry) throw CancellationError();  // the caller checked: nothing to render for a song that went
    // What the track says before the pass: it says it again when the pass's master cannot be stored.
    TrackRenderWrite beforePass;
    beforePass.stage = entry->stage;
    beforePass.progress = entry->progress;
    beforePass.lastRenderNote = entry->lastRenderNote;
    const BackgroundMasterVersionRequest request{trackID, options.dynamics};
    applyPassWrite(trackID,
                   renderQueuedWrite(RenderPriority::exportPass, 0.04, in_.text, std::move(queuedNote)));
    setForegroundRequest(request);
    setVersionProgress(0.04, request);
    if (passQueued) passQueued();

    // Reports come from the engine's threads, each applied on the main thread while this pass's ticket is
    // current; one that arrives after the pass ended never overwrites what the end wrote.
    const MasterRenderTickets::Ticket ticket =
        tickets_.begin(MasterRenderRequest{trackID, options.dynamics, options, RenderPriority::exportPass});
    MasteringProgressCallback progress = routeRenderProgress(
        in_.runtime.executor, lifetime_.lifetime(), tickets_, ticket,
        [this, request, passProgress](int stage, const std::string& message, double fraction) {
            reportPassProgress(request, passProgress, stage, message, fraction);
        });
    const Lifetime life = lifetime_.lifetime();
    std::exception_ptr failure;
    MasterRenderResult result;
    try {
        std::future<MasterRenderResult> rendering =
            in_.service.master(source, options, pack, std::move(progress));
        auto waiting =
            awaitFuture(std::move(rendering), WorkPriority::userInitiated, std::string("export master pass"));
        result = co_await waiting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life.isAlive()) {
        if (failure) std::rethrow_exception(failure);
        co_return result.masteredClip;
    }
    tickets_.end(ticket);
    if (failure) {
        endForegroundRequest(request);
        // No version button may stay "loading" after a failed pass.
        setVersionProgress(std::nullopt, request);
        std::rethrow_exception(failure);
    }

    // Written off the main thread, and always the track's current master: the pass writes its options as
    // the track's own. The export goes on with the clip whether or not it could be stored.
    bool stored = false;
    if (in_.store.library.contains(trackID)) {
        auto written = std::make_shared<OneShot<MasterStoreOutcome>>(in_.runtime.executor);
        auto storing = written->wait();
        in_.masters.persistInBackground(
            result.masteredClip, trackID, options, options.dynamics,
            [this, trackID, version = options.dynamics] {
                return becomesCurrent(RenderPriority::exportPass, trackID, version);
            },
            [written](MasterStoreOutcome outcome) { written->resolve(outcome); });
        const std::optional<MasterStoreOutcome> outcome = co_await storing;
        if (!life.isAlive()) co_return result.masteredClip;
        stored = outcome == MasterStoreOutcome::storedAsCurrent || outcome == MasterStoreOutcome::stored;
    }
    if (!stored && in_.store.library.contains(trackID)) {
        // The library keeps the previous master: the track must not claim the new one (its options,
        // metrics, ready stage), or a save would record options the stored master was not made with.
        applyPassWrite(trackID, beforePass);
        setVersionProgress(std::nullopt, request);
        const MasterTrack* track = in_.store.library.find(trackID);
        UserFacingError alert{
            Uuid::random(), in_.text("error.librarySaveFailed.title"),
            "The master made for exporting " + (track ? "“" + track->name + "”" : std::string("the song")) +
                " could not be stored in the library. The song keeps its previous master and settings."};
        if (events_.alertUserMustSee)
            events_.alertUserMustSee(std::move(alert));
        else if (events_.alertUser)
            events_.alertUser(std::move(alert));
    } else if (in_.store.library.contains(trackID)) {
        recordLoudnessOutcome(trackID, options.dynamics, options.loudness, result);
        // Each half is one change of the track: the overlay and the list see the pass end at once.
        const RenderReadyWrites writes =
            renderReadyWrites(RenderReadyInput{RenderPriority::exportPass, &result, options}, in_.text);
        applyPassWrite(trackID, writes.beforeProgress);
        setVersionProgress(1.0, request);
        applyPassWrite(trackID, writes.afterProgress);
        announceStored(RenderPriority::exportPass, trackID);
        followStore(RenderPriority::exportPass, trackID, true);
    }
    endForegroundRequest(request);
    co_return result.masteredClip;
}

}  // namespace zantoro
