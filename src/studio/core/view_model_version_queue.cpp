// The queue of master versions still to be rendered in the background: per track, which versions and
// which resident source they may use; the order they are handed out in (the selected track first, and
// within a track from its current version on).

#include <set>
#include "model/finishing_pack_loading.h"

#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

// Two things are needed: source audio to render from, and a sign that the song has been mastered
// before. The sign may be an original with its last rendered options, a master on the track, or
// one in the reference, so a song never mastered queues nothing.
bool MasteringStudioViewModel::canPrepareBackgroundMasterVersions(const Uuid& id) const {
    const MasterTrack* track = libraryTrack(id);
    if (!track || !saves_->isSourceAudioAvailable(id)) return false;
    if ((track->hasOriginalAudio && track->lastRenderedOptions) || track->hasMasteredAudio) return true;
    auto reference = audioReferences.find(id);
    return reference != audioReferences.end() && reference->second.hasMasteredAudio;
}

void MasteringStudioViewModel::enqueueBackgroundMasterVersions(const Uuid& id) {
    if (!canPrepareBackgroundMasterVersions(id)) return;
    auto clip = originalClips.find(id);
    // A partial clip is passed on as null, not as it is: queueMissingVersions() refuses a partial
    // clip outright, whereas null still queues the versions, just without a resident source.
    const bool complete = clip != originalClips.end() && clip->second && clip->second->isComplete();
    enqueueBackgroundMasterVersions(id, complete ? clip->second : nullptr);
}

std::vector<DynamicsStyle> MasteringStudioViewModel::availableMasterVersionsInPriorityOrder(
    const Uuid& id) const {
    // Stands only for an ID that is neither selected nor in the library. For the selected track
    // the live options count, since they are what the user sees.
    DynamicsStyle current = DynamicsStyle::moreDynamic;
    if (selectedTrackID.get() == id)
        current = options.get().dynamics;
    else if (const MasterTrack* track = libraryTrack(id))
        current = track->options.dynamics;
    std::vector<DynamicsStyle> order;
    // Uses the enum value as an index, so allDynamicsStyles must list the styles in the order of
    // their values.
    const size_t first = static_cast<size_t>(current);
    for (size_t step = 0; step < allDynamicsStyles.size(); ++step) {
        // Wraps round the list: with four styles and the current one at index 2, the order is 2,
        // 3, 0, 1.
        const DynamicsStyle version = allDynamicsStyles[(first + step) % allDynamicsStyles.size()];
        // Looked up once per launch: this runs at every stored master and library write.
        if (playbackFeed_->isFinishingPackAvailable(version)) order.push_back(version);
    }
    return order;
}

std::set<DynamicsStyle> MasteringStudioViewModel::activeRequestVersions(const Uuid& id) const {
    std::set<DynamicsStyle> versions;
    if (auto work = backgroundMasterVersionWork.find(id); work != backgroundMasterVersionWork.end())
        versions = work->second.versions;
    // A version being rendered has already left the queue through
    // takeNextBackgroundMasterVersionRequest(). Without this it would look missing and be queued a
    // second time.
    if (activeBackgroundMasterVersionRequest && activeBackgroundMasterVersionRequest->trackID == id)
        versions.insert(activeBackgroundMasterVersionRequest->version);
    return versions;
}

namespace {

// Adds the track's missing versions to the queue's work and returns them; the published version state
// is left to the caller.
std::vector<DynamicsStyle> queueMissingVersions(MasteringStudioViewModel& vm, const Uuid& id,
                                                const Float32AudioClipPtr& sourceClip) {
    if (sourceClip && !sourceClip->isComplete()) return {};
    if (!vm.canPrepareBackgroundMasterVersions(id)) return {};
    const std::set<DynamicsStyle> persisted = vm.persistedMasterVersions(id);
    const std::set<DynamicsStyle> active = vm.activeRequestVersions(id);
    std::vector<DynamicsStyle> added;
    for (DynamicsStyle version : vm.availableMasterVersionsInPriorityOrder(id))
        if (!persisted.count(version) && !active.count(version)) added.push_back(version);
    // Returns before try_emplace, so a track with nothing to render gets no empty entry in the
    // work map.
    if (added.empty()) return {};
    auto [work, inserted] = vm.backgroundMasterVersionWork.try_emplace(id);
    // Work already queued keeps its source clip when this call brings none; the new versions join
    // the old ones under the same entry.
    if (sourceClip) work->second.sourceClip = sourceClip;
    work->second.versions.insert(added.begin(), added.end());
    return added;
}

}  // namespace

// Queues first and publishes only what was really added, so a repeated call for the same track
// changes no state and notifies nobody.
void MasteringStudioViewModel::enqueueBackgroundMasterVersions(const Uuid& id,
                                                               const Float32AudioClipPtr& sourceClip) {
    const std::vector<DynamicsStyle> added = queueMissingVersions(*this, id, sourceClip);
    if (added.empty()) return;
    loadingMasterVersions.mutate([&](auto& loading) { loading[id].insert(added.begin(), added.end()); });
    // A version queued again is no longer a failed one; it must not be shown as loading and failed
    // at once.
    failedMasterVersions.mutate([&](auto& failed) {
        auto& set = failed[id];
        for (DynamicsStyle version : added) set.erase(version);
    });
    // Raised after both sets are changed, so whoever observes the revision reads the finished
    // state.
    masterVersionStateRevision = masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
    scheduleBackgroundMasterVersionRender();
}

void MasteringStudioViewModel::enqueueRestoredMasterVersions() {
    std::vector<Uuid> order;
    if (const MasterTrack* selected = selectedTrack()) order.push_back(selected->id);
    for (const auto& track : library.get())
        if (selectedTrackID.get() != track.id) order.push_back(track.id);
    // The whole library in one change of the published version state: every change copies the state for
    // its observers, which for a large library made the launch quadratic.
    std::vector<std::pair<Uuid, std::vector<DynamicsStyle>>> queued;
    // Only the work map changes in this loop. What was added is collected for the single
    // publication below.
    for (const Uuid& id : order) {
        auto clip = originalClips.find(id);
        const bool complete = clip != originalClips.end() && clip->second && clip->second->isComplete();
        auto added = queueMissingVersions(*this, id, complete ? clip->second : nullptr);
        if (!added.empty()) queued.emplace_back(id, std::move(added));
    }
    if (queued.empty()) return;
    loadingMasterVersions.mutate([&](auto& loading) {
        for (const auto& [id, added] : queued) loading[id].insert(added.begin(), added.end());
    });
    failedMasterVersions.mutate([&](auto& failed) {
        for (const auto& [id, added] : queued) {
            auto& set = failed[id];
            for (DynamicsStyle version : added) set.erase(version);
        }
    });
    masterVersionStateRevision = masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
    scheduleBackgroundMasterVersionRender();
}

// Selected track first, then library order, then work whose track is not in the library. The last
// pass finds what the first two could not, and the set keeps a track from being listed twice.
std::vector<Uuid> MasteringStudioViewModel::tracksWithBackgroundWork() const {
    std::vector<Uuid> ids;
    // A set for the test of "already listed": a large library queues work for every track at launch.
    std::set<Uuid> listed;
    auto add = [&](const Uuid& id) {
        if (backgroundMasterVersionWork.count(id) && listed.insert(id).second) ids.push_back(id);
    };
    if (const auto& selected = selectedTrackID.get()) add(*selected);
    for (const auto& track : library.get()) add(track.id);
    for (const auto& [id, work] : backgroundMasterVersionWork) add(id);
    return ids;
}

// Chooses without taking: the request returned is still in the queue. It does tidy up on the way,
// erasing work for tracks no longer in the library and dropping versions that are already
// persisted.
std::optional<BackgroundMasterVersionRequest> MasteringStudioViewModel::nextBackgroundMasterVersionRequest() {
    // The tracks in the order of tracksWithBackgroundWork(), each looked at as it comes: the first with a
    // version left answers, so a launch that queues work for every track of a large library does not
    // list them all again for each one.
    std::set<Uuid> seen;
    auto requestFor = [&](const Uuid& id, bool inLibrary) -> std::optional<BackgroundMasterVersionRequest> {
        if (!backgroundMasterVersionWork.count(id) || !seen.insert(id).second) return std::nullopt;
        // The library pass vouches for its own IDs and skips this lookup, which would otherwise be
        // repeated for each track.
        if (!inLibrary && !libraryTrack(id)) {
            backgroundMasterVersionWork.erase(id);
            return std::nullopt;
        }
        const std::set<DynamicsStyle> persisted = persistedMasterVersions(id);
        for (DynamicsStyle version : availableMasterVersionsInPriorityOrder(id)) {
            // Looked up afresh for each version, because dropQueuedMasterVersion() erases the
            // whole entry with its last version and would leave an older iterator dangling.
            auto work = backgroundMasterVersionWork.find(id);
            if (work == backgroundMasterVersionWork.end() || !work->second.versions.count(version)) continue;
            if (persisted.count(version)) {
                dropQueuedMasterVersion(version, id);
                continue;
            }
            return BackgroundMasterVersionRequest{id, version};
        }
        return std::nullopt;
    };
    if (const std::optional<Uuid> selected = selectedTrackID.get())
        if (auto request = requestFor(*selected, false)) return request;
    // By index: dropping a version tells observers, which must not leave this loop on a stale vector.
    for (size_t i = 0; i < library->size(); ++i)
        if (auto request = requestFor(library.get()[i].id, true)) return request;
    // The IDs are copied first, since requestFor() can erase entries from the very map that would
    // be iterated.
    std::vector<Uuid> rest;
    for (const auto& [id, work] : backgroundMasterVersionWork) rest.push_back(id);
    for (const Uuid& id : rest)
        if (auto request = requestFor(id, false)) return request;
    return std::nullopt;
}

// Moves one version out of the queue and hands it over with the track's source clip, which may be
// null. The published loading state is left alone, so the version goes on showing as loading while
// it is rendered.
std::optional<std::pair<BackgroundMasterVersionRequest, Float32AudioClipPtr>>
MasteringStudioViewModel::takeNextBackgroundMasterVersionRequest() {
    const auto request = nextBackgroundMasterVersionRequest();
    if (!request) return std::nullopt;
    // The iterator needs no test: a request is returned only for a version found in this map.
    auto work = backgroundMasterVersionWork.find(request->trackID);
    // Copied before the erasures, which can destroy the entry that holds it.
    Float32AudioClipPtr clip = work->second.sourceClip;
    work->second.versions.erase(request->version);
    if (work->second.versions.empty()) backgroundMasterVersionWork.erase(work);
    return std::make_pair(*request, clip);
}

// For a version that no longer needs rendering: it leaves both the queue and the loading state
// without being marked failed. Sets that become empty are removed with their entry, so the
// presence of a track in the work map means that it has versions left.
void MasteringStudioViewModel::dropQueuedMasterVersion(DynamicsStyle version, const Uuid& id) {
    auto work = backgroundMasterVersionWork.find(id);
    if (work == backgroundMasterVersionWork.end()) return;
    work->second.versions.erase(version);
    if (work->second.versions.empty()) backgroundMasterVersionWork.erase(work);
    loadingMasterVersions.mutate([&](auto& loading) {
        if (auto it = loading.find(id); it != loading.end()) {
            it->second.erase(version);
            if (it->second.empty()) loading.erase(it);
        }
    });
    masterVersionStateRevision = masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
}

void MasteringStudioViewModel::updateBackgroundWorkSourceClip(const Float32AudioClipPtr& clip,
                                                              const Uuid& id) {
    // Changes the source of work already queued and creates none: an entry without versions would
    // break what the queue relies on.
    if (auto work = backgroundMasterVersionWork.find(id); work != backgroundMasterVersionWork.end())
        work->second.sourceClip = clip;
}

// One failure ends all the track's queued work: if one version fails with two more waiting, all
// three are marked failed and none of the others is tried. Enqueueing does not look at failures,
// so a later call can queue them again and clears the mark.
void MasteringStudioViewModel::markBackgroundMasterVersionFailed(
    const BackgroundMasterVersionRequest& request, const std::string& description) {
    std::set<DynamicsStyle> failed{request.version};
    if (auto work = backgroundMasterVersionWork.find(request.trackID);
        work != backgroundMasterVersionWork.end()) {
        // The waiting versions are gathered before the entry holding them is erased.
        failed.insert(work->second.versions.begin(), work->second.versions.end());
        backgroundMasterVersionWork.erase(work);
    }
    loadingMasterVersions.mutate([&](auto& loading) {
        if (auto it = loading.find(request.trackID); it != loading.end()) {
            for (DynamicsStyle version : failed) it->second.erase(version);
            if (it->second.empty()) loading.erase(it);
        }
    });
    failedMasterVersions.mutate(
        [&](auto& all) { all[request.trackID].insert(failed.begin(), failed.end()); });
    masterVersionStateRevision = masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
    diagnostics_("Zantoro background master preparation failed: " + description);
}

// Forgets the track in the queue and in each published state, failures included. Nothing is marked
// failed, so a later enqueue starts afresh.
void MasteringStudioViewModel::cancelBackgroundMasterVersions(const Uuid& id) {
    backgroundMasterVersionWork.erase(id);
    // Tested first here and below, because a mutation notifies observers even if it removes
    // nothing.
    if (loadingMasterVersions.get().count(id))
        loadingMasterVersions.mutate([&](auto& loading) { loading.erase(id); });
    if (failedMasterVersions.get().count(id))
        failedMasterVersions.mutate([&](auto& failed) { failed.erase(id); });
    if (foregroundMasterVersionRequests.get().count(id))
        foregroundMasterVersionRequests.mutate([&](auto& requests) { requests.erase(id); });
    // Edited as a copy and assigned only if an entry went, for the same reason.
    auto progress = backgroundMasterVersionProgress.get();
    std::erase_if(progress, [&](const auto& entry) { return entry.first.trackID == id; });
    if (progress != backgroundMasterVersionProgress.get())
        backgroundMasterVersionProgress = std::move(progress);
    masterVersionStateRevision = masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
    // A render for another track goes on undisturbed. The restart flag is set before the cancel,
    // so it is already there when the cancellation is handled and the other tracks' work can
    // continue.
    if (activeBackgroundMasterVersionRequest && activeBackgroundMasterVersionRequest->trackID == id) {
        shouldRestartBackgroundMasterVersionSchedulerAfterCancellation = true;
        backgroundMasterVersionRenderTask.cancel();
    }
}

}  // namespace zantoro
