#pragma once

// The master versions of the library's songs as one unit: which versions of the selected song can be
// played, are being made or failed (the picker's buttons), the queue of versions still to render in the
// background and the one loop that renders them through the render unit, and the record of a switch to
// another stored version. Its state is the store's render bookkeeping plus the queue below.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/float32_audio_clip.h"
#include "model/master_version_button_state.h"
#include "runtime/cancellation.h"
#include "runtime/published.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "studio/library/library_folders.h"
#include "studio/library/master_versions.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/library/studio_records.h"
#include "studio/render/master_render_coordinator.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// Main thread only; the version renders are the render unit's, one at a time at the utility priority.
class MasterVersions {
public:
    struct Dependencies {
        StudioStore& store;
        Runtime& runtime;
        MasterRenderCoordinator& renders;
        LibraryFolders folders;
        StudioTextLookup text;
        StudioDiagnostics diagnostics;
        // The versions whose file is on disk (the playback feed keeps them once looked up).
        std::function<std::set<DynamicsStyle>(const Uuid&)> storedVersions;
        // A version's finishing pack can be loaded (looked up once per launch).
        std::function<bool(DynamicsStyle)> isFinishingPackAvailable;
        // The track's complete source is resident or its file is in the library.
        std::function<bool(const Uuid&)> isSourceAudioAvailable;
        // Imported songs still wait for their first master: no version render starts before they have
        // one (the owner resumes the loop when they are done). Unset: never.
        std::function<bool()> isHeldBack;
    };

    explicit MasterVersions(Dependencies dependencies);
    ~MasterVersions();
    MasterVersions(const MasterVersions&) = delete;
    MasterVersions& operator=(const MasterVersions&) = delete;

    // The picker's buttons for the selected song, refreshed by refreshMasterVersionButtonStates().
    Published<std::map<DynamicsStyle, MasterVersionButtonState>> masterVersionButtonStates;

    // --- The selected song's versions ---
    MasterVersionAvailability masterVersionAvailability(DynamicsStyle version) const;
    std::optional<double> masterVersionProgress(DynamicsStyle version) const;
    void refreshMasterVersionButtonStates();
    // The selected track's selected version fell short of its loudness target when it was last rendered.
    std::optional<MasterLoudnessShortfall> selectedMasterLoudnessShortfall() const;
    // The options the track's version renders with in the background.
    MasteringOptions masterVersionRenderOptions(DynamicsStyle version, const Uuid& id) const;
    // Makes the stored `version` the track's current master in its reference and its library entry (the
    // player is the caller's). False when the track, its reference or the version's file name is missing.
    bool recordSwitch(DynamicsStyle version, const Uuid& id, const MasteringOptions& versionOptions);

    // --- The queue ---
    std::set<DynamicsStyle> persistedMasterVersions(const Uuid& id) const;
    bool isMasterVersionQueued(DynamicsStyle version, const Uuid& id) const;
    bool canPrepareBackgroundMasterVersions(const Uuid& id) const;
    // Queues the track's missing versions with its resident source when that is complete.
    void enqueueBackgroundMasterVersions(const Uuid& id);
    // The same with this source (none: the loop reads the stored source; an incomplete one queues nothing).
    void enqueueBackgroundMasterVersions(const Uuid& id, const Float32AudioClipPtr& sourceClip);
    // The whole restored library at launch, the selected song first, in one change of the published state.
    void enqueueRestoredMasterVersions();
    std::vector<DynamicsStyle> availableMasterVersionsInPriorityOrder(const Uuid& id) const;
    std::set<DynamicsStyle> activeRequestVersions(const Uuid& id) const;
    std::vector<Uuid> tracksWithBackgroundWork() const;
    // The request the loop takes next: the selected song's first, then the library's in order, each from
    // its current version on.
    std::optional<BackgroundMasterVersionRequest> nextBackgroundMasterVersionRequest();
    std::optional<std::pair<BackgroundMasterVersionRequest, Float32AudioClipPtr>>
    takeNextBackgroundMasterVersionRequest();
    void dropQueuedMasterVersion(DynamicsStyle version, const Uuid& id);
    void updateBackgroundWorkSourceClip(const Float32AudioClipPtr& clip, const Uuid& id);
    // The request and the rest of its track's queue are marked failed.
    void markBackgroundMasterVersionFailed(const BackgroundMasterVersionRequest& request,
                                           const std::string& description);
    // The track's queue, marks and progress go; a render of it under way is cancelled and the loop
    // starts again for the others.
    void cancelBackgroundMasterVersions(const Uuid& id);

    // --- The loop ---
    void scheduleBackgroundMasterVersionRender();
    // Background renders hold back while a foreground render (mastering or an export's pass) runs or
    // stores its master; its end lets them go on.
    void resumeBackgroundMasterVersionsAfterForeground();
    // The studio quits: no version render starts from now on.
    void stopForQuit() { isQuitting_ = true; }
    bool isQuitting() const { return isQuitting_; }

    // What the loop holds (for the views' tests and the render unit's questions).
    const std::optional<BackgroundMasterVersionRequest>& activeBackgroundMasterVersionRequest() const {
        return activeRequest_;
    }
    const AnyTaskHandle& backgroundMasterVersionRenderTask() const { return renderTask_; }
    bool restartsAfterCancellation() const { return restartAfterCancellation_; }
    const std::map<Uuid, BackgroundMasterVersionWork>& backgroundMasterVersionWork() const { return work_; }

private:
    const MasterTrack* selectedTrack() const { return store_.selectedTrack(); }
    std::vector<DynamicsStyle> queueMissingVersions(const Uuid& id, const Float32AudioClipPtr& sourceClip);
    Task<void> runBackgroundMasterVersionScheduler(uint64_t loop, Lifetime life);

    StudioStore& store_;
    Runtime& runtime_;
    MasterRenderCoordinator& renders_;
    LibraryFolders folders_;
    StudioTextLookup text_;
    StudioDiagnostics diagnostics_;
    std::function<std::set<DynamicsStyle>(const Uuid&)> storedVersions_;
    std::function<bool(DynamicsStyle)> isFinishingPackAvailable_;
    std::function<bool(const Uuid&)> isSourceAudioAvailable_;
    std::function<bool()> isHeldBack_;

    std::map<Uuid, BackgroundMasterVersionWork> work_;
    std::optional<BackgroundMasterVersionRequest> activeRequest_;
    AnyTaskHandle renderTask_;
    bool restartAfterCancellation_ = false;
    // The loop whose handle is stored (an ending loop leaves a successor's handle alone).
    uint64_t schedulerLoop_ = 0;
    uint64_t lastSchedulerLoop_ = 0;
    bool isQuitting_ = false;

    // Last: the loop and posted work check it before touching the unit.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
