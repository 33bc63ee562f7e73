#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

void MasteringStudioViewModel::scheduleLibrarySnapshotPersist() {
    librarySnapshotPersistTask_.schedule(kLibrarySaveDelay, [this] { persistLibrarySnapshot(false, false); });
}

bool MasteringStudioViewModel::persistLibrarySnapshot(bool writeAudioFiles, bool allowEmpty) {
    flushPendingLiveOptionsSelectionSync(false);
    librarySnapshotPersistTask_.cancel();
    const LibrarySnapshotResult result =
        writeLibrarySnapshot({library.get(), selectedTrackID.get(), originalClips, masteredClips,
                              audioReferences, carriedLibraryTracks_},
                             folders_, writeAudioFiles, allowEmpty, diagnostics_);
    if (result.status != LibrarySnapshotStatus::failed) {
        lastLibrarySaveFailed_ = false;
        return true;
    }
    // Tell the user once per run of failures: a full disk would otherwise raise an alert at every save.
    if (!lastLibrarySaveFailed_)
        presentedError =
            UserFacingError{Uuid::random(), text_("error.librarySaveFailed.title"),
                            result.error ? result.error->description : "The library could not be saved."};
    lastLibrarySaveFailed_ = true;
    return false;
}

bool MasteringStudioViewModel::isHeldByCarriedTrack(const Uuid& id) const {
    for (const auto& track : carriedLibraryTracks_) {
        if (!track.is_object()) continue;
        auto it = track.find("id");
        if (it != track.end() && it->is_string() && Uuid::parse(it->get<std::string>()) == id) return true;
    }
    return false;
}

}  // namespace zantoro
