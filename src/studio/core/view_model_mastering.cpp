#include "localization/app_localization.h"
#include "model/finishing_pack_loading.h"
#include "model/render_stage.h"
#include "runtime/future_bridge.h"
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

namespace {

// A queued song's source, read back from the library on the pool (the playback feed keeps only the
// selected song's). None when its file is gone; the read's error when it is there and cannot be read.
Task<Float32AudioClipPtr> readLibrarySource(PersistedAudioReference reference, LibraryFolders folders,
                                            StudioDiagnostics diagnostics) {
    auto reading = onPool(
        WorkPriority::userInitiated,
        [reference = std::move(reference), folders = std::move(folders),
         diagnostics = std::move(diagnostics)] {
            return captureOutcome([&]() -> Float32AudioClipPtr {
                try {
                    return hydratePersistedAudio(reference, folders, diagnostics).sourceClip;
                } catch (...) {
                    std::error_code error;
                    const auto path = folders.audioDirectory() / reference.sourceFilename;
                    if (!std::filesystem::exists(path, error) && !error) return nullptr;
                    throw;
                }
            });
        },
        "first master source");
    Outcome<Float32AudioClipPtr> read = co_await reading;
    if (!read.hasValue()) std::rethrow_exception(read.error());
    co_return read.get();
}

Task<Float32AudioClipPtr> noSource() {
    co_return nullptr;
}

}  // namespace

void MasteringStudioViewModel::masterSelectedTrack() {
    const auto index = store_.selectedTrackIndex();
    if (!index) return;
    const Uuid id = store_.library.get()[*index].id;
    const auto clip = store_.originalClips.find(id);
    if (clip == store_.originalClips.end() || !clip->second || !clip->second->isComplete()) {
        if (playbackFeed_->beginAudioHydrationIfNeeded(store_.library.get()[*index], false)) {
            alerts_->showBanner(
                BannerMessage{Uuid::random(), text_("banner.loadingTrackFromLibrary"), "hourglass"});
            playbackFeed_->masterSelectedTrackAfterSourceLoads(id);
        } else {
            alerts_->showBanner(
                BannerMessage{Uuid::random(), text_("banner.importBeforeMastering"), "arrow.up.doc.fill"});
        }
        return;
    }
    if (StudioStore::isBusy(store_.library.get()[*index])) return;
    renders_->masterTrack(id, clip->second);
}

// The render unit reads the library, the selection, the controls and the references from the store; what
// a render changes above it arrives as these events.
void MasteringStudioViewModel::wireRenderCoordinator() {
    wireRenderedMasters();
    MasterRenderCoordinator::Inputs inputs{
        .runtime = runtime_,
        .store = store_,
        .service = service_,
        .text = text_,
        .diagnostics = diagnostics_,
        .storedVersions = [this](const Uuid& id) { return playbackFeed_->storedMasterVersions(id); },
        .masters = *renderedMasters_,
        .isQuitting = [this] { return masterVersions_->isQuitting(); },
    };
    MasterRenderEvents events{
        .versionStateChanged = [this] { masterVersions_->refreshMasterVersionButtonStates(); },
        .masterStored = [this](bool withAudioFiles) { saves_->save(withAudioFiles, false); },
        .failureShown = [this] { saves_->scheduleSave(); },
        .selectedMasterChanged =
            [this](const Uuid& id, RenderPriority priority) {
                if (priority == RenderPriority::background)
                    playbackFeed_->reloadPreview(true, player_.isPlaying(), false, std::nullopt);
                else
                    selection_->refreshPreviewAfterMastering(id);
            },
        .trackLeftBehind = [this](const Uuid& id) { selection_->releaseTrackResources(id); },
        .versionsMayFollow =
            [this](const Uuid& id, const Float32AudioClipPtr& source) {
                masterVersions_->enqueueBackgroundMasterVersions(id, source);
            },
        .foregroundWorkEnded =
            [this] {
                // The next imported song's first master goes before the versions of the songs mastered:
                // posted first, it is under way when the version loop looks.
                runtime_.executor.post(lifetime_.wrap([this] {
                    if (firstMasters_) firstMasters_->advance();
                }));
                masterVersions_->resumeBackgroundMasterVersionsAfterForeground();
            },
        .foregroundRenderFailed = [this](const Uuid& id) { store_.clearPreparingPlayback(id); },
        .tellUser = [this](BannerMessage message) { alerts_->showBanner(std::move(message)); },
        .alertUser = [this](UserFacingError error) { alerts_->present(std::move(error)); },
        .alertUserMustSee =
            [this](UserFacingError error) { alerts_->presentAlertThatMustBeSeen(std::move(error)); },
    };
    renders_ = std::make_unique<MasterRenderCoordinator>(std::move(inputs), std::move(events));
}

void MasteringStudioViewModel::wireFirstMasters() {
    FirstMasterQueue::Dependencies dependencies{
        .store = store_,
        .runtime = runtime_,
        .isForegroundWorkRunning = [this] { return renders_->hasForegroundWork(); },
        .isExportActive = [this] { return exportFlow_->isExportFlowActive().get(); },
        .isQuitting = [this] { return masterVersions_->isQuitting(); },
        .isImportUnderWay = [this] { return imports_->importsInProgress() > 0; },
        .readSource =
            [this](Uuid id) {
                const auto reference = store_.audioReferences.find(id);
                if (reference == store_.audioReferences.end()) return noSource();
                return readLibrarySource(reference->second, folders_, diagnostics_);
            },
        .text = text_,
    };
    FirstMasterQueue::Events events{
        .masterSong =
            [this](const Uuid& id, Float32AudioClipPtr source) {
                const MasterTrack* track = store_.library.find(id);
                if (track && !StudioStore::isBusy(*track)) renders_->masterTrack(id, std::move(source));
            },
        .sourceUnreadable =
            [this](const Uuid&, std::exception_ptr error) {
                diagnostics_("Zantoro first master failed: the source could not be read: " +
                             describeError(error));
            },
        // Kept across a restart, as a failed render is.
        .failed = [this](const Uuid&) { saves_->scheduleSave(); },
        .drained = [this] { masterVersions_->resumeBackgroundMasterVersionsAfterForeground(); },
    };
    firstMasters_ = std::make_unique<FirstMasterQueue>(std::move(dependencies), std::move(events));
    // An export holds the queue back; its end lets it go on.
    exportFlow_->isExportFlowActive().observeDidChange([this] {
        if (!exportFlow_->isExportFlowActive().get()) firstMasters_->advance();
    });
    // However a foreground render's entry ends (a song left behind lets it go with its resources), the
    // queue goes on once the render unit is done with it.
    store_.foregroundMasterVersionRequests.observeDidChange(lifetime_.wrap([this] {
        if (!renders_->hasForegroundWork())
            runtime_.executor.post(lifetime_.wrap([this] { firstMasters_->advance(); }));
    }));
}

}  // namespace zantoro
