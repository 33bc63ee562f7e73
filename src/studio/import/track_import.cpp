#include "studio/import/track_import.h"

#include <algorithm>
#include <system_error>

#include "engine/mastering_service.h"
#include "localization/app_localization.h"
#include "model/display_formatting.h"
#include "model/estimated_master_metrics.h"
#include "model/persisted_track.h"

namespace zantoro {

TrackImport::TrackImport(Dependencies dependencies, Events events)
    : store_(dependencies.store),
      saves_(dependencies.saves),
      runtime_(dependencies.runtime),
      folders_(std::move(dependencies.folders)),
      text_(std::move(dependencies.text)),
      isExportActive_(std::move(dependencies.isExportActive)),
      shownAlert_(std::move(dependencies.shownAlert)),
      isListening_(std::move(dependencies.isListening)),
      events_(std::move(events)) {
    if (!text_) text_ = [](std::string_view key) { return std::string(key); };
    if (!isExportActive_) isExportActive_ = [] { return false; };
    if (!shownAlert_) shownAlert_ = [] { return std::optional<UserFacingError>(); };
    if (!isListening_) isListening_ = [] { return false; };
    selectionObserver_ = store_.selectedTrackID.observeDidSet([this](const std::optional<Uuid>& old) {
        if (old != store_.selectedTrackID.get() && !selecting_) ++store_.userActions;
    });
}

TrackImport::~TrackImport() {
    lifetime_.invalidate();
    store_.selectedTrackID.removeObserver(selectionObserver_);
}

void TrackImport::presentImportPanel(FileDialogs& dialogs) {
    if (panelShowing_) {
        dialogs.raiseOpenDialogs();
        return;
    }
    panelShowing_ = true;
    dialogs.openFile(importOpenFileRequest(text_),
                     lifetime_.wrap([this](std::optional<std::filesystem::path> file) {
                         panelShowing_ = false;
                         if (file) importAudio(*file);
                     }));
}

bool TrackImport::handleDrop(const std::vector<DroppedItem>& items) {
    const auto item = std::find_if(items.begin(), items.end(),
                                   [](const DroppedItem& each) { return each.fileURL.has_value(); });
    if (item == items.end()) return false;
    std::filesystem::path file;
    try {
        file = localFileOfDroppedItem(*item);
    } catch (...) {
        if (events_.problem)
            events_.problem(UserFacingError{Uuid::random(), text_("error.dropFailed.title"),
                                            describeError(std::current_exception())});
        return true;
    }
    importAudio(file);
    return true;
}

void TrackImport::importAudio(const std::filesystem::path& file) {
    const Uuid id = Uuid::random();
    const std::string sourceFilename = PersistedTrack::defaultSourceFilename(id);
    ++inProgress_;
    fire(events_.progressChanged);
    MainExecutor* executor = &runtime_.executor;
    const Lifetime life = lifetime_.lifetime();
    // The import is the user's newest action until another one follows.
    const uint64_t actionsAtStart = ++store_.userActions;
    // Not on the library's file queue: the studio's quit finishes that queue on the main thread, and a
    // long decode there would freeze the closing window. Nothing on the queue can depend on this file
    // before the track exists, which happens only after the decode.
    runtime_.pool.submit(
        WorkPriority::userInitiated,
        [this, executor, life, file, id, sourceFilename, actionsAtStart, folders = folders_,
         cancelled = cancelled_, journal = saves_.sharedJournal()] {
            auto removeSource = [&] {
                std::error_code ignored;
                try {
                    std::filesystem::remove(folders.audioDirectory() / sourceFilename, ignored);
                } catch (...) {
                    // No audio folder: nothing was written either.
                }
            };
            if (cancelled->load()) return;  // the studio is quitting: the file is not read at all
            // Written down before the source is written: a kill before the library names the song leaves
            // a file that the next start then knows it may delete. The entry bears the song's id: the
            // library's saves cross it off as they come to name the song.
            try {
                journal->record(
                    DeletionEntry{id, DeletionReason::import, id, {sourceFilename}, std::nullopt});
            } catch (...) {
                // Without the record a kill leaves the file in place, kept and shown at the next start.
            }
            auto outcome = std::make_shared<Outcome<DecodedImport>>(
                captureOutcome([&] { return decodeImportAndWriteSource(file, folders, sourceFilename); }));
            // Quit while it decoded: no library will name the file just written.
            if (cancelled->load()) return removeSource();
            executor->post([this, life, file, id, sourceFilename, actionsAtStart, folders, outcome] {
                if (life.isAlive()) return finishImport(file, id, actionsAtStart, std::move(*outcome));
                // The studio closed meanwhile: no library names the file just written.
                std::error_code ignored;
                if (outcome->hasValue())
                    std::filesystem::remove(folders.audioDirectory() / sourceFilename, ignored);
            });
        },
        "library audio");
}

void TrackImport::cancelForQuit() {
    cancelled_->store(true);
}

void TrackImport::finishImport(const std::filesystem::path& file, const Uuid& id, uint64_t actionsAtStart,
                               Outcome<DecodedImport> outcome) {
    --inProgress_;
    fire(events_.progressChanged);
    if (!outcome.hasValue()) {
        if (events_.problem)
            events_.problem(UserFacingError{Uuid::random(), text_("error.importFailed.title"),
                                            describeError(outcome.error())});
        return;
    }
    DecodedImport decoded = std::move(outcome.get());
    const Float32AudioClipPtr& clip = decoded.clip;

    const std::string name = importedTrackName(file);
    const int64_t seed = importedWaveformSeed(name);
    const std::string fileSize = byteCountText(decoded.wavByteCount);
    const MasteringOptions defaults = MasteringOptions::defaultOptions();
    MasterMetrics metrics = estimatedMasterMetrics(defaults, seed);
    metrics.originalLufs = clip->integratedLufs();

    MasterTrack track;
    track.id = id;
    track.name = name;
    track.subtitle = text_("track.importedJustNow");
    track.hasOriginalAudio = true;
    track.hasMasteredAudio = false;
    track.duration = clip->duration() > 0 ? clip->duration() : 210.0;
    track.fileSize = fileSize;
    track.fileTypeLabel = importedFileTypeLabel(file);
    track.stage = RenderStage::idle;
    track.progress = 0;
    track.metrics = metrics;
    track.options = defaults;
    track.masterVersionOptions = {{defaults.dynamics, defaults}};
    track.lastRenderedOptions = std::nullopt;
    track.previewSource = PreviewSource::mastered;
    track.waveformSeed = seed;
    track.waveformValues = clip->waveformValues();
    track.rmsWaveformValues = clip->rmsWaveformValues();
    track.lastRenderNote = text_("renderNote.waitingForLocalMastering");
    track.firstMasterPending = true;  // mastered now or in its turn, never left for a click

    store_.originalClips[id] = clip;

    PersistedAudioReference reference;
    reference.id = id;
    reference.name = name;
    reference.sourceFilename = PersistedTrack::defaultSourceFilename(id);
    reference.options = defaults;
    store_.audioReferences[id] = reference;

    store_.library.insert(0, std::move(track));
    // The new song takes the selection only when the user has done nothing since the import began (chosen
    // or changed a song, played, sought, looped or switched what is heard, or begun another import), is not
    // listening now and no export runs: a decode that ends late must not pull the studio away from what
    // the user does now.
    const bool takesSelection = store_.userActions == actionsAtStart && !isListening_() && !isExportActive_();
    if (takesSelection) {
        fire(events_.selecting);
        selecting_ = true;
        store_.selectedTrackID = id;
        selecting_ = false;
        store_.previewSource = PreviewSource::mastered;
        store_.loudnessMatchEnabled = false;
    }

    // The source file was written with the decode; the snapshot writes it again only if it is missing,
    // and leaves other tracks' masters alone (they were written when they were rendered).
    const std::optional<UserFacingError> alertBefore = shownAlert_();
    std::optional<std::string> sourceWriteError = decoded.sourceWriteError;
    // A cut-short file is imported as far as it goes; the announcement says so. A song that lands while
    // the user is busy elsewhere is mastered in its turn, and the announcement says that.
    std::string announcement = AppLocalization::substitute(
        text_(takesSelection ? "banner.importedMasteringNow" : "banner.importedMasteredWhenChosen"),
        {{"track", name}});
    if (decoded.statedDuration)
        announcement =
            AppLocalization::substitute(text_(takesSelection ? "banner.importedCutShortMasteringNow"
                                                             : "banner.importedCutShortMasteredWhenChosen"),
                                        {{"track", name},
                                         {"read", formatDuration(clip->duration())},
                                         {"stated", formatDuration(*decoded.statedDuration)}});
    saves_.save(
        false, false,
        lifetime_.wrap([this, name, announcement, alertBefore, sourceWriteError,
                        sourceFilename = reference.sourceFilename](bool saved) {
            bool sourceStored = false;
            try {
                std::error_code error;
                sourceStored =
                    std::filesystem::exists(folders_.audioDirectory() / sourceFilename, error) && !error;
            } catch (...) {
                // No audio folder: nothing is stored.
            }
            if (saved && sourceStored) {
                if (events_.notice)
                    events_.notice(BannerMessage{Uuid::random(), announcement, "music.note.list"});
                return;
            }
            // Not announced as added: the song lives only in this session until a save succeeds (each later
            // save tries again, and its audio stays in memory until then). The user must read this before
            // any alert that follows from it (mastering on the same full or read-only disk fails too).
            const std::optional<UserFacingError> shown = shownAlert_();
            const bool saveAlertShown =
                shown && shown != alertBefore && shown->title == text_("error.librarySaveFailed.title");
            const std::string reason = sourceWriteError ? *sourceWriteError
                                       : saveAlertShown ? shown->message
                                                        : "The library could not be saved.";
            if (events_.problemThatMustBeSeen)
                events_.problemThatMustBeSeen(
                    UserFacingError{Uuid::random(), text_("error.librarySaveFailed.title"),
                                    "\u201C" + name + "\u201D could not be saved in the library: " + reason +
                                        " It stays open until you quit; Zantoro tries to save it again at "
                                        "the next change."},
                    saveAlertShown);
        }));
    // The import's last step, mastering the song: at once when it took the selection; else it waits its
    // turn behind the renders under way (and any export), one song at a time, without taking the selection.
    if (takesSelection)
        fire(events_.selectedForMastering);
    else if (events_.waitsForFirstMaster)
        events_.waitsForFirstMaster(id);
}

}  // namespace zantoro
