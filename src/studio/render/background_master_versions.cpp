// The master versions as one unit: availability and buttons; the queue of versions still to be rendered
// in the background (per track, which versions and which resident source they may use, handed out the
// selected track first and within a track from its current version on); the single loop that renders
// them one at a time; the record of a switch.

#include "studio/render/background_master_versions.h"

#include <algorithm>
#include <cmath>

#include "localization/app_localization.h"
#include "model/finishing_pack_loading.h"
#include "model/render_stage.h"
#include "runtime/future_bridge.h"
#include "studio/library/persisted_audio_reference.h"
#include "studio/library/waveform_display.h"

namespace zantoro {

// Keeps a per-track set of versions still to be made and turns it, with the store's marks, into
// the states of the selected song's buttons. Enqueueing puts missing versions into work_ and marks
// them loading, then schedules a coroutine loop. The loop moves one request at a time from work_
// into activeRequest_, finds a complete source clip and awaits the render unit, so a version under
// way is found in activeRequest_ and no longer in work_. Changes to the queue's marks are followed
// by a raised revision and a button refresh. Loop numbers let a replaced loop end without
// disturbing its successor.
MasterVersions::MasterVersions(Dependencies dependencies)
    : store_(dependencies.store),
      runtime_(dependencies.runtime),
      renders_(dependencies.renders),
      folders_(std::move(dependencies.folders)),
      text_(std::move(dependencies.text)),
      diagnostics_(std::move(dependencies.diagnostics)),
      storedVersions_(std::move(dependencies.storedVersions)),
      isFinishingPackAvailable_(std::move(dependencies.isFinishingPackAvailable)),
      isSourceAudioAvailable_(std::move(dependencies.isSourceAudioAvailable)),
      isHeldBack_(std::move(dependencies.isHeldBack)) {
    // These three callbacks may be left unset and get a default, so they are called without a
    // test; text_ then answers with the key itself. The other three have none and must be
    // supplied, because calling an empty std::function throws.
    if (!isHeldBack_) isHeldBack_ = [] { return false; };
    if (!diagnostics_) diagnostics_ = [](std::string_view) {};
    if (!text_) text_ = [](std::string_view key) { return std::string(key); };
    // The background versions wait while a foreground render (mastering, an export's pass) runs. However
    // its entry ends (finished, failed, dropped with its track), the queue goes on.
    store_.foregroundMasterVersionRequests.observeDidChange(lifetime_.wrap([this] {
        // The observer also runs when an entry is added, so the queue resumes only once no
        // foreground work is left.
        if (!renders_.hasForegroundWork()) resumeBackgroundMasterVersionsAfterForeground();
    }));
}

MasterVersions::~MasterVersions() {
    // Ended before the members are destroyed: a loop suspended in a read or a render finds its
    // lifetime over when it resumes and returns without touching this object.
    lifetime_.invalidate();
}

// --- The selected song's versions ---

std::set<DynamicsStyle> MasterVersions::persistedMasterVersions(const Uuid& id) const {
    return storedVersions_(id);
}

bool MasterVersions::isMasterVersionQueued(DynamicsStyle version, const Uuid& id) const {
    // The request being rendered was already taken out of work_, so it has to be tested on its
    // own.
    if (activeRequest_ == BackgroundMasterVersionRequest{id, version}) return true;
    auto work = work_.find(id);
    return work != work_.end() && work->second.versions.count(version) > 0;
}

namespace {

// The version the track's foreground render makes (or the one the controls show while it is busy).
bool rendersInForeground(const MasterTrack& track, DynamicsStyle version,
                         const std::map<Uuid, BackgroundMasterVersionRequest>& requests,
                         const MasteringOptions& options) {
    // Two versions can match at once. If the entry names version A while the controls show B, A
    // matches by its request and B by the options, so both are shown as the foreground render's.
    auto request = requests.find(track.id);
    if (request != requests.end() && request->second == BackgroundMasterVersionRequest{track.id, version})
        return true;
    return options.dynamics == version;
}

}  // namespace

// The first matching test wins, so their order is the rule. A busy foreground render hides a
// stored file, a stored file stays ready even when its finishing pack is unavailable, and a queued
// retry hides an earlier failure. moreDynamic skips the pack test here.
MasterVersionAvailability MasterVersions::masterVersionAvailability(DynamicsStyle version) const {
    const MasterTrack* track = selectedTrack();
    if (!track) return MasterVersionAvailability::unavailable;
    if (StudioStore::isBusy(*track) &&
        rendersInForeground(*track, version, store_.foregroundMasterVersionRequests.get(),
                            store_.options.get()))
        return MasterVersionAvailability::loading;
    if (persistedMasterVersions(track->id).count(version)) return MasterVersionAvailability::ready;
    if (version != DynamicsStyle::moreDynamic && !isFinishingPackAvailable_(version))
        return MasterVersionAvailability::unavailable;
    if (isMasterVersionQueued(version, track->id)) return MasterVersionAvailability::loading;
    const auto& failed = store_.failedMasterVersions.get();
    if (auto entry = failed.find(track->id); entry != failed.end() && entry->second.count(version))
        return MasterVersionAvailability::failed;
    return MasterVersionAvailability::unavailable;
}

std::optional<double> MasterVersions::masterVersionProgress(DynamicsStyle version) const {
    const MasterTrack* track = selectedTrack();
    if (!track) return std::nullopt;
    const auto& stored = store_.backgroundMasterVersionProgress.get();
    auto entry = stored.find(BackgroundMasterVersionRequest{track->id, version});
    if (StudioStore::isBusy(*track) &&
        rendersInForeground(*track, version, store_.foregroundMasterVersionRequests.get(),
                            store_.options.get())) {
        // Two sources may report on the same render and the larger one is shown. With 0.4 stored
        // and 0.25 from the track the answer is 0.4; with nothing stored it is 0.25.
        const double own = clampedMasterVersionProgress(track->progress);
        if (entry == stored.end()) return own;
        return std::max(entry->second, own);
    }
    if (entry == stored.end()) return std::nullopt;
    return entry->second;
}

void MasterVersions::refreshMasterVersionButtonStates() {
    std::map<DynamicsStyle, MasterVersionButtonState> states;
    for (DynamicsStyle version : allDynamicsStyles)
        states[version] =
            MasterVersionButtonState{masterVersionAvailability(version), masterVersionProgress(version)};
    // Refreshing is called after many small changes; an equal map is not published again, so
    // observers hear only of real differences.
    if (states == masterVersionButtonStates.get()) return;
    masterVersionButtonStates = std::move(states);
}

std::optional<MasterLoudnessShortfall> MasterVersions::selectedMasterLoudnessShortfall() const {
    const MasterTrack* track = selectedTrack();
    if (!track || !track->hasMasteredAudio) return std::nullopt;
    const auto& all = store_.masterLoudnessShortfalls.get();
    const auto forTrack = all.find(track->id);
    if (forTrack == all.end()) return std::nullopt;
    // Looked up by the version the controls show, which for the selected track is the one the user
    // sees, not by the options last stored in the track.
    const auto shortfall = forTrack->second.find(store_.options.get().dynamics);
    if (shortfall == forTrack->second.end()) return std::nullopt;
    return shortfall->second;
}

MasteringOptions MasterVersions::masterVersionRenderOptions(DynamicsStyle version, const Uuid& id) const {
    return masterRenderRequest(id, RenderPriority::background, renders_.optionSources(id), version).options;
}

// All lookups that can fail come before the first write, so a false result leaves both the
// reference and the library entry as they were.
bool MasterVersions::recordSwitch(DynamicsStyle version, const Uuid& id,
                                  const MasteringOptions& versionOptions) {
    const MasterTrack* found = store_.library.find(id);
    auto reference = store_.audioReferences.find(id);
    if (!found || reference == store_.audioReferences.end()) return false;

    std::optional<std::string> filename;
    if (auto named = reference->second.masteredVersionFilenames.find(version);
        named != reference->second.masteredVersionFilenames.end())
        filename = named->second;
    else if (version == DynamicsStyle::moreDynamic)
        filename = reference->second.masteredFilename;
    if (!filename || filename->empty()) return false;

    // Two sets of options are kept apart: versionOptions become the current settings, while
    // rendered describes what the stored audio was made with. The reference's record for the
    // version is preferred, then the track's, and the settings passed in serve only when neither
    // has one.
    MasteringOptions rendered = versionOptions;
    if (auto r = reference->second.lastRenderedVersionOptions.find(version);
        r != reference->second.lastRenderedVersionOptions.end())
        rendered = r->second;
    else if (auto o = found->masterVersionOptions.find(version); o != found->masterVersionOptions.end())
        rendered = o->second;

    reference->second.masteredFilename = *filename;
    reference->second.hasMasteredAudio = true;
    reference->second.options = versionOptions;
    reference->second.lastRenderedOptions = rendered;

    const std::string name = text_(displayKey(version));
    // A missing or unusable waveform becomes an empty one, so the track does not go on showing the
    // peaks of the version it was switched from.
    auto usable = [](const std::map<DynamicsStyle, WaveformOverview>& values, DynamicsStyle v) {
        auto it = values.find(v);
        return it != values.end() && isUsableWaveform(it->second) ? it->second : WaveformOverview();
    };
    const WaveformOverview peaks = usable(reference->second.masteredVersionWaveformValues, version);
    const WaveformOverview rms = usable(reference->second.masteredVersionRMSWaveformValues, version);
    store_.library.update(id, [&](MasterTrack& t) {
        t.options = versionOptions;
        t.lastRenderedOptions = rendered;
        t.hasMasteredAudio = true;
        // A failed track keeps the note of its failure: the list shows the two together.
        if (t.stage != RenderStage::failed)
            t.lastRenderNote =
                AppLocalization::substitute(text_("renderNote.masterVersionReady"), {{"version", name}});
        t.masteredWaveformValues = peaks;
        t.masteredRMSWaveformValues = rms;
    });
    return true;
}

// --- The queue ---

bool MasterVersions::canPrepareBackgroundMasterVersions(const Uuid& id) const {
    const MasterTrack* track = store_.library.find(id);
    if (!track || !isSourceAudioAvailable_(id)) return false;
    // Versions follow a first master. Either the original is there with options it was last
    // rendered with, or the track or its reference records mastered audio. A song with none of
    // these queues nothing, even when its source is at hand.
    if ((track->hasOriginalAudio && track->lastRenderedOptions) || track->hasMasteredAudio) return true;
    auto reference = store_.audioReferences.find(id);
    return reference != store_.audioReferences.end() && reference->second.hasMasteredAudio;
}

void MasterVersions::enqueueBackgroundMasterVersions(const Uuid& id) {
    if (!canPrepareBackgroundMasterVersions(id)) return;
    const Float32AudioClip* complete = StudioStore::completeClipIn(store_.originalClips, id);
    // The raw pointer only answers whether the clip is complete; the shared pointer from the map
    // is what the queue keeps. With null the loop reads the stored source when the track's turn
    // comes.
    enqueueBackgroundMasterVersions(id, complete ? store_.originalClips.at(id) : nullptr);
}

std::vector<DynamicsStyle> MasterVersions::availableMasterVersionsInPriorityOrder(const Uuid& id) const {
    DynamicsStyle current = DynamicsStyle::moreDynamic;
    // For the selected track the controls' version counts, since it can differ from the one stored
    // in the track. An id that is not in the library starts at moreDynamic.
    if (store_.selectedTrackID.get() == id)
        current = store_.options.get().dynamics;
    else if (const MasterTrack* track = store_.library.find(id))
        current = track->options.dynamics;
    std::vector<DynamicsStyle> order;
    // The enum value serves as an index, so allDynamicsStyles must list the versions in the order
    // of their values, starting at zero. The list is then walked once around: with four entries
    // and the current one at index 2, the order is 2, 3, 0, 1.
    const size_t first = static_cast<size_t>(current);
    for (size_t step = 0; step < allDynamicsStyles.size(); ++step) {
        const DynamicsStyle version = allDynamicsStyles[(first + step) % allDynamicsStyles.size()];
        // Looked up once per launch: this runs at every stored master and library write.
        if (isFinishingPackAvailable_(version)) order.push_back(version);
    }
    return order;
}

// Counts waiting versions as well as the one being rendered, which keeps queueMissingVersions from
// adding a version that is already under way.
std::set<DynamicsStyle> MasterVersions::activeRequestVersions(const Uuid& id) const {
    std::set<DynamicsStyle> versions;
    if (auto work = work_.find(id); work != work_.end()) versions = work->second.versions;
    if (activeRequest_ && activeRequest_->trackID == id) versions.insert(activeRequest_->version);
    return versions;
}

// Adds the track's missing versions to the queue's work and returns them; the published version state
// is left to the caller.
std::vector<DynamicsStyle> MasterVersions::queueMissingVersions(const Uuid& id,
                                                                const Float32AudioClipPtr& sourceClip) {
    // A null clip is accepted and means the source is read later; only a clip that is present but
    // incomplete is turned away.
    if (sourceClip && !sourceClip->isComplete()) return {};
    if (!canPrepareBackgroundMasterVersions(id)) return {};
    const std::set<DynamicsStyle> persisted = persistedMasterVersions(id);
    const std::set<DynamicsStyle> active = activeRequestVersions(id);
    std::vector<DynamicsStyle> added;
    for (DynamicsStyle version : availableMasterVersionsInPriorityOrder(id))
        if (!persisted.count(version) && !active.count(version)) added.push_back(version);
    if (added.empty()) return {};
    // The entry is made only once there is something to add, so work_ gains no track with an empty
    // set. An existing entry is extended, and a null source leaves the clip it already holds in
    // place.
    auto [work, inserted] = work_.try_emplace(id);
    if (sourceClip) work->second.sourceClip = sourceClip;
    work->second.versions.insert(added.begin(), added.end());
    return added;
}

void MasterVersions::enqueueBackgroundMasterVersions(const Uuid& id, const Float32AudioClipPtr& sourceClip) {
    const std::vector<DynamicsStyle> added = queueMissingVersions(id, sourceClip);
    if (added.empty()) return;
    store_.loadingMasterVersions.mutate(
        [&](auto& loading) { loading[id].insert(added.begin(), added.end()); });
    // A failure mark does not keep a version from being queued again; queueing it takes the mark
    // away, so an old failure cannot show once the new attempt has left the queue.
    store_.failedMasterVersions.mutate([&](auto& failed) {
        auto& set = failed[id];
        for (DynamicsStyle version : added) set.erase(version);
    });
    store_.masterVersionStateRevision = store_.masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
    scheduleBackgroundMasterVersionRender();
}

void MasterVersions::enqueueRestoredMasterVersions() {
    std::vector<Uuid> order;
    if (const MasterTrack* selected = selectedTrack()) order.push_back(selected->id);
    for (const auto& track : store_.library.get())
        if (store_.selectedTrackID.get() != track.id) order.push_back(track.id);
    // The whole library in one change of the published version state: every change copies the state for
    // its observers, which for a large library made the launch quadratic.
    std::vector<std::pair<Uuid, std::vector<DynamicsStyle>>> queued;
    // queueMissingVersions touches only work_, which lets the published marks wait until every
    // track has been gone through.
    for (const Uuid& id : order) {
        const Float32AudioClip* complete = StudioStore::completeClipIn(store_.originalClips, id);
        auto added = queueMissingVersions(id, complete ? store_.originalClips.at(id) : nullptr);
        if (!added.empty()) queued.emplace_back(id, std::move(added));
    }
    if (queued.empty()) return;
    store_.loadingMasterVersions.mutate([&](auto& loading) {
        for (const auto& [id, added] : queued) loading[id].insert(added.begin(), added.end());
    });
    store_.failedMasterVersions.mutate([&](auto& failed) {
        for (const auto& [id, added] : queued) {
            auto& set = failed[id];
            for (DynamicsStyle version : added) set.erase(version);
        }
    });
    store_.masterVersionStateRevision = store_.masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
    scheduleBackgroundMasterVersionRender();
}

std::vector<Uuid> MasterVersions::tracksWithBackgroundWork() const {
    std::vector<Uuid> ids;
    // A set for the test of "already listed": a large library queues work for every track at launch.
    std::set<Uuid> listed;
    auto add = [&](const Uuid& id) {
        if (work_.count(id) && listed.insert(id).second) ids.push_back(id);
    };
    if (const auto& selected = store_.selectedTrackID.get()) add(*selected);
    for (const auto& track : store_.library.get()) add(track.id);
    // Catches queued tracks that are no longer in the library, which neither the selection nor the
    // library pass can be relied on to list.
    for (const auto& [id, work] : work_) add(id);
    return ids;
}

// Asking for the next request also tidies the queue: work of tracks gone from the library is
// erased, and versions stored since they were queued are dropped. The request that is returned
// stays in work_ until takeNextBackgroundMasterVersionRequest() removes it.
std::optional<BackgroundMasterVersionRequest> MasterVersions::nextBackgroundMasterVersionRequest() {
    // The tracks in the order of tracksWithBackgroundWork(), each looked at as it comes: the first with a
    // version left answers, so a launch that queues work for every track of a large library does not
    // list them all again for each one.
    std::set<Uuid> seen;
    auto requestFor = [&](const Uuid& id, bool inLibrary) -> std::optional<BackgroundMasterVersionRequest> {
        if (!work_.count(id) || !seen.insert(id).second) return std::nullopt;
        if (!inLibrary && !store_.library.contains(id)) {
            work_.erase(id);
            return std::nullopt;
        }
        const std::set<DynamicsStyle> persisted = persistedMasterVersions(id);
        for (DynamicsStyle version : availableMasterVersionsInPriorityOrder(id)) {
            // Looked up afresh for each version, because dropping one in an earlier round may have
            // erased the whole entry and left an iterator dangling.
            auto work = work_.find(id);
            if (work == work_.end() || !work->second.versions.count(version)) continue;
            if (persisted.count(version)) {
                dropQueuedMasterVersion(version, id);
                continue;
            }
            return BackgroundMasterVersionRequest{id, version};
        }
        return std::nullopt;
    };
    if (const std::optional<Uuid> selected = store_.selectedTrackID.get())
        if (auto request = requestFor(*selected, false)) return request;
    // By index: dropping a version tells observers, which must not leave this loop on a stale vector.
    for (size_t i = 0; i < store_.library->size(); ++i)
        if (auto request = requestFor(store_.library.get()[i].id, true)) return request;
    // The ids are copied first, since requestFor may erase from work_ while the tracks are being
    // visited.
    std::vector<Uuid> rest;
    for (const auto& [id, work] : work_) rest.push_back(id);
    for (const Uuid& id : rest)
        if (auto request = requestFor(id, false)) return request;
    return std::nullopt;
}

std::optional<std::pair<BackgroundMasterVersionRequest, Float32AudioClipPtr>>
MasterVersions::takeNextBackgroundMasterVersionRequest() {
    const auto request = nextBackgroundMasterVersionRequest();
    if (!request) return std::nullopt;
    auto work = work_.find(request->trackID);
    // The clip is copied before the entry can be erased with its last version. The loading mark is
    // left alone, so the button goes on showing loading while the version is rendered.
    Float32AudioClipPtr clip = work->second.sourceClip;
    work->second.versions.erase(request->version);
    if (work->second.versions.empty()) work_.erase(work);
    return std::make_pair(*request, clip);
}

// Takes a version off the queue without marking it failed. An emptied track is removed both from
// work_ and from the loading marks.
void MasterVersions::dropQueuedMasterVersion(DynamicsStyle version, const Uuid& id) {
    auto work = work_.find(id);
    if (work == work_.end()) return;
    work->second.versions.erase(version);
    if (work->second.versions.empty()) work_.erase(work);
    store_.loadingMasterVersions.mutate([&](auto& loading) {
        if (auto it = loading.find(id); it != loading.end()) {
            it->second.erase(version);
            if (it->second.empty()) loading.erase(it);
        }
    });
    store_.masterVersionStateRevision = store_.masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
}

void MasterVersions::updateBackgroundWorkSourceClip(const Float32AudioClipPtr& clip, const Uuid& id) {
    // Acts only while more of the track's versions wait; they then share the clip just read and
    // the file is not read again for each of them.
    if (auto work = work_.find(id); work != work_.end()) work->second.sourceClip = clip;
}

void MasterVersions::markBackgroundMasterVersionFailed(const BackgroundMasterVersionRequest& request,
                                                       const std::string& description) {
    // The waiting versions need the same source, so they fail together. If the request is for A
    // while B and C wait, all three move from loading to failed and the loop goes on with another
    // track.
    std::set<DynamicsStyle> failed{request.version};
    if (auto work = work_.find(request.trackID); work != work_.end()) {
        failed.insert(work->second.versions.begin(), work->second.versions.end());
        work_.erase(work);
    }
    store_.loadingMasterVersions.mutate([&](auto& loading) {
        if (auto it = loading.find(request.trackID); it != loading.end()) {
            for (DynamicsStyle version : failed) it->second.erase(version);
            if (it->second.empty()) loading.erase(it);
        }
    });
    store_.failedMasterVersions.mutate(
        [&](auto& all) { all[request.trackID].insert(failed.begin(), failed.end()); });
    store_.masterVersionStateRevision = store_.masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
    diagnostics_("Zantoro background master preparation failed: " + description);
}

void MasterVersions::cancelBackgroundMasterVersions(const Uuid& id) {
    work_.erase(id);
    // Each mark is looked up before it is changed, so observers of marks the track never had are
    // not woken. Only the revision is raised in every case.
    if (store_.loadingMasterVersions.get().count(id))
        store_.loadingMasterVersions.mutate([&](auto& loading) { loading.erase(id); });
    if (store_.failedMasterVersions.get().count(id))
        store_.failedMasterVersions.mutate([&](auto& failed) { failed.erase(id); });
    if (store_.foregroundMasterVersionRequests.get().count(id))
        store_.foregroundMasterVersionRequests.mutate([&](auto& requests) { requests.erase(id); });
    auto progress = store_.backgroundMasterVersionProgress.get();
    std::erase_if(progress, [&](const auto& entry) { return entry.first.trackID == id; });
    if (progress != store_.backgroundMasterVersionProgress.get())
        store_.backgroundMasterVersionProgress = std::move(progress);
    store_.masterVersionStateRevision = store_.masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
    // activeRequest_ stays set until the cancelled loop has wound down, and until then no second
    // loop is started. The flag makes that loop schedule a successor; without it a cancelled loop
    // would just end and the other tracks would go on waiting.
    if (activeRequest_ && activeRequest_->trackID == id) {
        restartAfterCancellation_ = true;
        renderTask_.cancel();
    }
}

// --- The scheduler loop ---

void MasterVersions::resumeBackgroundMasterVersionsAfterForeground() {
    if (renders_.hasForegroundWork()) return;
    // Posted, so that no render starts from inside the store's change notification. Foreground
    // work may begin again before the post runs, which is why scheduling tests for it once more.
    runtime_.executor.post(lifetime_.wrap([this] { scheduleBackgroundMasterVersionRender(); }));
}

void MasterVersions::scheduleBackgroundMasterVersionRender() {
    if (isQuitting_ || !nextBackgroundMasterVersionRequest()) return;
    // A loop holding a request picks up new work by itself when it is done. One without a request
    // is replaced; setting schedulerLoop_ to 0 disowns it, and as numbers start at 1, no loop ever
    // matches 0.
    if (renderTask_.isValid()) {
        if (activeRequest_) return;
        renderTask_.cancel();
        renderTask_ = AnyTaskHandle();
        schedulerLoop_ = 0;
    }
    // A foreground render never waits behind more than the background render already running: no new
    // one starts while it runs (its end schedules the loop again), nor while imported songs wait for
    // their first master.
    if (renders_.hasForegroundWork() || isHeldBack_()) return;
    const uint64_t loop = ++lastSchedulerLoop_;
    schedulerLoop_ = loop;
    renderTask_ = spawn(runtime_, runBackgroundMasterVersionScheduler(loop, lifetime_.lifetime()));
}

Task<void> MasterVersions::runBackgroundMasterVersionScheduler(uint64_t loop, Lifetime life) {
    const CancellationToken cancellation = co_await currentCancellation();
    bool pausedForForeground = false;
    try {
        while (!cancellation.isCancelled() && !isQuitting_) {
            // Tested before each request, not during one. The loop ends here and does not wait,
            // and a later call to schedule starts a new one.
            if (renders_.hasForegroundWork() || isHeldBack_()) {
                pausedForForeground = true;
                break;
            }
            auto taken = takeNextBackgroundMasterVersionRequest();
            if (!taken) break;
            const BackgroundMasterVersionRequest request = taken->first;
            Float32AudioClipPtr clip = taken->second;
            // Set with no suspension since the request was taken, so nothing else on the main
            // thread can find the version in neither place and queue it twice.
            activeRequest_ = request;
            renders_.setVersionProgress(0.0, request);
            renders_.showVersionQueued(request, text_("renderNote.queuedLocalMastering"), 0.01);
            diagnostics_("Zantoro background master started: " + std::string(storedName(request.version)));

            std::optional<std::string> preparationFailure;
            if (!clip || !clip->isComplete()) {
                clip = nullptr;
                auto reference = store_.audioReferences.find(request.trackID);
                if (reference == store_.audioReferences.end()) {
                    preparationFailure = "The source audio reference is no longer available.";
                } else {
                    // The read runs on the pool, so it gets copies of the reference, the folders
                    // and the diagnostics and does not reach into this object. A failure comes
                    // back as a value in the outcome.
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
                    // The object may be gone after any await; this test has to come before the
                    // first use of a member.
                    if (!life.isAlive()) co_return;
                    if (!read.hasValue()) {
                        preparationFailure = describeError(read.error());
                    } else {
                        const HydratedPersistedAudio& hydrated = read.get();
                        // Patched into the reference as it stands now: a switch or a stored master made
                        // during the read stays.
                        store_.applyHydratedReference(hydrated, request.trackID);
                        updateBackgroundWorkSourceClip(hydrated.sourceClip, request.trackID);
                        // Only the selected track's source is put among the store's resident
                        // clips, and a complete clip that arrived there during the read is kept.
                        if (store_.selectedTrackID.get() == request.trackID &&
                            !StudioStore::completeClipIn(store_.originalClips, request.trackID))
                            store_.originalClips[request.trackID] = hydrated.sourceClip;
                        store_.library.update(request.trackID, [&](MasterTrack& t) {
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
                renders_.markVersionInViewFailed(request);
                renders_.setVersionProgress(std::nullopt, request);
                activeRequest_.reset();
                continue;
            }
            // A cancel that came during the read is honoured here, before an expensive render is
            // begun for a track that may have been removed.
            if (cancellation.isCancelled()) break;
            auto rendering = renders_.renderVersion(request, clip, life);
            co_await std::move(rendering);
            if (!life.isAlive()) co_return;
            activeRequest_.reset();
        }
    } catch (const CancellationError&) {
    }
    if (!life.isAlive()) co_return;
    // A loop replaced before it ran must leave its successor's handle, request and flag alone.
    if (schedulerLoop_ != loop) co_return;
    // Read and cleared before anything is scheduled, so the successor does not inherit the
    // restart.
    const bool restart = restartAfterCancellation_;
    restartAfterCancellation_ = false;
    renders_.tickets().endAll(RenderPriority::background);
    activeRequest_.reset();
    // Cleared before scheduling below, which would otherwise take this ending loop for one still
    // to be replaced and cancel it.
    renderTask_ = AnyTaskHandle();
    schedulerLoop_ = 0;
    if (pausedForForeground) co_return;
    // Work may have been queued while the last request was finishing, so a normal end looks again.
    // A cancelled loop does so only when cancelBackgroundMasterVersions() asked for it. A paused
    // loop has already returned and relies on being scheduled from outside.
    if (!cancellation.isCancelled() || restart) {
        if (nextBackgroundMasterVersionRequest()) scheduleBackgroundMasterVersionRender();
    }
}

}  // namespace zantoro
