#pragma once

// studio/export: an export from format choice to written file, masters through the render unit.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "audio/float32_audio_clip.h"
#include "engine/encoded_delivery.h"
#include "engine/mastering_service.h"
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
#include "studio/library/studio_records.h"
#include "studio/render/master_render_requests.h"
#include "studio/services/file_dialogs.h"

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
    // What the flow reads and changes of the view model. The view model implements it.
    class Host {
    public:
        virtual ~Host() = default;
        // Applies a pending live-options write-back now, scheduling a library save.
        virtual void flushPendingLiveOptions() = 0;
        virtual const MasterTrack* selectedTrack() const = 0;
        virtual const MasteringOptions& publishedOptions() const = 0;
        virtual const MasterTrack* libraryTrack(const Uuid& trackID) const = 0;
        // Changes one library entry as one published change; nothing when the track is gone.
        virtual void updateLibraryTrack(const Uuid& trackID,
                                        const std::function<void(MasterTrack&)>& change) = 0;
        virtual void showBanner(BannerMessage banner) = 0;
        virtual void presentError(UserFacingError error) = 0;
        // An alert that a later one (the export's own failure) must not replace before it was seen.
        virtual void presentErrorThatMustBeSeen(UserFacingError error) { presentError(std::move(error)); }
        // Makes the track's source audio resident (reading it from the library when needed); false when it
        // cannot be had.
        virtual Task<bool> awaitSourceAudio(Uuid trackID) = 0;
        virtual Float32AudioClipPtr originalClip(const Uuid& trackID) const = 0;
        virtual PremiumFinishingPack loadFinishingPack(DynamicsStyle version) = 0;

        // The master pass's bookkeeping (shared with foreground mastering).
        virtual void setForegroundMasterVersionRequest(const BackgroundMasterVersionRequest& request) = 0;
        // Removes the track's foreground request only while it is still `request`.
        virtual void updateForegroundMasterVersionRequest(const BackgroundMasterVersionRequest& request) = 0;
        // None removes the entry; a number is stored clamped to 0...1.
        virtual void setMasterVersionProgress(std::optional<double> progress,
                                              const BackgroundMasterVersionRequest& request) = 0;
        // Stores the clip as the track's current master of the options' version (file, reference, resident),
        // the file written off the main thread. True when it was stored; false when the write failed or the
        // track was removed meanwhile (then nothing of it is kept).
        virtual Task<bool> storeRenderedMaster(const Float32AudioClipPtr& clip, const Uuid& trackID,
                                               const MasteringOptions& options) = 0;
        // Keeps what the stored master reached (a loudness target out of reach is shown on the stage).
        virtual void recordMasterOutcome(const Uuid& trackID, const MasteringOptions& options,
                                         const MasterRenderResult& result) = 0;
        // Saves the library with its audio files.
        virtual void persistLibrarySnapshot() = 0;
        // The studio's renders under way: the pass takes its ticket there (the background versions wait
        // while it runs), and its progress counts while the ticket does.
        virtual MasterRenderTickets& renderTickets() = 0;
        // After a stored export master: the selected track's preview is refreshed, another's resources
        // released.
        virtual void afterExportMasterStored(const Uuid& trackID) = 0;
    };

    // Writes the master to the file (the engine's exportClip in the application); runs on the worker pool.
    using WriteExport = std::function<ExportReport(
        const Float32AudioClipPtr& clip, ExportFormat format, const std::filesystem::path& destination,
        const MasteringOptions& options, const PremiumFinishingPack& pack)>;

    ExportFlow(Runtime& runtime, Host& host, MasteringService& service, FileDialogs& dialogs,
               const AppLocalization& localization,
               Published<std::optional<ExportProgressPresentation>>& presentation,
               Published<bool>& isExportFlowActive, WriteExport write = defaultWrite());
    ~ExportFlow();
    ExportFlow(const ExportFlow&) = delete;
    ExportFlow& operator=(const ExportFlow&) = delete;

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

    // The steps, public for the view model's own calls and for tests.
    Uuid presentPreparingExport();
    void finishExportAttempt(bool completed, const Uuid& exportID);
    // The format wait: nothing at once when the overlay does not show this attempt; a newer wait ends an
    // older one with nothing; cancelling the waiting task ends it with nothing.
    Task<std::optional<ExportFormat>> waitForExportFormatSelection(Uuid exportID);
    // The master pass before the write: a fresh render from the source with `options`, progress on the track,
    // the version button and the overlay (while it shows `exportID`), the result stored as the current
    // master. Throws "Zantoro.Export" 1, 2 or 3 before anything changes, or the engine's error. `source`:
    // the attempt's own reference to the source audio (none: the resident one).
    Task<Float32AudioClipPtr> ensureMasterReadyForExport(Uuid trackID, MasteringOptions options,
                                                         std::optional<Uuid> exportID,
                                                         PremiumFinishingPack pack,
                                                         Float32AudioClipPtr source = nullptr);

    static WriteExport defaultWrite();
    // How the chosen folder is tried for writing (tests stand in for a read-only disk).
    void setFolderWriteProbe(FolderWriteProbe probe) { probeFolder_ = std::move(probe); }

private:
    Task<void> runExport(Uuid exportID, MasterTrack track, Lifetime life);
    Task<void> deliverExport(Uuid exportID, Uuid trackID, Float32AudioClipPtr source, ExportFormat format,
                             std::filesystem::path destination, MasteringOptions options,
                             PremiumFinishingPack pack, Lifetime life);
    Task<std::optional<std::filesystem::path>> chooseDestination(SaveFileRequest request);
    void present(const Uuid& exportID,
                 const std::function<ExportProgressPresentation(ExportProgressPresentation)>& change);
    void failAttempt(const Uuid& exportID, const Uuid& trackID, std::exception_ptr error);
    RenderTextLookup textLookup() const;
    void endQuietly(const Uuid& exportID);
    void applyPassProgress(const Uuid& trackID, const BackgroundMasterVersionRequest& request,
                           const std::optional<Uuid>& exportID, const ExportPassTexts& texts, int stage,
                           const std::string& message, double fraction);

    Runtime& runtime_;
    Host& host_;
    MasteringService& service_;
    FileDialogs& dialogs_;
    const AppLocalization& localization_;
    Published<std::optional<ExportProgressPresentation>>& presentation_;
    Published<bool>& isExportFlowActive_;
    WriteExport write_;
    FolderWriteProbe probeFolder_ = probeFolderForWriting;

    std::optional<Uuid> activeExportID_;
    AnyTaskHandle activeExportTask_;
    OneShot<ExportFormat> formatChoice_;

    // Last: tasks and progress reports check it before touching the flow.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
