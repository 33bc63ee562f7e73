// The feed's own bookkeeping: which audio of which track is in memory, the generations, what the
// selection's moves and a track's changes leave behind, and which master versions are on disk.

#include "studio/playback/playback_feed.h"
#include "studio/playback/playback_tasks.h"

#include <system_error>

#include "model/finishing_pack_loading.h"

namespace zantoro {

PlaybackFeed::PlaybackFeed(Dependencies dependencies, Events events)
    : pendingSwitches(dependencies.store),
      store_(dependencies.store),
      runtime_(dependencies.runtime),
      player_(dependencies.player),
      folders_(std::move(dependencies.folders)),
      text_(std::move(dependencies.text)),
      diagnostics_(std::move(dependencies.diagnostics)),
      isVersionReady_(std::move(dependencies.isVersionReady)),
      events_(std::move(events)) {
    if (!text_) text_ = [](std::string_view key) { return std::string(key); };
    if (!diagnostics_) diagnostics_ = [](std::string_view) {};
    if (!isVersionReady_)
        isVersionReady_ = [this](DynamicsStyle version) {
            const MasterTrack* track = store_.selectedTrack();
            return track && storedMasterVersions(track->id).count(version) > 0;
        };
    auto orNothing = [](auto& event) {
        if (!event) event = [](auto&&...) {};
    };
    orNothing(events_.notice);
    orNothing(events_.problem);
    orNothing(events_.sourceReadyForMastering);
    orNothing(events_.masterMissing);
    orNothing(events_.sourceRead);
    orNothing(events_.masterRestored);
    orNothing(events_.libraryChanged);
    orNothing(events_.storedVersionsChanged);
    orNothing(events_.previewLoaded);
    orNothing(events_.previewAudioArrived);
    orNothing(events_.previewAudioDropped);
}

PlaybackFeed::~PlaybackFeed() {
    lifetime_.invalidate();
    for (auto* handler :
         {&player_.playbackWindowRequestHandler, &player_.playbackWindowPreloadRequestHandler,
          &player_.playbackRestartRequestHandler, &player_.counterpartWindowRequestHandler})
        *handler = nullptr;
    player_.playbackWindowPrefetchRequestHandler = nullptr;
    player_.outputFailedHandler = nullptr;
}

bool PlaybackFeed::residentSourceFileMissing(const Uuid& id) const {
    auto clip = store_.originalClips.find(id);
    if (clip == store_.originalClips.end() || !clip->second || !clip->second->isComplete()) return false;
    auto reference = store_.audioReferences.find(id);
    const std::string name = reference == store_.audioReferences.end()
                                 ? PersistedTrack::defaultSourceFilename(id)
                                 : reference->second.sourceFilename;
    try {
        std::error_code error;
        return !std::filesystem::exists(folders_.audioDirectory() / name, error);
    } catch (const std::exception&) {
        return true;  // a folder we cannot even open holds no copy either
    }
}

Float32AudioClipPtr PlaybackFeed::residentClip(const Uuid& id, PreviewSource source) const {
    return store_.residentClip(id, source);
}

bool PlaybackFeed::hasHydrationTask(const Uuid& id) const {
    return audioHydrationTasks.count(id) || audioPreviewHydrationTasks.count(id) ||
           masteredHydrationTasks.count(id);
}

void PlaybackFeed::bumpMasterVersionSelectionGeneration(const Uuid& id) {
    ++masterVersionSelectionGenerations[id];
}

uint64_t PlaybackFeed::masterVersionSelectionGeneration(const Uuid& id) const {
    auto it = masterVersionSelectionGenerations.find(id);
    return it == masterVersionSelectionGenerations.end() ? 0 : it->second;
}

void PlaybackFeed::leaveSelection(std::optional<Uuid> newID) {
    intents.begin(TransportAction::selection, newID, 0.0, false);
    pendingSwitches.forget(std::nullopt);
    stopFeedingHeardAudio();
    cancelAndClear(playbackWindowHydrationTask);
    playbackWindowHydrationRequest.reset();
    cancelAndClear(playbackWindowPrefetchTask);
    cancelAndClear(streamingPlaybackWindowPrefetchTask);
    cancelSwitchPlaybackWindowPrefetches(std::nullopt);
    dropPrefetchedPlaybackWindows(std::nullopt);
    // The new selection's own loads keep running.
    for (auto* tasks : {&audioHydrationTasks, &masteredHydrationTasks, &audioPreviewHydrationTasks}) {
        for (auto it = tasks->begin(); it != tasks->end();) {
            if (newID && it->first == *newID) {
                ++it;
                continue;
            }
            it->second.cancel();
            it = tasks->erase(it);
        }
    }
}

void PlaybackFeed::cancelReadsOf(const Uuid& id) {
    // The window load, the hover and the streaming reads serve one song at a time; another song's stay.
    if (playbackWindowHydrationRequest ? playbackWindowHydrationRequest->trackID == id
                                       : playbackWindowHydrationTask.isValid()) {
        cancelAndClear(playbackWindowHydrationTask);
        playbackWindowHydrationRequest.reset();
    }
    // The hover read is always the selected song's (a selection cancels it).
    if (store_.selectedTrackID.get() == id) cancelAndClear(playbackWindowPrefetchTask);
    if (streamingPlaybackWindowPrefetchRequest ? streamingPlaybackWindowPrefetchRequest->trackID == id
                                               : store_.selectedTrackID.get() == id)
        cancelAndClear(streamingPlaybackWindowPrefetchTask);
    cancelSwitchPlaybackWindowPrefetches(id);
    dropPrefetchedPlaybackWindows(id);
    for (auto* tasks : {&audioHydrationTasks, &audioPreviewHydrationTasks, &masteredHydrationTasks})
        cancelAndErase(*tasks, id);
}

void PlaybackFeed::releaseTrackResources(const Uuid& id) {
    cancelReadsOf(id);
    // Everything read for the track so far is stale: its generation moves on (never back to an earlier
    // value that an old window still carries).
    bumpMasterVersionSelectionGeneration(id);
    suppressedPrioritizedMasterHydrationFailures.erase(id);
    pendingSwitches.forget(id);
    if (heardAudio && heardAudio->trackID == id) stopFeedingHeardAudio();
    if (!residentSourceFileMissing(id)) store_.originalClips.erase(id);
    store_.masteredClips.erase(id);
}

void PlaybackFeed::forgetTrack(const Uuid& id) {
    cancelReadsOf(id);
    storedMasterVersions_.erase(id);
    suppressedPrioritizedMasterHydrationFailures.erase(id);
    store_.originalClips.erase(id);
    store_.masteredClips.erase(id);
}

void PlaybackFeed::pruneResidentAudio(std::optional<Uuid> keep) {
    auto kept = [&](const Uuid& id) { return keep && id == *keep; };
    // A complete original whose source file never reached the disk is the library's only copy of that
    // song: it stays resident until a save has written it.
    std::erase_if(store_.originalClips, [&](const auto& entry) {
        return !kept(entry.first) && !residentSourceFileMissing(entry.first);
    });
    std::erase_if(store_.masteredClips, [&](const auto& entry) { return !kept(entry.first); });
    std::erase_if(suppressedPrioritizedMasterHydrationFailures, [&](const Uuid& id) { return !kept(id); });
}

std::set<DynamicsStyle> PlaybackFeed::storedMasterVersions(const Uuid& id) const {
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end()) return {};
    const auto& names = reference->second.masteredVersionFilenames;
    // The player's tick asks every 0.05 s: the disk is looked at once per track and again only when the
    // recorded names change, a file is written or removed, or a read finds one missing.
    if (auto known = storedMasterVersions_.find(id);
        known != storedMasterVersions_.end() && known->second.names == names)
        return known->second.present;
    std::set<DynamicsStyle> versions;
    std::filesystem::path folder;
    try {
        folder = folders_.audioDirectory();
    } catch (const std::exception&) {
        // Without the folder the recorded names are all there is to go by (and it is asked again).
        for (const auto& [version, name] : names) versions.insert(version);
        return versions;
    }
    for (const auto& [version, name] : names) {
        std::error_code error;
        if (!name.empty() && std::filesystem::is_regular_file(folder / name, error)) versions.insert(version);
    }
    storedMasterVersions_[id] = StoredMasterVersions{names, versions};
    return versions;
}

void PlaybackFeed::masterVersionAudioChanged(const Uuid& id, std::optional<DynamicsStyle> version) {
    storedMasterVersions_.erase(id);
    if (version) dropSwitchPlaybackWindow(PlaybackWindowTarget{id, PreviewSource::mastered, *version});
}

void PlaybackFeed::masterVersionAudioFoundMissing(const Uuid& id) {
    storedMasterVersions_.erase(id);
    events_.storedVersionsChanged();
}

bool PlaybackFeed::isFinishingPackAvailable(DynamicsStyle version) const {
    auto known = finishingPacks_.find(version);
    if (known == finishingPacks_.end())
        known = finishingPacks_.emplace(version, finishingPackAvailable(version)).first;
    return known->second;
}

}  // namespace zantoro
