#pragma once

// studio/saving: the library's saves and the files that follow them, on the store; below the view model.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/notice_records.h"
#include "platform/uuid.h"
#include "runtime/cancellation.h"
#include "runtime/debounced_task.h"
#include "runtime/runtime.h"
#include "studio/library/deletion_journal.h"
#include "studio/library/library_folders.h"
#include "studio/library/library_snapshot.h"
#include "studio/library/serial_work_queue.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// Everything that puts the library on disk and takes files off it: the snapshots and their generations,
// the debounced save, the callers waiting for a save, the save-failed alert's run, the manifest texts
// kept between saves, the tracks of a newer build carried unread, the audio folder that could not be
// listed, and the library's serial audio queue. A removed track's files go only once a snapshot that no
// longer names it is on disk: nothing here deletes a file the library on disk may still need.
//
// It reads the store; what the user must be told it announces through its events. Main thread only; the
// writes run on the library's audio queue.
class LibrarySaves {
public:
    struct Events {
        // A snapshot is about to be taken: pending edits that belong in it land now.
        std::function<void()> snapshotTaking;
        // A save failed after one that did not (the first of a run): the alert the user must see.
        std::function<void(UserFacingError)> saveFailed;
    };
    struct Dependencies {
        StudioStore& store;
        Runtime runtime;
        LibraryFolders folders;
        StudioTextLookup text;
        StudioDiagnostics diagnostics;
    };
    LibrarySaves(Dependencies dependencies, Events events);
    ~LibrarySaves();
    LibrarySaves(const LibrarySaves&) = delete;
    LibrarySaves& operator=(const LibrarySaves&) = delete;

    static constexpr std::chrono::milliseconds kSaveDelay{650};

    // What the restore found that the saves keep to: an audio folder that could not be listed (no save
    // until it can; checked at each save), and the tracks this build could not read (carried by every
    // save, their files never deleted).
    void audioFolderUnlistable(std::optional<std::filesystem::path> folder);
    void carryTracks(std::vector<nlohmann::json> tracks);

    // A save after the changes of the next moments (one for a burst of edits).
    void scheduleSave();
    // Takes a snapshot of the library now and writes it on the library's serial file queue, off the main
    // thread, in order with the library's other file work. `completion` runs on the main thread when the
    // snapshot, or a newer one that took its place, is on disk (true) or failed (false); after a failure
    // the user is told (once until a save succeeds again), and callers must not announce the change as
    // saved. Each snapshot carries a generation: one that a newer snapshot would only repeat is skipped,
    // and none is written after a newer one.
    using Completion = std::function<void(bool saved)>;
    void save(bool writeAudioFiles, bool allowEmpty, Completion completion = {});
    // Snapshots taken and not yet answered; a scheduled save that has not started.
    bool isSaveInFlight() const { return generation_ > lastAnswered_; }
    bool isSavePending() const { return scheduledSave_.isPending(); }

    // The stored JSON of tracks this build cannot read. Their audio files must never be deleted.
    const std::vector<nlohmann::json>& carriedTracks() const { return carriedTracks_; }
    bool isHeldByCarriedTrack(const Uuid& id) const;

    // The track's complete source is in memory, or its file is in the audio folder.
    bool isSourceAudioAvailable(const Uuid& id) const;

    // --- A removed track's files ---
    // The one way a removed track's files go: once a library snapshot taken from now on, which no longer
    // names the track, is on disk. A failed or refused save keeps them (the library on disk still names
    // the song); a later save that is written takes them. The files are written to the deletion journal
    // first, on the audio queue ahead of any save that could drop the track, so a start after a kill
    // finishes the removal (see sweepLibraryAtStartUp); call it before that save.
    void deleteAudioOnceUnnamed(const Uuid& id);
    // Files written for a track after its removal: they go with the removal's files, or at once when a
    // save without the track is already on disk.
    void deleteAudioWrittenAfterRemoval(const Uuid& id);
    bool isAudioAwaitingUnnamedSave(const Uuid& id) const { return awaitingUnnamedSave_.count(id) > 0; }

    // The library's deletion journal: what the studio means to delete, written down before it stops
    // naming it (removals here, imports and exports in their units).
    DeletionJournal& journal() { return *journal_; }
    const std::shared_ptr<DeletionJournal>& sharedJournal() const { return journal_; }

    // Runs `job` on the library's audio queue (one job at a time, in order).
    void submitAudioWork(std::function<void()> job, std::string label);
    // The queue itself, for the units below the studio that write the library's audio in the same order.
    SerialWorkQueue& audioQueue() { return audioQueue_; }
    // The process ends next: the snapshots under way and queued (and the file work before them) reach
    // the disk now, here if no worker has them yet.
    void finishAllHere();

private:
    bool audioFolderReadable();
    void finishSave(uint64_t generation, std::optional<LibrarySnapshotResult> result,
                    std::vector<std::string> lines);
    // Removes the track's files on the library's audio queue, after any write queued before it.
    void deletePersistedAudio(const Uuid& id);

    StudioStore& store_;
    Runtime runtime_;
    LibraryFolders folders_;
    StudioTextLookup text_;
    StudioDiagnostics diagnostics_;
    Events events_;

    std::vector<nlohmann::json> carriedTracks_;
    std::optional<std::filesystem::path> unlistableAudioFolder_;
    bool lastSaveFailed_ = false;
    // Snapshot generations: the latest taken (also read by the file queue, to skip a superseded one), the
    // latest answered, and the callers waiting for theirs.
    uint64_t generation_ = 0;
    uint64_t lastAnswered_ = 0;
    std::shared_ptr<std::atomic<uint64_t>> latest_ = std::make_shared<std::atomic<uint64_t>>(0);
    std::vector<std::pair<uint64_t, Completion>> completions_;
    // Removed tracks whose files wait for a written snapshot of at least this generation.
    std::map<Uuid, uint64_t> awaitingUnnamedSave_;
    // The texts of unchanged tracks, kept from one save to the next (used on the file queue).
    std::shared_ptr<LibraryManifestTextCache> textCache_ = std::make_shared<LibraryManifestTextCache>();
    std::shared_ptr<DeletionJournal> journal_;
    DebouncedTask scheduledSave_;
    SerialWorkQueue audioQueue_;

    // Last: results posted back check it before touching the unit.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
