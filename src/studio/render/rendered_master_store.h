#pragma once

// The library's master files: a rendered master written into the audio folder and recorded on its track
// (reference, resident clip, waveforms). Part of the render unit: the coordinator stores every kind's
// master here.

#include <functional>
#include <optional>
#include <string>

#include "audio/float32_audio_clip.h"
#include "model/dynamics_style.h"
#include "model/mastering_options.h"
#include "platform/uuid.h"
#include "runtime/cancellation.h"
#include "runtime/runtime.h"
#include "studio/library/library_folders.h"
#include "studio/library/serial_work_queue.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// How the store of a rendered master ended.
enum class MasterStoreOutcome { storedAsCurrent, stored, failed, trackRemoved };

// Writes rendered masters into the library and records them. Main thread only; the files are written on
// the library's audio queue (in order with its other file work) or, for the synchronous call, here.
class RenderedMasterStore {
public:
    // Writes the master's bytes as `filename` in the library's audio folder; the error's description when
    // that failed. Runs on the library's audio queue (any thread).
    using WriteFile = std::function<std::optional<std::string>(
        const Float32AudioClip& clip, const LibraryFolders& folders, const std::string& filename)>;

    struct Dependencies {
        Runtime& runtime;
        StudioStore& store;
        LibraryFolders folders;
        SerialWorkQueue& audioQueue;
        StudioDiagnostics diagnostics;
        // Empty: the clip's canonical WAV image, written atomically.
        WriteFile writeFile;
    };

    // What a store changes above the render unit, named by what happened. Wired once; an empty one is
    // skipped.
    struct Events {
        // A version's file is about to be recorded: a window read ahead of its earlier audio must not be
        // switched to.
        std::function<void(const Uuid& trackID, DynamicsStyle version)> versionAudioChanged;
        // A master was recorded on its track (`current`: as the track's current master): the version
        // buttons follow, and the selected track's display is prepared again.
        std::function<void(const Uuid& trackID, DynamicsStyle version, bool current)> masterRecorded;
        // A file was written for a track removed meanwhile: it goes with the track's other files.
        std::function<void(const Uuid& trackID)> writtenAfterRemoval;
    };

    RenderedMasterStore(Dependencies dependencies, Events events);
    ~RenderedMasterStore();
    RenderedMasterStore(const RenderedMasterStore&) = delete;
    RenderedMasterStore& operator=(const RenderedMasterStore&) = delete;

    // Writes the master's file here and records it; false when the file could not be written (logged).
    // `version`: the version it is stored as (none: the options').
    bool persist(const Float32AudioClipPtr& clip, const Uuid& trackID, const MasteringOptions& options,
                 std::optional<DynamicsStyle> version, bool makesCurrentMaster);
    // The same with the file written on the library's audio queue. When the write is done, on the main
    // thread: a track removed meanwhile loses the file and keeps nothing in memory; otherwise
    // `becomesCurrent` decides, then, whether the master becomes the track's current one, the records are
    // updated and `done` runs (while the store lives).
    void persistInBackground(const Float32AudioClipPtr& clip, const Uuid& trackID,
                             const MasteringOptions& options, std::optional<DynamicsStyle> version,
                             std::function<bool()> becomesCurrent,
                             std::function<void(MasterStoreOutcome)> done);

private:
    void record(const Float32AudioClipPtr& clip, const Uuid& trackID, const MasteringOptions& options,
                DynamicsStyle version, const std::string& filename, bool makesCurrentMaster);

    Dependencies deps_;
    Events events_;
    // Last: answers posted from the audio queue check it before touching the store.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
