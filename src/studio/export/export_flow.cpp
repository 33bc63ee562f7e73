#include "studio/export/export_flow.h"

#include <cmath>
#include <exception>
#include <filesystem>

#include "engine/export_writer.h"
#include "model/finishing_pack_loading.h"
#include "studio/export/export_format_labels.h"
#include "studio/library/library_snapshot.h"
#include "studio/mastering/banner_spec.h"
#include "studio/mastering/mastering_control_rules.h"

namespace zantoro {

bool canExportTrack(const MasterTrack* selectedTrack, bool isExportFlowActive) {
    return selectedTrack && !isExportFlowActive && !isBusy(selectedTrack->stage) &&
           selectedTrack->hasOriginalAudio;
}

ExportFlow::WriteExportBeside ExportFlow::defaultWrite() {
    return [](const Float32AudioClipPtr& clip, ExportFormat format, const std::filesystem::path& destination,
              const std::filesystem::path& temporary, const MasteringOptions& options,
              const PremiumFinishingPack& pack) {
        ExportHooks hooks;
        hooks.besideTemporary = temporary;
        return exportClip(clip, format, destination, options, pack, hooks);
    };
}

// The export's temporary as the journal lists it: crossed off once the attempt and its write are over,
// unless the file is still there (then the next start removes it).
struct ExportFlow::RecordedTemporary {
    std::shared_ptr<DeletionJournal> journal;
    std::optional<Uuid> entryID;
    std::filesystem::path path;
    ~RecordedTemporary() {
        std::error_code error;
        if (journal && entryID && !std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            journal->settle({*entryID});
    }
};

ExportFlow::ExportFlow(Dependencies dependencies, Events events)
    : deps_(std::move(dependencies)),
      events_(std::move(events)),
      localization_(deps_.localization),
      formatChoice_(deps_.runtime.executor) {
    if (!deps_.loadFinishingPack)
        deps_.loadFinishingPack = [](DynamicsStyle version) { return zantoro::loadFinishingPack(version); };
}

void ExportFlow::setServices(FileDialogs& dialogs, WriteExport write) {
    if (!write) return setServicesWritingBeside(dialogs, defaultWrite());
    setServicesWritingBeside(
        dialogs,
        [write = std::move(write)](const Float32AudioClipPtr& clip, ExportFormat format,
                                   const std::filesystem::path& destination, const std::filesystem::path&,
                                   const MasteringOptions& options, const PremiumFinishingPack& pack) {
            return write(clip, format, destination, options, pack);
        });
}

void ExportFlow::setServicesWritingBeside(FileDialogs& dialogs, WriteExportBeside write) {
    dialogs_ = &dialogs;
    write_ = write ? std::move(write) : defaultWrite();
}

Float32AudioClipPtr ExportFlow::originalClip(const Uuid& trackID) const {
    auto it = deps_.store.originalClips.find(trackID);
    return it == deps_.store.originalClips.end() ? nullptr : it->second;
}

void ExportFlow::tellUser(BannerMessage banner) {
    if (events_.tellUser) events_.tellUser(std::move(banner));
}

void ExportFlow::alertUser(UserFacingError error) {
    if (events_.alertUser) events_.alertUser(std::move(error));
}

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
    if (!dialogs_) return;
    if (events_.optionsAboutToBeRead) events_.optionsAboutToBeRead();
    if (isActive_.get()) {
        tellUser(makeBanner({"banner.exportAlreadyInProgress", "arrow.down.circle.fill"}, localization_));
        return;
    }
    const MasterTrack* selected = selectedTrack();
    if (!selected) return;
    MasterTrack track = *selected;
    if (isBusy(track.stage)) {
        tellUser(makeBanner({"banner.waitBeforeExporting", "hourglass"}, localization_));
        return;
    }
    if (!track.hasOriginalAudio) {
        // Every export is mastered afresh from the source; a stored master alone cannot be exported.
        tellUser(makeBanner({"banner.importBeforeExporting", "arrow.down.circle.fill"}, localization_));
        return;
    }
    isActive_ = true;
    const Uuid exportID = presentPreparingExport();
    activeExportID_ = exportID;
    activeExportTask_.cancel();
    activeExportTask_ = spawn(deps_.runtime, runExport(exportID, std::move(track), lifetime_.lifetime()));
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
        isActive_ = false;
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
    if (!dialogs_) return;
    activeExportID_.reset();
    resolveExportFormatSelection(std::nullopt);
    activeExportTask_.cancel();
    activeExportTask_ = AnyTaskHandle();
    if (!presentation_.get() || !presentation_.get()->isComplete) presentation_ = std::nullopt;
    isActive_ = false;
}

void ExportFlow::resolveExportFormatSelection(std::optional<ExportFormat> format) {
    if (!dialogs_) return;
    formatChoice_.resolve(std::move(format));
}

void ExportFlow::dismissCompletedExport() {
    if (!dialogs_) return;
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
    auto answer = std::make_shared<DialogAnswer>(deps_.runtime.executor);
    dialogs_->saveFile(std::move(request), [weak = std::weak_ptr<DialogAnswer>(answer)](auto file) {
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
        // The attempt holds the source it was given from here on: whatever the selection does meanwhile (a
        // click in the list, an import that lands), neither the selection's reads nor the resident-audio
        // prune can take it.
        Task<Float32AudioClipPtr> preparing = deps_.awaitSourceAudio(track.id);
        const Float32AudioClipPtr source = co_await std::move(preparing);
        if (!life.isAlive()) co_return;
        co_await checkCancellation();
        const MasterTrack* current = libraryTrack(track.id);
        if (!current) {
            // Removed meanwhile: the newer action stands, and there is nothing to tell.
            finishExportAttempt(false, exportID);
            co_return;
        }
        if (!source || !source->isComplete()) throw exportError(13, localization_);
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
        // The hidden temporary the file is written through is written down before it is ever made, then
        // made and removed once here: a place that cannot take the file is said now, in plain words, not
        // after the whole master pass (the track itself is fine).
        auto temporary = std::make_shared<RecordedTemporary>();
        temporary->path = DeletionJournal::exportTemporaryFor(*destination);
        temporary->journal = deps_.journal;
        if (deps_.journal) {
            try {
                const Uuid entryID = Uuid::random();
                deps_.journal->record(
                    DeletionEntry{entryID, DeletionReason::exportWrite, std::nullopt, {}, temporary->path});
                temporary->entryID = entryID;
            } catch (...) {
                // Unrecorded, a temporary a kill leaves stays beside the file; the export itself goes on.
            }
        }
        if (auto problem =
                checkExportDestination(*destination, temporary->path, probeDestination_, localization_)) {
            finishExportAttempt(false, exportID);
            alertUser(UserFacingError{Uuid::random(), localization_.text("error.exportFailed.title"),
                                      std::move(*problem)});
            co_return;
        }

        co_await checkCancellation();
        if (activeExportID_ != exportID) throw CancellationError();
        // The exported track's own options, whatever is selected meanwhile: the live controls while it is
        // still selected, else its library entry (pending control changes flushed into it first).
        if (events_.optionsAboutToBeRead) events_.optionsAboutToBeRead();
        const MasterTrack* selected = selectedTrack();
        const MasterTrack* entry = libraryTrack(track.id);
        if (!entry) throw exportError(1, localization_);
        RenderOptionSources sources;
        sources.trackOptions = entry->options;
        if (selected && selected->id == track.id) sources.liveControls = deps_.store.options.get();
        const MasteringOptions options =
            masterRenderRequest(track.id, RenderPriority::exportPass, sources).options;
        present(exportID, [&](auto p) { return withDestination(std::move(p), *destination); });
        PremiumFinishingPack pack = deps_.loadFinishingPack(options.dynamics);

        co_await checkCancellation();
        if (activeExportID_ != exportID) throw CancellationError();
        // The pass and the write are never interrupted: cancelling the attempt from here on leaves them to
        // finish on their own task, which still reports the written file.
        auto delivery =
            spawn(deps_.runtime, deliverExport(exportID, track.id, source, *format, *destination,
                                               std::move(temporary), options, std::move(pack), life));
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
                                     std::shared_ptr<RecordedTemporary> temporary, MasteringOptions options,
                                     PremiumFinishingPack pack, Lifetime life) {
    std::exception_ptr failure;
    // Once the pass has answered, a failure is the file's, not the master's.
    bool passDone = false;
    try {
        Task<Float32AudioClipPtr> pass = ensureMasterReadyForExport(trackID, options, exportID, pack, source);
        const Float32AudioClipPtr master = co_await std::move(pass);
        if (!life.isAlive()) co_return;
        passDone = true;
        present(exportID,
                [&](auto p) { return withWriting(std::move(p), format, destination, localization_); });
        // Named, not temporaries: g++ 12 mishandles temporaries with destructors inside a co_await.
        // The job holds the temporary's record: it is crossed off only after the write is over.
        auto job = [write = write_, master, format, destination, temporary, options, pack] {
            return write(master, format, destination, temporary->path, options, pack);
        };
        auto writing = onPool(WorkPriority::userInitiated, std::move(job), std::string("export write"));
        const ExportReport report = co_await writing;
        if (!life.isAlive()) co_return;
        // Only a folder that took the file is where the next export opens.
        if (dialogs_) dialogs_->savedFileWritten(FileDialogPurpose::exportAudio, destination);
        present(exportID,
                [&](auto p) { return withCompletion(std::move(p), destination, report, localization_); });
        tellUser(exportCompletionBanner(destination, report, localization_));
        finishExportAttempt(true, exportID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !life.isAlive()) co_return;
    if (isCancellation(failure)) {
        finishExportAttempt(false, exportID);
    } else {
        failAttempt(exportID, trackID, failure, !passDone);
    }
}

void ExportFlow::failAttempt(const Uuid& exportID, const Uuid& trackID, std::exception_ptr error,
                             bool trackFailed) {
    if (presentationBelongsTo(presentation_.get(), exportID)) presentation_ = std::nullopt;
    // A file that could not be written leaves the song as its pass left it (its fresh master stored, or
    // its previous one kept): marked failed, it would be mastered again for nothing when chosen.
    if (trackFailed) deps_.renders.showExportFailed(trackID);
    UserFacingError alert;
    alert.title = localization_.text("error.exportFailed.title");
    alert.message = describeError(error);
    alertUser(std::move(alert));
    finishExportAttempt(false, exportID);
}

Task<Float32AudioClipPtr> ExportFlow::ensureMasterReadyForExport(Uuid trackID, MasteringOptions options,
                                                                 std::optional<Uuid> exportID,
                                                                 PremiumFinishingPack pack,
                                                                 Float32AudioClipPtr source) {
    const MasterTrack* entry = libraryTrack(trackID);
    if (!entry) throw exportError(1, localization_);
    if (!source) source = originalClip(trackID);
    if (!source || !source->isComplete()) throw exportError(2, localization_);
    if (isBusy(entry->stage)) throw exportError(3, localization_);

    const ExportPassTexts texts = exportPassTexts(entry->hasMasteredAudio, localization_);
    auto passProgress = [this, exportID, texts](RenderStage stage, const std::string& message,
                                                double fraction) {
        if (exportID)
            present(*exportID,
                    [&](auto p) { return withPassProgress(std::move(p), texts, stage, message, fraction); });
    };
    // The overlay shows the pass once the track shows it queued.
    auto passQueued = [this, exportID, texts] {
        if (exportID) present(*exportID, [&](auto p) { return withPassStart(std::move(p), texts); });
    };
    Task<Float32AudioClipPtr> pass =
        deps_.renders.renderExportPass(trackID, options, std::move(pack), source, texts.detail,
                                       std::move(passQueued), std::move(passProgress));
    Float32AudioClipPtr master = co_await std::move(pass);
    co_return master;
}

}  // namespace zantoro
