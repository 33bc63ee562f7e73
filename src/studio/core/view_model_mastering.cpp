#include "localization/app_localization.h"
#include "model/finishing_pack_loading.h"
#include "model/render_stage.h"
#include "runtime/future_bridge.h"
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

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
        .foregroundWorkEnded = [this] { masterVersions_->resumeBackgroundMasterVersionsAfterForeground(); },
        .foregroundRenderFailed = [this](const Uuid& id) { store_.clearPreparingPlayback(id); },
        .tellUser = [this](BannerMessage message) { alerts_->showBanner(std::move(message)); },
        .alertUser = [this](UserFacingError error) { alerts_->present(std::move(error)); },
        .alertUserMustSee =
            [this](UserFacingError error) { alerts_->presentAlertThatMustBeSeen(std::move(error)); },
    };
    renders_ = std::make_unique<MasterRenderCoordinator>(std::move(inputs), std::move(events));
}

}  // namespace zantoro
