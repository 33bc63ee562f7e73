#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "audio/float32_audio_clip.h"
#include "model/mastering_options.h"
#include "model/preview_source.h"
#include "platform/uuid.h"
#include "studio/library/library_folders.h"
#include "studio/library/persisted_audio_reference.h"

namespace zantoro {

// Long songs are held as windows of their stored audio while they play.
inline constexpr double kPlaybackWindowSeconds = 16.0;
// The next streaming window starts this long before the end of the loaded one.
inline constexpr double kStreamingWindowOverlapSeconds = 6.0;
inline constexpr double kStreamingWindowEndMargin = 0.05;

// A read window of a track's source or of its current master.
struct HydratedPlaybackWindow {
    PersistedAudioReference reference;  // after the read (a master window names the file it found)
    PreviewSource source = PreviewSource::original;
    Float32AudioClipPtr clip;  // complete only when it holds the whole file
    std::optional<MasteringOptions> restoredRenderedOptions;
};

// A window asked for and not delivered yet.
struct PlaybackWindowPrefetchRequest {
    Uuid trackID;
    PreviewSource requestedSource = PreviewSource::original;
    double targetTime = 0;
    uint64_t generation = 0;
};

// A delivered window kept until it is adopted or found stale.
struct PrefetchedPlaybackWindow {
    Uuid trackID;
    PreviewSource requestedSource = PreviewSource::original;
    double targetTime = 0;
    uint64_t generation = 0;
    HydratedPlaybackWindow hydrated;
};

// What a main window load was asked to do once its window arrives.
struct PlaybackWindowApply {
    Uuid trackID;
    PreviewSource source = PreviewSource::original;
    uint64_t generation = 0;
    double targetTime = 0;
    bool startAtTarget = false;
    bool resumePlayback = false;
    bool reportFailure = false;
    // The target was the playhead of audio that goes on sounding while the window loads (a switch of
    // source or version while playing): the window takes over where the player is when it lands, not
    // back at the target.
    bool followsPlayer = false;
    // The transport intent the load was started for: only the newest one's failure is told or undone.
    uint64_t intent = 0;
};

// What the play action finds: the audio at the playhead is in the player, it is on its way (playback then
// starts by itself), or nothing playable could be loaded.
enum class PlaybackPreparationResult { ready, loading, unavailable };

// availableStart - tolerance <= time <= availableEnd + tolerance.
bool clipCovers(const Float32AudioClip& clip, double time, double tolerance);

// The file of the master the reference names (its version is the reference's options' dynamics): the
// version's own file, the recorded master, then the version's canonical name; the first that is a file in
// `directory`, or none.
std::optional<std::string> findStoredMasterFile(const PersistedAudioReference& reference,
                                                const std::filesystem::path& directory);
// The options a stored master of `version` was rendered with: the version's own record, else the last
// rendered options, else the version's defaults. A window of the master and the whole master read from
// the same file must come back with the same options.
MasteringOptions renderedOptionsOfVersion(const PersistedAudioReference& reference, DynamicsStyle version);

// The error a master read throws when none of the master's files is on disk.
bool isMissingStoredMasterError(const std::exception_ptr& error);

// Reads one window of the track's source or current master from the library's audio folder (off the
// main thread; touches no view-model state). A master request of a track without a recorded master, or
// whose files are all missing, fails with "Zantoro.LibraryAudio" 7 without reading.
HydratedPlaybackWindow hydratePlaybackWindow(const PersistedAudioReference& reference, PreviewSource source,
                                             double start, double duration, const LibraryFolders& folders,
                                             const std::string& missingMasterMessage);
// The master window: the version's own file, the recorded master, then the version's canonical name.
HydratedPersistedMasterAudio readMasterPlaybackWindow(const PersistedAudioReference& reference, double start,
                                                      double duration, const LibraryFolders& folders,
                                                      const std::string& missingMasterMessage);
HydratedPersistedSourceAudio readSourcePlaybackWindow(const PersistedAudioReference& reference,
                                                      double duration, const LibraryFolders& folders);

}  // namespace zantoro
