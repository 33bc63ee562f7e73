#include "studio/export/export_flow.h"

#include <cmath>
#include <exception>
#include <filesystem>

#include "engine/export_writer.h"
#include "studio/export/export_format_labels.h"
#include "studio/library/library_snapshot.h"
#include "studio/mastering/banner_spec.h"
#include "studio/mastering/mastering_control_rules.h"

namespace zantoro {

bool canExportTrack(const MasterTrack* selectedTrack, bool isExportFlowActive) {
    return selectedTrack && !isExportFlowActive && !isBusy(selectedTrack->stage) &&
           selectedTrack->hasOriginalAudio;
}

ExportFlow::WriteExport ExportFlow::defaultWrite() {
    return [](const Float32AudioClipPtr& clip, ExportFormat format, const std::filesystem::path& destination,
              const MasteringOptions& options, const PremiumFinishingPack& pack) {
        return exportClip(clip, format, destination, options, pack);
    };
}

ExportFlow::ExportFlow(Runtime& runtime, Host& host, MasteringService& service, FileDialogs& dialogs,
                       const AppLocalization& localization,
                       Published<std::optional<ExportProgressPresentation>>& presentation,
                       Published<bool>& isExportFlowActive, WriteExport write)
    : runtime_(runtime),
      host_(host),
      service_(service),
      dialogs_(dialogs),
      localization_(localization),
      presentation_(presentation),
      isExportFlowActive_(isExportFlowActive),
      write_(std::move(write)),
      formatChoice_(runtime.executor) {}

ExportFlow::~ExportFlow() {
    lifetime_.invalidate();
    activeExportTask_.cancel();
}

namespace {

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void ExportFlow::exportSelectedTrack() {
    host_.flushPendingLiveOptions();
    if (isExportFlowActive_.get()) {
        host_.showBanner(
            makeBanner({"banner.exportAlreadyInProgress", "arrow.down.circle.fill"}, localization_));
        return;
    }
    const MasterTrack* selected = host_.selectedTrack();
    if (!selected) return;
    MasterTrack track = *selected;
    if (isBusy(track.stage)) {
        host_.showBanner(makeBanner({"banner.waitBeforeExporting", "hourglass"}, localization_));
        return;
    }
    if (!track.hasOriginalAudio) {
        // Every export is mastered afresh from the source; a stored master alone cannot be exported.
        host_.showBanner(
            makeBanner({"banner.importBeforeExporting", "arrow.down.circle.fill"}, localization_));
        return;
    }
    isExportFlowActive_ = true;
    const Uuid exportID = presentPreparingExport();
    activeExportID_ = exportID;
    activeExportTask_.cancel();
    activeExportTask_ = spawn(runtime_, runExport(exportID, std::move(track), lifetime_.lifetime()));
}

Uuid ExportFlow::presentPreparingExport() {
    const Uuid exportID = Uuid::random();
    presentation_ = preparingExportPresentation(exportID, localization_);
    return exportID;
}

void ExportFlow::present(
    const Uuid& exportID,
    const std::function<ExportProgressPresentation(ExportProgressPresentation)>& change) {
    if (!presentationBelongsTo(presentation_.get(), exportID)) return;
    presentation_ = change(*presentation_.get());
}

void ExportFlow::finishExportAttempt(bool completed, const Uuid& exportID) {
    if (activeExportID_ == exportID) {
        activeExportID_.reset();
        isExportFlowActive_ = false;
        activeExportTask_ = AnyTaskHandle();
    }
    if (!completed && presentationBelongsTo(presentation_.get(), exportID) &&
        !presentation_.get()->isComplete)
        presentation_ = std::nullopt;
}

void ExportFlow::endQuietly(const Uuid& exportID) {
    presentation_ = std::nullopt;
    finishExportAttempt(true, exportID);
}

void ExportFlow::cancelExport() {
    activeExportID_.reset();
    resolveExportFormatSelection(std::nullopt);
    activeExportTask_.cancel();
    activeExportTask_ = AnyTaskHandle();
    if (!presentation_.get() || !presentation_.get()->isComplete) presentation_ = std::nullopt;
    isExportFlowActive_ = false;
}

void ExportFlow::resolveExportFormatSelection(std::optional<ExportFormat> format) {
    formatChoice_.resolve(std::move(format));
}

void ExportFlow::dismissCompletedExport() {
    if (presentation_.get() && presentation_.get()->isComplete) presentation_ = std::nullopt;
}

Task<std::optional<ExportFormat>> ExportFlow::waitForExportFormatSelection(Uuid exportID) {
    if (!presentationBelongsTo(presentation_.get(), exportID)) co_return std::nullopt;
    auto choice = formatChoice_.wait();
    std::optional<ExportFormat> format = co_await choice;
    co_return format;
}

namespace {

// One answer of a dialog, whether it comes before or after the attempt starts waiting for it.
struct DialogAnswer {
    explicit DialogAnswer(MainExecutor& executor) : slot(executor) {}
    bool answered = false;
    std::optional<std::filesystem::path> file;
    OneShot<std::filesystem::path> slot;
};

}  // namespace

Task<std::optional<std::filesystem::path>> ExportFlow::chooseDestination(SaveFileRequest request) {
    auto answer = std::make_shared<DialogAnswer>(runtime_.executor);
    dialogs_.saveFile(std::move(request), [weak = std::weak_ptr<DialogAnswer>(answer)](auto file) {
        auto state = weak.lock();
        if (!state) return;  // the attempt ended while the dialog was open
        state->answered = true;
        state->file = file;
        state->slot.resolve(std::move(file));
    });
    if (answer->answered) co_return answer->file;
    auto answering = answer->slot.wait();
    std::optional<std::filesystem::path> file = co_await answering;
    co_return file;
}

Task<void> ExportFlow::runExport(Uuid exportID, MasterTrack track, Lifetime life) {
    std::exception_ptr failure;
    try {
        co_await checkCancellation();
        present(exportID, [&](auto p) { return withPreparingAudio(std::move(p), localization_); });
        Task<bool> preparing = host_.awaitSourceAudio(track.id);
        const bool sourceReady = co_await std::move(preparing);
        if (!life.isAlive()) co_return;
        if (!sourceReady) throw exportError(13, localization_);
        // The attempt holds its own reference to the source from here on: whatever the selection does
        // meanwhile (a click in the list, an import that lands), the resident-audio prune cannot take it.
        const Float32AudioClipPtr source = host_.originalClip(track.id);
        if (!source || !source->isComplete()) throw exportError(13, localization_);

        co_await checkCancellation();
        const MasterTrack* current = host_.libraryTrack(track.id);
        if (!current) {
            finishExportAttempt(false, exportID);
            co_return;
        }
        track = *current;

        present(exportID, [&](auto p) { return withFormatChoice(std::move(p), track, localization_); });
        Task<std::optional<ExportFormat>> choosing = waitForExportFormatSelection(exportID);
        const std::optional<ExportFormat> format = co_await std::move(choosing);
        if (!life.isAlive()) co_return;
        if (!format) {
            endQuietly(exportID);
            co_return;
        }

        present(exportID,
                [&](auto p) { return withSaveLocationChoice(std::move(p), *format, localization_); });
        Task<std::optional<std::filesystem::path>> asking =
            chooseDestination(exportSaveRequest(track, *format, localization_));
        const std::optional<std::filesystem::path> destination = co_await std::move(asking);
        if (!life.isAlive()) co_return;
        if (!destination) {
            endQuietly(exportID);
            co_return;
        }
        // A folder that cannot take the file is said now, not after the whole master pass; the track
        // itself is fine.
        if (auto problem = exportDestinationProblem(*destination, probeFolder_(destination->parent_path()),
                                                    localization_)) {
            finishExportAttempt(false, exportID);
            host_.presentError(UserFacingError{Uuid::random(), localization_.text("error.exportFailed.title"),
                                               std::move(*problem)});
            co_return;
        }

        co_await checkCancellation();
        if (activeExportID_ != exportID) throw CancellationError();
        // The exported track's own options, whatever is selected meanwhile: the live controls while it is
        // still selected, else its library entry (pending control changes flushed into it first).
        host_.flushPendingLiveOptions();
        const MasterTrack* selected = host_.selectedTrack();
        const MasterTrack* entry = host_.libraryTrack(track.id);
        if (!entry) throw exportError(1, localization_);
        RenderOptionSources sources;
        sources.trackOptions = entry->options;
        if (selected && selected->id == track.id) sources.liveControls = host_.publishedOptions();
        const MasteringOptions options =
            masterRenderRequest(track.id, RenderPriority::exportPass, sources).options;
        present(exportID, [&](auto p) { return withDestination(std::move(p), *destination); });
        PremiumFinishingPack pack = host_.loadFinishingPack(options.dynamics);

        co_await checkCancellation();
        if (activeExportID_ != exportID) throw CancellationError();
        // The pass and the write are never interrupted: cancelling the attempt from here on leaves them to
        // finish on their own task, which still reports the written file.
        auto delivery = spawn(runtime_, deliverExport(exportID, track.id, source, *format, *destination,
                                                      options, std::move(pack), life));
        auto delivered = delivery.result();
        co_await delivered;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !life.isAlive()) co_return;
    if (isCancellation(failure)) {
        finishExportAttempt(false, exportID);
    } else {
        failAttempt(exportID, track.id, failure);
    }
}

Task<void> ExportFlow::deliverExport(Uuid exportID, Uuid trackID, Float32AudioClipPtr source,
                                     ExportFormat format, std::filesystem::path destination,
                                     MasteringOptions options, PremiumFinishingPack pack, Lifetime life) {
    std::exception_ptr failure;
    try {
        Task<Float32AudioClipPtr> pass = ensureMasterReadyForExport(trackID, options, exportID, pack, source);
        const Float32AudioClipPtr master = co_await std::move(pass);
        if (!life.isAlive()) co_return;
        present(exportID,
                [&](auto p) { return withWriting(std::move(p), format, destination, localization_); });
        // Named, not temporaries: g++ 12 mishandles temporaries with destructors inside a co_await.
        auto job = [write = write_, master, format, destination, options, pack] {
            return write(master, format, destination, options, pack);
        };
        auto writing = onPool(WorkPriority::userInitiated, std::move(job), std::string("export write"));
        const ExportReport report = co_await writing;
        if (!life.isAlive()) co_return;
        present(exportID,
                [&](auto p) { return withCompletion(std::move(p), destination, report, localization_); });
        host_.showBanner(exportCompletionBanner(destination, report, localization_));
        finishExportAttempt(true, exportID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !life.isAlive()) co_return;
    if (isCancellation(failure)) {
        finishExportAttempt(false, exportID);
    } else {
        failAttempt(exportID, trackID, failure);
    }
}

RenderTextLookup ExportFlow::textLookup() const {
    return [this](std::string_view key) { return localization_.text(key); };
}

void ExportFlow::failAttempt(const Uuid& exportID, const Uuid& trackID, std::exception_ptr error) {
    if (presentationBelongsTo(presentation_.get(), exportID)) presentation_ = std::nullopt;
    const TrackRenderWrite failed = renderFailedWrite(RenderPriority::exportPass, textLookup());
    host_.updateLibraryTrack(trackID, [&](MasterTrack& track) { applyTrackRenderWrite(track, failed); });
    UserFacingError alert;
    alert.title = localization_.text("error.exportFailed.title");
    alert.message = describeError(error);
    host_.presentError(std::move(alert));
    finishExportAttempt(false, exportID);
}

Task<Float32AudioClipPtr> ExportFlow::ensureMasterReadyForExport(Uuid trackID, MasteringOptions options,
                                                                 std::optional<Uuid> exportID,
                                                                 PremiumFinishingPack pack,
                                                                 Float32AudioClipPtr source) {
    const MasterTrack* entry = host_.libraryTrack(trackID);
    if (!entry) throw exportError(1, localization_);
    if (!source) source = host_.originalClip(trackID);
    if (!source || !source->isComplete()) throw exportError(2, localization_);
    if (isBusy(entry->stage)) throw exportError(3, localization_);

    const ExportPassTexts texts = exportPassTexts(entry->hasMasteredAudio, localization_);
    // What the track says before the pass: it says it again when the pass's master cannot be stored.
    TrackRenderWrite beforePass;
    beforePass.stage = entry->stage;
    beforePass.progress = entry->progress;
    beforePass.lastRenderNote = entry->lastRenderNote;
    const BackgroundMasterVersionRequest request{trackID, options.dynamics};
    const TrackRenderWrite queued =
        renderQueuedWrite(RenderPriority::exportPass, 0.04, textLookup(), texts.detail);
    host_.updateLibraryTrack(trackID, [&](MasterTrack& track) { applyTrackRenderWrite(track, queued); });
    host_.setForegroundMasterVersionRequest(request);
    host_.setMasterVersionProgress(0.04, request);
    if (exportID) present(*exportID, [&](auto p) { return withPassStart(std::move(p), texts); });

    // Reports come from the engine's threads, each applied on the main thread while this pass's ticket is
    // current; one that arrives after the pass ended never overwrites what the end wrote.
    MasterRenderTickets& tickets = host_.renderTickets();
    const MasterRenderTickets::Ticket ticket =
        tickets.begin(MasterRenderRequest{trackID, options.dynamics, options, RenderPriority::exportPass});
    MasteringProgressCallback progress = routeRenderProgress(
        runtime_.executor, lifetime_.lifetime(), tickets, ticket,
        [this, trackID, request, exportID, texts](int stage, const std::string& message, double fraction) {
            applyPassProgress(trackID, request, exportID, texts, stage, message, fraction);
        });
    const Lifetime life = lifetime_.lifetime();
    std::exception_ptr failure;
    MasterRenderResult result;
    try {
        std::future<MasterRenderResult> rendering =
            service_.master(source, options, pack, std::move(progress));
        auto waiting =
            awaitFuture(std::move(rendering), WorkPriority::userInitiated, std::string("export master pass"));
        result = co_await waiting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.isAlive()) tickets.end(ticket);
    if (!life.isAlive()) {
        if (failure) std::rethrow_exception(failure);
        co_return result.masteredClip;
    }
    if (failure) {
        host_.updateForegroundMasterVersionRequest(request);
        // No version button may stay "loading" after a failed pass.
        host_.setMasterVersionProgress(std::nullopt, request);
        std::rethrow_exception(failure);
    }

    bool stored = false;
    if (host_.libraryTrack(trackID)) {
        // Written off the main thread. The export goes on with the clip whether or not it could be stored.
        Task<bool> storing = host_.storeRenderedMaster(result.masteredClip, trackID, options);
        stored = co_await std::move(storing);
        if (!life.isAlive()) co_return result.masteredClip;
    }
    if (!stored && host_.libraryTrack(trackID)) {
        // The library keeps the previous master: the track must not claim the new one (its options,
        // metrics, ready stage), or a save would record options the stored master was not made with.
        host_.updateLibraryTrack(trackID,
                                 [&](MasterTrack& track) { applyTrackRenderWrite(track, beforePass); });
        host_.setMasterVersionProgress(std::nullopt, request);
        const MasterTrack* track = host_.libraryTrack(trackID);
        host_.presentErrorThatMustBeSeen(UserFacingError{
            Uuid::random(), localization_.text("error.librarySaveFailed.title"),
            "The master made for exporting " + (track ? "“" + track->name + "”" : std::string("the song")) +
                " could not be stored in the library. The song keeps its previous master and settings."});
    } else if (host_.libraryTrack(trackID)) {
        host_.recordMasterOutcome(trackID, options, result);
        // Each half is one change of the track: the overlay and the list see the pass end at once.
        const RenderReadyWrites writes =
            renderReadyWrites(RenderReadyInput{RenderPriority::exportPass, &result, options}, textLookup());
        host_.updateLibraryTrack(
            trackID, [&](MasterTrack& track) { applyTrackRenderWrite(track, writes.beforeProgress); });
        host_.setMasterVersionProgress(1.0, request);
        host_.updateLibraryTrack(
            trackID, [&](MasterTrack& track) { applyTrackRenderWrite(track, writes.afterProgress); });
        host_.persistLibrarySnapshot();
        host_.afterExportMasterStored(trackID);
    }
    host_.updateForegroundMasterVersionRequest(request);
    co_return result.masteredClip;
}

void ExportFlow::applyPassProgress(const Uuid& trackID, const BackgroundMasterVersionRequest& request,
                                   const std::optional<Uuid>& exportID, const ExportPassTexts& texts,
                                   int stage, const std::string& message, double fraction) {
    if (!host_.libraryTrack(trackID)) return;
    const std::optional<RenderStage> reported = renderStageFromNumber(stage);
    if (!reported) return;  // not a stage this build knows
    // A fraction that is not a number shows as 0 (it would poison the stored progress and the overlay).
    const double shownFraction = std::isnan(fraction) ? 0.0 : fraction;
    const TrackRenderWrite report = renderProgressWrite(*reported, shownFraction, message);
    host_.updateLibraryTrack(trackID, [&](MasterTrack& track) { applyTrackRenderWrite(track, report); });
    host_.setMasterVersionProgress(shownFraction, request);
    if (exportID)
        present(*exportID,
                [&](auto p) { return withPassProgress(std::move(p), texts, *reported, message, fraction); });
}

}  // namespace zantoro
