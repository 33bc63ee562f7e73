#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/master_track.h"
#include "studio/core/library_folders.h"
#include "studio/core/library_snapshot.h"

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

struct LibraryLeftoverSweep {
    int temporaries = 0;  // temporaries of atomic writes
    int orphans = 0;      // audio files of songs no library names
    uint64_t bytes = 0;
};
// Removes the temporaries in the library and audio folders and, when `inUse` is given (the library was
// read whole), the audio files named "<UUID>-…" of ids it does not hold. Never fails: what cannot be
// listed or removed stays.
LibraryLeftoverSweep sweepLibraryLeftovers(const LibraryFolders& folders, const LibraryFilesInUse* inUse);

}  // namespace zantoro
