#include "studio/saving/library_saves.h"

#include <algorithm>
#include <system_error>

#include "model/persisted_track.h"

namespace zantoro {

namespace {

// What a snapshot writes, owned: the main thread goes on changing the library while the file queue
// writes this one. The tracks are the store's shared records, never changed once made: taking them copies
// pointers, and the file queue makes the list it writes from them.
struct LibrarySnapshotData {
    std::vector<TrackStore::Record> library;
    std::optional<Uuid> selectedTrackID;
    ClipMap originalClips;
    ClipMap masteredClips;
    AudioReferenceMap audioReferences;
    std::vector<nlohmann::json> carriedTracks;
};

// The journal's import entries of the songs in `tracks`.
std::vector<Uuid> importEntriesOf(const DeletionJournal& journal, const std::vector<MasterTrack>& tracks) {
    std::vector<Uuid> entries;
    for (const DeletionEntry& entry : journal.entries())
        if (entry.reason == DeletionReason::import && entry.trackID &&
            std::any_of(tracks.begin(), tracks.end(),
                        [&](const MasterTrack& track) { return track.id == *entry.trackID; }))
            entries.push_back(entry.entryID);
    return entries;
}

}  // namespace

LibrarySaves::LibrarySaves(Dependencies dependencies, Events events)
    : store_(dependencies.store),
      runtime_(dependencies.runtime),
      folders_(std::move(dependencies.folders)),
      text_(std::move(dependencies.text)),
      diagnostics_(std::move(dependencies.diagnostics)),
      events_(std::move(events)),
      journal_(std::make_shared<DeletionJournal>(folders_)),
      scheduledSave_(runtime_.scheduler),
      audioQueue_(runtime_.pool, WorkPriority::userInitiated, "library audio") {
    if (!diagnostics_) diagnostics_ = [](std::string_view) {};
    if (!text_) text_ = [](std::string_view key) { return std::string(key); };
}

LibrarySaves::~LibrarySaves() {
    lifetime_.invalidate();
}

void LibrarySaves::audioFolderUnlistable(std::optional<std::filesystem::path> folder) {
    unlistableAudioFolder_ = std::move(folder);
}

void LibrarySaves::carryTracks(std::vector<nlohmann::json> tracks) {
    carriedTracks_ = std::move(tracks);
}

void LibrarySaves::scheduleSave() {
    scheduledSave_.schedule(kSaveDelay, [this] { save(false, false); });
}

void LibrarySaves::save(bool writeAudioFiles, bool allowEmpty, Completion completion) {
    if (events_.snapshotTaking) events_.snapshotTaking();
    scheduledSave_.cancel();
    if (!audioFolderReadable()) {
        // The user was told at launch; the manifest stays as it was until the folder reads.
        if (completion) runtime_.executor.post(lifetime_.wrap([completion] { completion(false); }));
        return;
    }
    const uint64_t generation = ++generation_;
    latest_->store(generation);
    if (completion) completions_.emplace_back(generation, std::move(completion));

    // Only tracks the snapshot can write (with a reference or a resident original) are copied: the library's
    // overviews are large, and the snapshot right after launch has none to write.
    auto data = std::make_shared<LibrarySnapshotData>(LibrarySnapshotData{{},
                                                                          store_.selectedTrackID.get(),
                                                                          store_.originalClips,
                                                                          store_.masteredClips,
                                                                          store_.audioReferences,
                                                                          carriedTracks_});
    const TrackStore& library = store_.library;
    data->library.reserve(library.size());
    for (size_t index = 0; index < library.size(); ++index) {
        const Uuid& id = library.all()[index].id;
        if (store_.audioReferences.count(id) || store_.originalClips.count(id))
            data->library.push_back(library.record(index));
    }
    auto finish = lifetime_.wrap(
        [this](uint64_t done, std::optional<LibrarySnapshotResult> result, std::vector<std::string> lines) {
            finishSave(done, std::move(result), std::move(lines));
        });
    // A snapshot that writes no audio and may not empty the library says nothing the newer snapshot queued
    // behind it will not say again: it is skipped. The others are written in any case.
    const bool mayBeSkipped = !writeAudioFiles && !allowEmpty;
    submitAudioWork(
        [data, generation, writeAudioFiles, allowEmpty, mayBeSkipped, finish, latest = latest_,
         folders = folders_, executor = &runtime_.executor, textCache = textCache_, journal = journal_] {
            if (mayBeSkipped && latest->load() > generation) {
                executor->post([finish, generation]() mutable {
                    finish(generation, std::optional<LibrarySnapshotResult>(), std::vector<std::string>());
                });
                return;
            }
            // Diagnostics go out on the main thread, like everything else the studio says.
            auto lines = std::make_shared<std::vector<std::string>>();
            std::vector<MasterTrack> tracks;
            tracks.reserve(data->library.size());
            for (const TrackStore::Record& record : data->library) tracks.push_back(*record);
            // From this write on a library file may name these songs: an import's source is no longer the
            // import's to delete. Crossed off before the write, so that no kill, and no library file lost
            // later, can leave a listed source that a saved library named (a write that fails leaves the
            // file unnamed and unlisted: the next start keeps it and lists it as a recovered song).
            const std::vector<Uuid> imports = importEntriesOf(*journal, tracks);
            const bool importsSettled = imports.empty() || journal->settle(imports);
            const LibrarySnapshotResult result =
                writeLibrarySnapshot({tracks, data->selectedTrackID, data->originalClips, data->masteredClips,
                                      data->audioReferences, data->carriedTracks, textCache.get()},
                                     folders, writeAudioFiles, allowEmpty,
                                     [lines](std::string_view line) { lines->emplace_back(line); });
            if (!importsSettled && result.status == LibrarySnapshotStatus::written &&
                !journal->settle(imports))
                lines->emplace_back(
                    "Zantoro could not cross saved imports off the deletion journal; the next "
                    "start keeps their files while a library file names their songs.");
            executor->post([finish, generation, result, lines]() mutable {
                finish(generation, std::optional<LibrarySnapshotResult>(result), std::move(*lines));
            });
        },
        "library snapshot");
}

void LibrarySaves::finishSave(uint64_t generation, std::optional<LibrarySnapshotResult> result,
                              std::vector<std::string> lines) {
    for (const auto& line : lines) diagnostics_(line);
    // Skipped for a newer snapshot: that one answers this one's callers.
    if (!result || generation <= lastAnswered_) return;
    lastAnswered_ = generation;
    const bool saved = result->status != LibrarySnapshotStatus::failed;
    if (saved) {
        lastSaveFailed_ = false;
    } else {
        // Tell the user once per run of failures: a full disk would otherwise raise an alert at every save.
        if (!lastSaveFailed_ && events_.saveFailed)
            events_.saveFailed(UserFacingError{Uuid::random(), text_("error.librarySaveFailed.title"),
                                               result->error
                                                   ? describeError(std::make_exception_ptr(*result->error))
                                                   : "The library could not be saved."});
        lastSaveFailed_ = true;
    }
    // Removed songs lose their files only now that a library without them is on disk (a refused empty
    // snapshot left the previous one, which still names them).
    if (result->status == LibrarySnapshotStatus::written)
        std::erase_if(awaitingUnnamedSave_, [&](const auto& entry) {
            if (entry.second > generation) return false;
            deletePersistedAudio(entry.first);
            return true;
        });
    std::vector<Completion> answered;
    std::erase_if(completions_, [&](auto& entry) {
        if (entry.first > generation) return false;
        answered.push_back(std::move(entry.second));
        return true;
    });
    for (auto& completion : answered) completion(saved);
}

bool LibrarySaves::audioFolderReadable() {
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

bool LibrarySaves::isHeldByCarriedTrack(const Uuid& id) const {
    for (const auto& track : carriedTracks_) {
        if (!track.is_object()) continue;
        auto it = track.find("id");
        if (it != track.end() && it->is_string() && Uuid::parse(it->get<std::string>()) == id) return true;
    }
    return false;
}

bool LibrarySaves::isSourceAudioAvailable(const Uuid& id) const {
    if (StudioStore::completeClipIn(store_.originalClips, id)) return true;
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end()) return false;
    try {
        std::error_code error;
        return std::filesystem::exists(folders_.audioDirectory() / reference->second.sourceFilename, error);
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// The files of a removed track: its standard names (a master may still be on its way) and every file of
// its id the audio folder holds now.
std::vector<std::string> removedTrackFiles(const Uuid& id, const std::filesystem::path& directory) {
    std::vector<std::string> names{PersistedTrack::defaultSourceFilename(id)};
    for (const DynamicsStyle version : allDynamicsStyles) names.push_back(masterAudioFilename(id, version));
    const std::string prefix = id.text();
    std::error_code error;
    for (std::filesystem::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

void LibrarySaves::deleteAudioOnceUnnamed(const Uuid& id) {
    if (awaitingUnnamedSave_.count(id)) return;
    // Every snapshot taken after this point lacks the track: the next one to be written may take its files.
    awaitingUnnamedSave_.emplace(id, generation_ + 1);
    if (isHeldByCarriedTrack(id)) return;
    // Written down before any snapshot without the track can be written: the queue keeps the order.
    submitAudioWork(
        [this, id, journal = journal_, folders = folders_, life = lifetime_.lifetime(),
         executor = &runtime_.executor] {
            try {
                journal->record(DeletionEntry{Uuid::random(), DeletionReason::removal, id,
                                              removedTrackFiles(id, folders.audioDirectory()), std::nullopt});
            } catch (...) {
                // Without the record a kill leaves the files in place (kept and shown at the next start).
                const std::string line = "Zantoro could not write the deletion journal: " +
                                         describeError(std::current_exception());
                executor->post([this, life, line] {
                    if (life.isAlive()) diagnostics_(line);
                });
            }
        },
        "journal removal " + id.text());
}

void LibrarySaves::deleteAudioWrittenAfterRemoval(const Uuid& id) {
    if (!isAudioAwaitingUnnamedSave(id)) deletePersistedAudio(id);
}

void LibrarySaves::deletePersistedAudio(const Uuid& id) {
    // Tracks this build could not read keep their files, whatever their id.
    if (isHeldByCarriedTrack(id)) return;
    submitAudioWork(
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

void LibrarySaves::submitAudioWork(std::function<void()> job, std::string label) {
    audioQueue_.submit(std::move(job), std::move(label));
}

void LibrarySaves::finishAllHere() {
    audioQueue_.finishAllHere();
}

}  // namespace zantoro
