#include <atomic>

#include <malloc.h>

#include "localization/app_localization.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/library/library_recovery.h"

namespace zantoro {

namespace {

// A second view model would restore and then save the same library behind the first one's back.
std::atomic<bool> viewModelExists{false};

// The restore leaves the overviews of tracks not on screen to be decoded when first used; the pool
// decodes them now, in library order, a batch of tracks per job, so whichever is shown or saved first
// finds its own decoded (or decodes only that one). The jobs hold their own copies of the overviews.
void decodeOverviewsInBackground(WorkerPool& pool, const std::vector<MasterTrack>& library,
                                 const AudioReferenceMap& references) {
    constexpr size_t kTracksPerJob = 64;
    std::vector<WaveformOverview> batch;
    // The launch's reading of a large manifest leaves megabytes freed in the heap: the last job gives
    // them back to the system, off the launch's path.
    bool submitted = false;
    auto submit = [&](bool last) {
        if (batch.empty() && !(last && submitted)) return;
        submitted = true;
        pool.submit(
            WorkPriority::utility,
            [overviews = std::move(batch), last] {
                for (const auto& o : overviews) o.size();
                if (last) malloc_trim(0);
            },
            "library overviews");
        batch = {};
    };
    auto add = [&](const WaveformOverview& overview) {
        if (!overview.isDecoded()) batch.push_back(overview);
    };
    size_t tracks = 0;
    for (const MasterTrack& track : library) {
        for (const auto* overview : {&track.waveformValues, &track.rmsWaveformValues,
                                     &track.masteredWaveformValues, &track.masteredRMSWaveformValues})
            add(*overview);
        if (auto reference = references.find(track.id); reference != references.end())
            for (const auto* map : {&reference->second.masteredVersionWaveformValues,
                                    &reference->second.masteredVersionRMSWaveformValues})
                for (const auto& [version, overview] : *map) add(overview);
        if (++tracks % kTracksPerJob == 0) submit(false);
    }
    submit(true);
}

}  // namespace

MasteringStudioViewModel::MasteringStudioViewModel(StudioDependencies dependencies)
    : runtime_(dependencies.runtime),
      service_(dependencies.service),
      player_(dependencies.player),
      settings_(dependencies.settings),
      folders_(std::move(dependencies.folders)),
      diagnostics_(std::move(dependencies.diagnostics)),
      text_(std::move(dependencies.text)),
      localization_(dependencies.localization) {
    if (viewModelExists.exchange(true))
        throw Error("Zantoro.Studio", 1, "Zantoro is already showing its studio in this process.");
    if (!diagnostics_) diagnostics_ = [](std::string_view) {};
    if (!text_) text_ = [](std::string_view key) { return std::string(key); };
    alerts_ = std::make_unique<StudioAlerts>(StudioAlerts::Dependencies{store_, runtime_.scheduler, text_});
    playbackFeed_ = std::make_unique<PlaybackFeed>(
        PlaybackFeed::Dependencies{store_, runtime_, player_, folders_, text_, diagnostics_,
                                   [this](DynamicsStyle version) {
                                       return masterVersions_->masterVersionAvailability(version) ==
                                              MasterVersionAvailability::ready;
                                   }},
        playbackFeedEvents());
    controls_ = std::make_unique<MasteringControls>(
        MasteringControls::Dependencies{store_, runtime_, player_, *playbackFeed_, text_, localization_,
                                        [this] { return exportFlow_->isExportFlowActive().get(); }},
        masteringControlsEvents());
    makeLibraryUnits();

    // The restore reads no instance state; it runs before the library is published.
    PersistedLibraryState state = restoreLibrary(
        folders_, text_, diagnostics_, std::chrono::system_clock::now(), OverviewDecoding::whenFirstUsed);
    // Before this session writes anything: what an interrupted one set out to delete goes, and songs whose
    // audio no library names come back as recovered songs.
    const std::optional<UserFacingError> recoveredSongs =
        finishInterruptedSession(folders_, saves_->journal(), state, text_, diagnostics_);
    saves_->audioFolderUnlistable(state.unlistableAudioFolder);
    decodeOverviewsInBackground(runtime_.pool, state.library, state.audioReferences);

    store_.library.setInitial(std::move(state.library));
    store_.selectedTrackID.setInitial(state.selectedTrackID);
    store_.options.setInitial(state.selectedOptions.value_or(MasteringOptions::defaultOptions()));
    wireRenderCoordinator();
    wireExportFlow();
    installObservers();
    wireMasterVersions();
    wireFirstMasters();

    // An ordinary assignment: its observer runs against the old value (mastered) while no audio or
    // reference is resident yet, so the save it may start finds nothing to write and is refused.
    store_.previewSource = PreviewSource::original;

    store_.originalClips = std::move(state.originalClips);
    store_.masteredClips = std::move(state.masteredClips);
    store_.audioReferences = std::move(state.audioReferences);
    saves_->carryTracks(std::move(state.carriedTracks));
    playbackFeed_->installPlaybackWindowHandlers();
    selection_->syncSelectionState();
    masterVersions_->refreshMasterVersionButtonStates();
    selection_->activateSelectionAudio(store_.selectedTrackID.get());
    // Songs still waiting for their first master when the studio last quit were told "mastered in turn":
    // they wait again, ahead of the restored versions, and the first starts once the launch is over.
    firstMasters_->requeueSongsLeftWaiting();
    masterVersions_->enqueueRestoredMasterVersions();
    masterVersions_->refreshMasterVersionButtonStates();

    player_.publishedStateChanged = lifetime_.wrap([this] { emitChange(StudioChange::playback); });
    alerts_->tellUserAboutRestoreProblems(state.setAsideManifests, state.restoredFromBackup,
                                          saves_->carriedTracks().size(), state.unlistableAudioFolder);
    if (recoveredSongs) {
        // Saved at once: from now on a library names them, and they are told of only this once. It waits
        // behind a restore problem told at the same launch rather than covering it.
        saves_->save(false, false);
        alerts_->presentInTurn(*recoveredSongs);
    }
    runtime_.executor.post(lifetime_.wrap([this] { firstMasters_->advance(); }));
}

MasteringStudioViewModel::~MasteringStudioViewModel() {
    lifetime_.invalidate();
    player_.publishedStateChanged = nullptr;
    viewModelExists = false;
}

void MasteringStudioViewModel::installObservers() {
    // The selection observes its own properties: first, so its effects precede the coarse notifications.
    wireSelection();

    // Coarse notifications after each property's own observer. They need no old value.
    auto emitOn = [this](auto& property, StudioChange change) {
        property.observeDidChange([this, change] { emitChange(change); });
    };
    store_.library.observe([this](const TrackChange&) { emitChange(StudioChange::library); });
    emitOn(store_.selectedTrackID, StudioChange::selection);
    emitOn(store_.options, StudioChange::controls);
    emitOn(store_.previewSource, StudioChange::controls);
    emitOn(store_.pendingPreviewSwitch, StudioChange::controls);
    emitOn(store_.loudnessMatchEnabled, StudioChange::controls);
    emitOn(store_.isDropTargeted, StudioChange::playback);
    emitOn(store_.preparingPlaybackTrackID, StudioChange::playback);
    emitOn(store_.banner, StudioChange::notices);
    emitOn(store_.presentedError, StudioChange::notices);
    emitOn(exportFlow_->exportPresentation(), StudioChange::exportFlow);
    emitOn(exportFlow_->isExportFlowActive(), StudioChange::exportFlow);
    emitOn(store_.realtimeMasteredPreviews, StudioChange::livePreview);
    emitOn(store_.loadingMasterVersions, StudioChange::masterVersions);
    emitOn(store_.failedMasterVersions, StudioChange::masterVersions);
    emitOn(store_.backgroundMasterVersionProgress, StudioChange::masterVersions);
    emitOn(store_.foregroundMasterVersionRequests, StudioChange::masterVersions);
    emitOn(store_.masterVersionStateRevision, StudioChange::masterVersions);
    emitOn(store_.masterLoudnessShortfalls, StudioChange::masterVersions);
}

uint64_t MasteringStudioViewModel::observeChanges(ChangeObserver observer) {
    changeObservers_.emplace(++lastChangeObserverID_, std::move(observer));
    return lastChangeObserverID_;
}

void MasteringStudioViewModel::removeChangeObserver(uint64_t id) {
    changeObservers_.erase(id);
}

void MasteringStudioViewModel::emitChange(StudioChange change) {
    auto observers = changeObservers_;  // an observer may unsubscribe while it runs
    for (auto& [id, observer] : observers)
        if (changeObservers_.count(id)) observer(change);
}

void MasteringStudioViewModel::flushPendingChanges() {
    // A note typed and not saved is kept as the song's notes, not lost with the window.
    const bool notesStored = controls_->storeTrackNotesDraftsForQuit();
    const bool pending =
        notesStored || saves_->isSavePending() || controls_->pendingLiveOptionsSelectionSync().has_value();
    controls_->flushPendingLiveOptions(false);
    if (pending) saves_->save(false, false);
    imports_->cancelForQuit();
    // No version render starts from now on; the one under way ends with the tools the quit ends, and its
    // failure then says nothing about the song.
    masterVersions_->stopForQuit();
    // The process ends next: the snapshots under way and queued (and the library file work before them)
    // reach the disk now, here if no worker has them yet.
    saves_->finishAllHere();
}

}  // namespace zantoro
