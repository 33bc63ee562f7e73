#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/master_track.h"
#include "studio/library/library_folders.h"
#include "studio/library/library_snapshot.h"
#include "studio/library/studio_diagnostics.h"

namespace zantoro {

// Files a killed studio leaves in the library folders, removed at the next start. Only one studio uses a
// data folder at a time, so nothing found at start-up belongs to a writer that is still running.

// The audio files a library read at start-up may need: every file its tracks' references name, and every
// file of its tracks' ids and of the tracks carried unread (whatever their stored names say).
struct LibraryFilesInUse {
    std::set<Uuid> trackIDs;
    std::set<std::string> fileNames;
};
LibraryFilesInUse libraryFilesInUse(const std::vector<MasterTrack>& library,
                                    const AudioReferenceMap& references,
                                    const std::vector<nlohmann::json>& carriedTracks);

// ".<name>.<UUID>.tmp": the temporary file of an atomic write.
bool isAtomicWriteTemporaryName(std::string_view name);

// The song ids every manifest in the library folder names: the live one, its backup, and any set aside
// because it could not be decoded (or put there by the user). They are read as plain text, not decoded:
// a damaged manifest still names its songs, and a repair brings them back with their audio.
struct ManifestMentions {
    std::set<Uuid> trackIDs;
    size_t manifests = 0;       // "*.json" files found, temporaries of atomic writes aside
    bool everyOneRead = true;   // false: some could not be read, so any file may be named
    bool liveOrBackup = false;  // library.json or its backup is among them
};
// `skipLive`: library.json was read whole by the restore, whose library already says what it names.
ManifestMentions manifestMentions(const std::filesystem::path& libraryDirectory, bool skipLive = false);

// Every UUID written in `text` (any case).
void collectUuids(std::string_view text, std::set<Uuid>& into);

struct LibraryLeftoverSweep {
    int temporaries = 0;  // temporaries of atomic writes
    int orphans = 0;      // audio files of songs no library names
    uint64_t bytes = 0;
    // Songs with a master that no manifest names, kept because there was no manifest to say otherwise.
    std::set<Uuid> unnamedSongsKept;
};
// Removes the temporaries in the library and audio folders and, when `inUse` is given (the library was
// read whole), the audio files named "<UUID>-…" of ids that neither it nor any manifest in the library
// folder names. Audio goes only on that proof: while a manifest there cannot be read nothing goes, and
// without library.json and its backup (so no manifest was read) a song with a master stays (a master
// proves a library once named it); only a lone source, which a kill before the first save leaves, may go.
// Never fails: what cannot be listed or removed stays.
LibraryLeftoverSweep sweepLibraryLeftovers(const LibraryFolders& folders, const LibraryFilesInUse* inUse);

// The start-up's sweep, after the restore and before the session writes anything: audio no library names
// is removed only when the library was read whole (`libraryReadWhole`: every manifest read, none set
// aside, the audio folder listed); otherwise only temporaries go. What was removed or kept is written to
// the diagnostics.
void sweepLeftoversOfAnInterruptedSession(const LibraryFolders& folders,
                                          const std::vector<MasterTrack>& library,
                                          const AudioReferenceMap& references,
                                          const std::vector<nlohmann::json>& carriedTracks,
                                          bool libraryReadWhole, const StudioDiagnostics& diagnostics);

}  // namespace zantoro
