#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

namespace {

// What a snapshot writes, owned: the main thread goes on changing the library while the file queue
// writes this one.
struct LibrarySnapshotData {
    std::vector<MasterTrack> library;
    std::optional<Uuid> selectedTrackID;
    ClipMap originalClips;
    ClipMap masteredClips;
    AudioReferenceMap audioReferences;
    std::vector<nlohmann::json> carriedTracks;
};

}  // namespace

void MasteringStudioViewModel::scheduleLibrarySnapshotPersist() {
    librarySnapshotPersistTask_.schedule(kLibrarySaveDelay, [this] { persistLibrarySnapshot(false, false); });
}

void MasteringStudioViewModel::persistLibrarySnapshot(bool writeAudioFiles, bool allowEmpty,
                                                      LibrarySaveCompletion completion) {
    flushPendingLiveOptionsSelectionSync(false);
    librarySnapshotPersistTask_.cancel();
    if (!audioFolderReadable()) {
        // The user was told at launch; the manifest stays as it was until the folder reads.
        if (completion) runtime_.executor.post(lifetime_.wrap([completion] { completion(false); }));
        return;
    }
    const uint64_t generation = ++librarySaveGeneration_;
    latestLibrarySave_->store(generation);
    if (completion) librarySaveCompletions_.emplace_back(generation, std::move(completion));

    // Only tracks the snapshot can write (with a reference or a resident original) are copied: the library's
    // overviews are large, and the snapshot right after launch has none to write.
    auto data = std::make_shared<LibrarySnapshotData>(LibrarySnapshotData{
        {}, selectedTrackID.get(), originalClips, masteredClips, audioReferences, carriedLibraryTracks_});
    data->library.reserve(library->size());
    for (const MasterTrack& track : library.get())
        if (audioReferences.count(track.id) || originalClips.count(track.id)) data->library.push_back(track);
    auto finish = lifetime_.wrap(
        [this](uint64_t done, std::optional<LibrarySnapshotResult> result, std::vector<std::string> lines) {
            finishLibrarySave(done, std::move(result), std::move(lines));
        });
    // A snapshot that writes no audio and may not empty the library says nothing the newer snapshot queued
    // behind it will not say again: it is skipped. The others are written in any case.
    const bool mayBeSkipped = !writeAudioFiles && !allowEmpty;
    submitLibraryAudioWork(
        [data, generation, writeAudioFiles, allowEmpty, mayBeSkipped, finish, latest = latestLibrarySave_,
         folders = folders_, executor = &runtime_.executor, textCache = manifestTextCache_] {
            if (mayBeSkipped && latest->load() > generation) {
                executor->post([finish, generation]() mutable {
                    finish(generation, std::optional<LibrarySnapshotResult>(), std::vector<std::string>());
                });
                return;
            }
            // Diagnostics go out on the main thread, like everything else the view model says.
            auto lines = std::make_shared<std::vector<std::string>>();
            const LibrarySnapshotResult result = writeLibrarySnapshot(
                {data->library, data->selectedTrackID, data->originalClips, data->masteredClips,
                 data->audioReferences, data->carriedTracks, textCache.get()},
                folders, writeAudioFiles, allowEmpty,
                [lines](std::string_view line) { lines->emplace_back(line); });
            executor->post([finish, generation, result, lines]() mutable {
                finish(generation, std::optional<LibrarySnapshotResult>(result), std::move(*lines));
            });
        },
        "library snapshot");
}

void MasteringStudioViewModel::finishLibrarySave(uint64_t generation,
                                                 std::optional<LibrarySnapshotResult> result,
                                                 std::vector<std::string> lines) {
    for (const auto& line : lines) diagnostics_(line);
    // Skipped for a newer snapshot: that one answers this one's callers.
    if (!result || generation <= lastAnsweredLibrarySave_) return;
    lastAnsweredLibrarySave_ = generation;
    const bool saved = result->status != LibrarySnapshotStatus::failed;
    if (saved) {
        lastLibrarySaveFailed_ = false;
    } else {
        // Tell the user once per run of failures: a full disk would otherwise raise an alert at every save.
        // It must be seen: an alert shown meanwhile (a mastering that failed on the same disk) follows it.
        if (!lastLibrarySaveFailed_)
            presentAlertThatMustBeSeen(
                UserFacingError{Uuid::random(), text_("error.librarySaveFailed.title"),
                                result->error ? describeError(std::make_exception_ptr(*result->error))
                                              : "The library could not be saved."});
        lastLibrarySaveFailed_ = true;
    }
    // Removed songs lose their files only now that a library without them is on disk (a refused empty
    // snapshot left the previous one, which still names them).
    if (result->status == LibrarySnapshotStatus::written)
        std::erase_if(audioAwaitingUnnamedSave_, [&](const auto& entry) {
            if (entry.second > generation) return false;
            deletePersistedAudio(entry.first);
            return true;
        });
    std::vector<LibrarySaveCompletion> answered;
    std::erase_if(librarySaveCompletions_, [&](auto& entry) {
        if (entry.first > generation) return false;
        answered.push_back(std::move(entry.second));
        return true;
    });
    for (auto& completion : answered) completion(saved);
}

bool MasteringStudioViewModel::audioFolderReadable() {
    if (!unlistableAudioFolder_) return true;
    try {
        std::error_code error;
        std::filesystem::directory_iterator listing(folders_.audioDirectory(), error);
        if (error) return false;
    } catch (...) {
        return false;
    }
    diagnostics_("Zantoro audio folder can be read again: saving resumes.");
    unlistableAudioFolder_.reset();
    return true;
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
