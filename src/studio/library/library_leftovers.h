#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/dynamics_style.h"
#include "model/master_track.h"
#include "studio/library/deletion_journal.h"
#include "studio/library/library_folders.h"
#include "studio/library/library_snapshot.h"
#include "studio/library/studio_diagnostics.h"

namespace zantoro {

// What a killed studio leaves in the library folders, finished at the next start. Only one studio uses a
// data folder at a time, so nothing found at start-up belongs to a writer that is still running. Files go
// only by record: the temporaries of atomic writes, and what the deletion journal lists. Audio that
// nothing names and nothing lists is the user's and stays.

// The audio files the restored library names: every file its tracks' references name, and the ids of its
// tracks and of the tracks carried unread (any id or name in those may be one of their files).
struct LibraryFilesInUse {
    std::set<Uuid> trackIDs;
    std::set<std::string> fileNames;
};
LibraryFilesInUse libraryFilesInUse(const std::vector<MasterTrack>& library,
                                    const AudioReferenceMap& references,
                                    const std::vector<nlohmann::json>& carriedTracks);

// ".<name>.<UUID>.tmp": the temporary file of an atomic write.
bool isAtomicWriteTemporaryName(std::string_view name);

// A song's audio file by its standard name: "<ID>-source.float32.wav" (no version) or a version's master
// ("<ID>-master.float32.wav", "<ID>-<open|punchy|dense>-master.float32.wav").
struct SongAudioName {
    Uuid trackID;
    std::optional<DynamicsStyle> masterVersion;
};
std::optional<SongAudioName> songAudioName(std::string_view fileName);

// A song's audio that no library names and no journal entry lists, as plain names in the audio folder.
struct UnnamedSongAudio {
    Uuid trackID;
    std::vector<std::string> files;
    bool operator==(const UnnamedSongAudio&) const = default;
};

struct LibraryStartUpSweep {
    int temporaries = 0;  // atomic-write temporaries removed
    int journaled = 0;    // files the journal listed, removed
    uint64_t bytes = 0;
    std::vector<UnnamedSongAudio> unnamed;  // kept, by song, in id order
};

// Removes the temporaries of atomic writes in the library and audio folders, then finishes the journal:
// an export's temporary goes if it is still there; a removal's or an import's files go when
// `libraryReadWhole` (every manifest the restore opened was read, the audio folder listed) and the restored
// library names neither the song nor the file; a song the library still names keeps its files (the save
// that would have dropped it never landed). Entries done are crossed off; the others stay for a start
// that can decide. Lists the song audio nothing names. Never fails: what cannot be listed or removed
// stays.
LibraryStartUpSweep sweepLibraryAtStartUp(const LibraryFolders& folders, DeletionJournal& journal,
                                          const LibraryFilesInUse& inUse, bool libraryReadWhole);

}  // namespace zantoro
