// The library's master files are the render unit's (RenderedMasterStore); here they are wired to the view
// model (the selected song's preview follows a new master through the selection).

#include "studio/core/mastering_studio_view_model.h"
#include "studio/playback/live_waveform_refresh.h"

namespace zantoro {

void MasteringStudioViewModel::wireRenderedMasters() {
    RenderedMasterStore::Dependencies dependencies{
        .runtime = runtime_,
        .store = store_,
        .folders = folders_,
        .audioQueue = saves_->audioQueue(),
        .diagnostics = diagnostics_,
        .writeFile = {},
    };
    RenderedMasterStore::Events events{
        .versionAudioChanged = [this](const Uuid& id,
                                      DynamicsStyle version) { playbackFeed_->masterVersionAudioChanged(id, version); },
        .masterRecorded =
            [this](const Uuid& id, DynamicsStyle, bool) {
                if (store_.selectedTrackID.get() == id) controls_->liveWaveform().schedulePrewarm();
                store_.masterVersionStateRevision = store_.masterVersionStateRevision.get() + 1;
                masterVersions_->refreshMasterVersionButtonStates();
            },
        // The removal's rule: a file written after its track went goes with the track's others.
        .writtenAfterRemoval = [this](const Uuid& id) { saves_->deleteAudioWrittenAfterRemoval(id); },
    };
    renderedMasters_ = std::make_unique<RenderedMasterStore>(std::move(dependencies), std::move(events));
}

}  // namespace zantoro
