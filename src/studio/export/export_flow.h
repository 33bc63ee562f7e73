#pragma once

// studio/export: an export from format choice to written file, masters through the render unit.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "audio/float32_audio_clip.h"
#include "engine/encoded_delivery.h"
#include "localization/app_localization.h"
#include "model/export_format.h"
#include "model/export_progress_presentation.h"
#include "model/master_track.h"
#include "model/notice_records.h"
#include "model/premium_finishing_pack.h"
#include "runtime/cancellation.h"
#include "runtime/one_shot.h"
#include "runtime/published.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "studio/export/export_destination_check.h"
#include "studio/export/export_presentation.h"
#include "studio/library/deletion_journal.h"
#include "studio/library/studio_records.h"
#include "studio/render/master_render_coordinator.h"
#include "studio/render/master_render_requests.h"
#include "studio/services/file_dialogs.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// Whether the export button may start an export of this track: not while an export runs, not while the
// track is busy, and only with its source audio, from which every export is mastered afresh (a stored master
// alone cannot be exported).
bool canExportTrack(const MasterTrack* selectedTrack, bool isExportFlowActive);

// Exporting the selected track to a file the user chooses: the guards, the format choice the overlay
// delivers, the save dialog, a fresh master pass from the source with the track's own options, the write
// by the engine, and the completion. Every attempt has its own id; a step changes the overlay only while it
// shows that attempt, and an attempt that is no longer the active one changes none of the flow's state.
// Main thread.
class ExportFlow {
public:
    // Writes the master to the file (the engine's exportClip in the application); runs on the worker pool.
    using WriteExport = std::function<ExportReport(
        const Float32AudioClipPtr& clip, ExportFormat format, const std::filesystem::path& destination,
        const MasteringOptions& options, const PremiumFinishingPack& pack)>;
    // The same through the hidden temporary beside the destination that the flow named and wrote down in
    // the deletion journal (a kill mid-write leaves only a file the next start knows to remove).
    using WriteExportBeside = std::function<ExportReport(
        const Float32AudioClipPtr& clip, ExportFormat format, const std::filesystem::path& destination,
        const std::filesystem::path& temporary, const MasteringOptions& options,
        const PremiumFinishingPack& pack)>;

    // What the flow reads and works with: the track, the selection and the controls from the store; the
    // master pass through the render unit (its ticket holds the background versions back while it runs).
    struct Dependencies {
        Runtime& runtime;
        StudioStore& store;
        MasterRenderCoordinator& renders;
        const AppLocalization& localization;
        // The track's complete source audio, resident or read from the library, for the attempt to hold;
        // none when it cannot be had.
        std::function<Task<Float32AudioClipPtr>(Uuid trackID)> awaitSourceAudio;
        // Empty: the finishing packs the application bundles.
        std::function<PremiumFinishingPack(DynamicsStyle version)> loadFinishingPack;
        // Where the export's temporary is written down before it is made (none: it is not).
        std::shared_ptr<DeletionJournal> journal = nullptr;
    };

    // What the flow changes above it, named by what happened. Wired once; an empty one is skipped.
    struct Events {
        // The flow is about to read the track's options: a pending control write-back is applied now (with
        // a library save).
        std::function<void()> optionsAboutToBeRead;
        std::function<void(BannerMessage banner)> tellUser;
        std::function<void(UserFacingError error)> alertUser;
    };

    ExportFlow(Dependencies dependencies, Events events);
    ~ExportFlow();
    ExportFlow(const ExportFlow&) = delete;
    ExportFlow& operator=(const ExportFlow&) = delete;

    // The shell's save dialog and the file write (empty: the engine's, through the named temporary). Until
    // the flow has a dialog its commands do nothing.
    void setServices(FileDialogs& dialogs, WriteExport write = {});
    void setServicesWritingBeside(FileDialogs& dialogs, WriteExportBeside write);

    // --- Published: the overlay the views show, and whether an attempt is under way ---
    Published<std::optional<ExportProgressPresentation>>& exportPresentation() { return presentation_; }
    const Published<std::optional<ExportProgressPresentation>>& exportPresentation() const {
        return presentation_;
    }
    Published<bool>& isExportFlowActive() { return isActive_; }
    const Published<bool>& isExportFlowActive() const { return isActive_; }

    // The export button: starts an attempt for the selected track, or says why not.
    void exportSelectedTrack();
    // The overlay's cancel and close buttons. A completed overlay stays until it is closed.
    void cancelExport();
    // The overlay's format buttons (nothing: no format). Does nothing when no wait is pending.
    void resolveExportFormatSelection(std::optional<ExportFormat> format);
    // The overlay's done button: clears a completed overlay.
    void dismissCompletedExport();

    const std::optional<Uuid>& activeExportID() const { return activeExportID_; }
    const AnyTaskHandle& activeExportTask() const { return activeExportTask_; }
    bool isWaitingForFormat() const { return formatChoice_.isWaiting(); }

    // The steps, public for tests.
    Uuid presentPreparingExport();
    void finishExportAttempt(bool completed, const Uuid& exportID);
    // The format wait: nothing at once when the overlay does not show this attempt; a newer wait ends an
    // older one with nothing; cancelling the waiting task ends it with nothing.
    Task<std::optional<ExportFormat>> waitForExportFormatSelection(Uuid exportID);
    // The master pass before the write: a fresh render from the source with `options` by the render unit,
    // progress on the track, the version button and the overlay (while it shows `exportID`), the result
    // stored as the current master. Throws "Zantoro.Export" 1, 2 or 3 before anything changes, or the
    // engine's error. `source`: the attempt's own reference to the source audio (none: the resident one).
    Task<Float32AudioClipPtr> ensureMasterReadyForExport(Uuid trackID, MasteringOptions options,
                                                         std::optional<Uuid> exportID,
                                                         PremiumFinishingPack pack,
                                                         Float32AudioClipPtr source = nullptr);

    static WriteExportBeside defaultWrite();
    // How the export's temporary is tried at the destination before the pass (tests stand in for a
    // read-only disk or a folder that takes no file).
    void setDestinationWriteProbe(DestinationWriteProbe probe) { probeDestination_ = std::move(probe); }

private:
    Task<void> runExport(Uuid exportID, MasterTrack track, Lifetime life);
    struct RecordedTemporary;
    Task<void> deliverExport(Uuid exportID, Uuid trackID, Float32AudioClipPtr source, ExportFormat format,
                             std::filesystem::path destination, std::shared_ptr<RecordedTemporary> temporary,
                             MasteringOptions options, PremiumFinishingPack pack, Lifetime life);
    Task<std::optional<std::filesystem::path>> chooseDestination(SaveFileRequest request);
    void present(const Uuid& exportID,
                 const std::function<ExportProgressPresentation(ExportProgressPresentation)>& change);
    // The alert; the track is marked failed unless the failure came after its master was made.
    void failAttempt(const Uuid& exportID, const Uuid& trackID, std::exception_ptr error,
                     bool trackFailed = true);
    void endQuietly(const Uuid& exportID);

    const MasterTrack* selectedTrack() const { return deps_.store.selectedTrack(); }
    const MasterTrack* libraryTrack(const Uuid& trackID) const { return deps_.store.library.find(trackID); }
    Float32AudioClipPtr originalClip(const Uuid& trackID) const;
    void tellUser(BannerMessage banner);
    void alertUser(UserFacingError error);

    Dependencies deps_;
    Events events_;
    const AppLocalization& localization_;
    FileDialogs* dialogs_ = nullptr;
    WriteExportBeside write_ = defaultWrite();
    Published<std::optional<ExportProgressPresentation>> presentation_;
    Published<bool> isActive_{false};
    DestinationWriteProbe probeDestination_ = probeFileForWriting;

    std::optional<Uuid> activeExportID_;
    AnyTaskHandle activeExportTask_;
    OneShot<ExportFormat> formatChoice_;

    // Last: tasks and progress reports check it before touching the flow.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
