// Export of the selected track: the flow's rules live in ExportFlow; here it is wired to the view model.

#include "studio/core/mastering_studio_view_model.h"
#include "studio/export/export_flow.h"

namespace zantoro {

// The flow reads the store and masters through the render unit; what it asks of the view model arrives
// as these events. Made after the render unit.
void MasteringStudioViewModel::wireExportFlow() {
    ExportFlow::Dependencies dependencies{
        .runtime = runtime_,
        .store = store_,
        .renders = *renders_,
        .localization = localization_ ? *localization_ : AppLocalization::shared(),
        // The source from memory, or read back from the library first.
        .awaitSourceAudio = [this](Uuid id) { return playbackFeed_->awaitSourceAudio(id); },
        .loadFinishingPack = {},
        .journal = saves_->sharedJournal(),
    };
    ExportFlow::Events events{
        .optionsAboutToBeRead = [this] { controls_->flushPendingLiveOptions(true); },
        .tellUser = [this](BannerMessage message) { alerts_->showBanner(std::move(message)); },
        .alertUser = [this](UserFacingError error) { alerts_->present(std::move(error)); },
    };
    exportFlow_ = std::make_unique<ExportFlow>(std::move(dependencies), std::move(events));
}

}  // namespace zantoro
