#include <system_error>

#include "localization/app_localization.h"
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

void MasteringStudioViewModel::removeTrack(const Uuid& id) {
    const MasterTrack* it = library.find(id);
    if (!it) return;
    if (isBusy(*it)) {
        showBanner(BannerMessage{Uuid::random(), text_("banner.waitBeforeRemoving"), "hourglass"});
        return;
    }
    const size_t index = *library.indexOf(id);
    const MasterTrack removed = *it;
    const bool wasSelected = selectedTrackID.get() == id;
    const std::optional<Uuid> next = selectionAfterRemoving(wasSelected, index);

    playbackFeed_->forgetTrack(id);
    cancelBackgroundMasterVersions(id);
    if (masterLoudnessShortfalls.get().count(id))
        masterLoudnessShortfalls.mutate([&](auto& shortfalls) { shortfalls.erase(id); });

    audioReferences.erase(id);
    controls_->discardTrackNotesDraft(id);
    realtimeMasteredPreviews.mutate([&](auto& previews) {
        std::erase_if(previews, [&](const auto& entry) { return entry.first.trackID == id; });
    });

    if (wasSelected) flushPendingLiveOptionsSelectionSync(true);
    library.remove(id);
    if (wasSelected) selectedTrackID = next;
    // The audio goes only once a manifest without the track is on disk: a kill or a failed save before
    // that would otherwise bring the song back without its audio. Files a kill leaves in between are
    // named by no manifest, and the start-up sweep takes them.
    deleteAudioOnceUnnamed(id);
    persistLibrarySnapshot(false, library.get().empty());
    showBanner(BannerMessage{
        Uuid::random(),
        AppLocalization::substitute(text_("banner.removedFromLibrary"), {{"track", removed.name}}),
        "trash.fill"});
}

std::optional<Uuid> MasteringStudioViewModel::selectionAfterRemoving(bool wasSelected, size_t index) const {
    if (!wasSelected) return selectedTrackID.get();
    const auto& tracks = library.get();
    if (index + 1 < tracks.size()) return tracks[index + 1].id;
    if (index >= 1 && index - 1 < tracks.size()) return tracks[index - 1].id;
    return std::nullopt;
}

void MasteringStudioViewModel::deleteAudioOnceUnnamed(const Uuid& id) {
    // Every snapshot taken after this point lacks the track: the next one to be written may take its files.
    audioAwaitingUnnamedSave_.try_emplace(id, librarySaveGeneration_ + 1);
}

void MasteringStudioViewModel::deleteAudioWrittenAfterRemoval(const Uuid& id) {
    if (!isAudioAwaitingUnnamedSave(id)) deletePersistedAudio(id);
}

void MasteringStudioViewModel::deletePersistedAudio(const Uuid& id) {
    // Tracks this build could not read keep their files, whatever their id.
    if (isHeldByCarriedTrack(id)) return;
    submitLibraryAudioWork(
        [id, folders = folders_] {
            std::filesystem::path directory;
            try {
                directory = folders.audioDirectory();
            } catch (...) {
                return;
            }
            const std::string prefix = id.text();
            std::error_code ignored;
            for (const std::string suffix : {"-source.float32.wav", "-master.float32.wav"})
                std::filesystem::remove(directory / (prefix + suffix), ignored);
            std::error_code error;
            std::vector<std::filesystem::path> matching;
            for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
                 entry.increment(error)) {
                if (entry->path().filename().string().rfind(prefix, 0) == 0)
                    matching.push_back(entry->path());
            }
            for (const auto& path : matching) std::filesystem::remove(path, ignored);
        },
        "delete " + id.text());
}

}  // namespace zantoro
