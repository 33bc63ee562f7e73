#pragma once

// studio/library: the files the studio means to delete, written down before anything stops naming them.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uuid.h"
#include "studio/library/library_folders.h"

namespace zantoro {

// Why files were written down for deletion.
enum class DeletionReason {
    removal,      // a song removed from the library: its audio goes once a saved library no longer names it
    import,       // an import's source file: it goes when no library was ever written to name it
    exportWrite,  // an export's hidden temporary beside the user's file: it goes if it is still there
};

struct DeletionEntry {
    Uuid entryID;
    DeletionReason reason = DeletionReason::removal;
    // removal, import: the song, and its files as plain names in the library's audio folder.
    std::optional<Uuid> trackID;
    std::vector<std::string> audioFiles;
    // exportWrite: the temporary's full path.
    std::optional<std::filesystem::path> temporary;
    bool operator==(const DeletionEntry&) const = default;
};

// The library's deletion journal: the one record by which the studio may delete a user's file that a
// kill left behind. Each change rewrites the journal file atomically in the library folder, as the
// manifest is written, so a kill leaves the old or the new list, never a torn one. Safe from any thread.
class DeletionJournal {
public:
    static constexpr std::string_view kFileName = "deletions.json";

    explicit DeletionJournal(LibraryFolders folders);
    DeletionJournal(const DeletionJournal&) = delete;
    DeletionJournal& operator=(const DeletionJournal&) = delete;

    // Reads the journal file. A missing file lists nothing. One that cannot be read lists nothing and is
    // kept as it is until the next change replaces it: without the list nothing is deleted, which only
    // keeps files. False when it could not be read.
    bool load();

    // Writes the entry down; returns when it is on disk. Throws the write's error, and then nothing is
    // recorded: the caller's files are kept at the next start, never deleted.
    void record(DeletionEntry entry);
    // Crosses entries off (their work is done, or was never needed). False when the journal could not be
    // written: the entries stay listed, and the next start checks their files again.
    bool settle(const std::vector<Uuid>& entryIDs);

    std::vector<DeletionEntry> entries() const;
    // Every audio file name an entry of these reasons lists.
    std::vector<std::string> listedAudioFiles() const;

    // ".<name>.zantoro-<UUID>": a hidden temporary beside `destination`, named so that nothing else could
    // bear its name.
    static std::filesystem::path exportTemporaryFor(const std::filesystem::path& destination);
    static bool isExportTemporaryName(std::string_view name);

private:
    void write(const std::vector<DeletionEntry>& entries) const;

    LibraryFolders folders_;
    mutable std::mutex mutex_;
    std::vector<DeletionEntry> entries_;
};

// The journal's text, and its reading (throws on anything but a journal; entries it cannot use, such as
// a file name that is not a plain name in the folder (isPlainFileName), are left out).
std::string deletionJournalText(const std::vector<DeletionEntry>& entries);
std::vector<DeletionEntry> parseDeletionJournal(std::string_view text);

}  // namespace zantoro
