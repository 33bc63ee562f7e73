#include "localization/app_localization.h"
#include "model/finishing_pack_loading.h"
#include "model/render_stage.h"
#include "runtime/future_bridge.h"
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

void MasteringStudioViewModel::masterSelectedTrack() {
    const auto index = selectedTrackIndex();
    if (!index) return;
    const Uuid id = library.get()[*index].id;
    const auto clip = originalClips.find(id);
    if (clip == originalClips.end() || !clip->second || !clip->second->isComplete()) {
        if (beginAudioHydrationIfNeeded(library.get()[*index], false)) {
            showBanner(BannerMessage{Uuid::random(), text_("banner.loadingTrackFromLibrary"), "hourglass"});
            masterSelectedTrackAfterSourceLoads(id);
        } else {
            showBanner(
                BannerMessage{Uuid::random(), text_("banner.importBeforeMastering"), "arrow.up.doc.fill"});
        }
        return;
    }
    if (isBusy(library.get()[*index])) return;
    masterTrack(id);
}

RenderOptionSources MasteringStudioViewModel::renderOptionSources(const Uuid& id) const {
    return renders_->optionSources(id);
}

void MasteringStudioViewModel::masterTrack(const Uuid& id) {
    const std::optional<size_t> index = library.indexOf(id);
    const auto clip = originalClips.find(id);
    if (!index || clip == originalClips.end() || !clip->second || !clip->second->isComplete()) return;
    if (isBusy(library.get()[*index])) return;
    renders_->masterTrack(id, clip->second);
}

void MasteringStudioViewModel::updateForegroundMasterVersionRequest(
    const BackgroundMasterVersionRequest& request, const Uuid& id) {
    if (request.trackID != id) return;
    renders_->endForegroundRequest(request);
}

// The render unit reads the published selection, controls and references; what a render changes above
// it arrives as these events.
void MasteringStudioViewModel::wireRenderCoordinator() {
    MasterRenderCoordinator::Inputs inputs{
        .runtime = runtime_,
        .library = library,
        .service = service_,
        .text = text_,
        .diagnostics = diagnostics_,
        .selection = selectedTrackID,
        .controls = options,
        .previewSource = previewSource,
        .audioReferences = audioReferences,
        .versionProgress = store_.backgroundMasterVersionProgress,
        .foregroundRequests = store_.foregroundMasterVersionRequests,
        .loadingVersions = store_.loadingMasterVersions,
        .failedVersions = store_.failedMasterVersions,
        .versionRevision = store_.masterVersionStateRevision,
        .loudnessShortfalls = store_.masterLoudnessShortfalls,
        .storedVersions = [this](const Uuid& id) { return playbackFeed_->storedMasterVersions(id); },
        .store =
            [this](const Float32AudioClipPtr& clip, const Uuid& id, const MasteringOptions& rendered,
                   DynamicsStyle version, std::function<bool()> becomesCurrent,
                   std::function<void(MasterStoreOutcome)> done) {
                persistRenderedMasterInBackground(clip, id, rendered, version, std::move(becomesCurrent),
                                                  std::move(done));
            },
        .isQuitting = [this] { return masterVersions_->isQuitting(); },
    };
    MasterRenderEvents events{
        .versionStateChanged = [this] { masterVersions_->refreshMasterVersionButtonStates(); },
        .masterStored = [this](bool withAudioFiles) { persistLibrarySnapshot(withAudioFiles, false); },
        .failureShown = [this] { scheduleLibrarySnapshotPersist(); },
        .selectedMasterChanged =
            [this](const Uuid& id, RenderPriority priority) {
                if (priority == RenderPriority::background)
                    reloadPreview(true, player_.isPlaying(), false, std::nullopt);
                else
                    refreshPreviewAfterMastering(id);
            },
        .trackLeftBehind = [this](const Uuid& id) { releaseTrackResources(id); },
        .versionsMayFollow =
            [this](const Uuid& id, const Float32AudioClipPtr& source) {
                masterVersions_->enqueueBackgroundMasterVersions(id, source);
            },
        .foregroundWorkEnded = [this] { masterVersions_->resumeBackgroundMasterVersionsAfterForeground(); },
        .foregroundRenderFailed = [this](const Uuid& id) { clearPreparingPlayback(id); },
        .tellUser = [this](BannerMessage message) { showBanner(std::move(message)); },
        .alertUser = [this](UserFacingError error) { presentedError = std::move(error); },
    };
    renders_ = std::make_unique<MasterRenderCoordinator>(std::move(inputs), std::move(events));
}

}  // namespace zantoro
