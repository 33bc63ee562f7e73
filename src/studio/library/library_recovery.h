#pragma once

// studio/library: songs whose audio no library names, listed back into the library.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "model/master_track.h"
#include "model/notice_records.h"
#include "studio/library/deletion_journal.h"
#include "studio/library/library_leftovers.h"
#include "studio/library/library_restore.h"
#include "studio/library/library_snapshot.h"
#include "studio/library/studio_diagnostics.h"

namespace zantoro {

struct RecoveredSongs {
    std::vector<MasterTrack> tracks;
    AudioReferenceMap references;
    // Files kept but not listed: their audio could not be read.
    std::vector<std::string> unreadableFiles;
};

// A song for each `unnamed` whose audio reads: "track.recoveredName" numbered past the names in `taken`,
// its source and masters as found (the Balanced master current when there is one, else the first version
// found), each version with its default options. What the files do not say (the song's name, its
// waveform overviews, its measured loudness) is not invented: the estimates a fresh import shows stand
// until it is mastered again. Reads headers only.
RecoveredSongs recoverUnnamedSongs(const std::filesystem::path& audioDirectory,
                                   const std::vector<UnnamedSongAudio>& unnamed, std::set<std::string> taken,
                                   const StudioTextLookup& text);

// The start-up's finishing of what an interrupted session left, on the restored library and before the
// session writes anything: the sweep (temporaries, and what the journal lists), then the songs whose audio
// nothing names are added to `state` as recovered songs (after its own; the first selected when nothing
// is). What was removed, recovered or kept is written to the diagnostics; what the user must be told,
// once (the songs are in the library from now on), is returned.
std::optional<UserFacingError> finishInterruptedSession(const LibraryFolders& folders,
                                                        DeletionJournal& journal,
                                                        PersistedLibraryState& state,
                                                        const StudioTextLookup& text,
                                                        const StudioDiagnostics& diagnostics);

}  // namespace zantoro
