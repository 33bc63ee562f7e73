// The selection (studio/selection/studio_selection.h) wired to the units around it: what it announces
// reaches the saves, the master versions and the foreground mastering.

#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

// Everything captured through this is looked up when an event fires, so saves_ and masterVersions_
// need not be touched here. playbackFeed_ and controls_ are dereferenced at once for the
// references in Dependencies, so both must have been made before this call; the constructor does
// so.
void MasteringStudioViewModel::wireSelection() {
    StudioSelection::Events events;
    events.selectionChosen = [this] { saves_->scheduleSave(); };
    events.libraryChanged = [this] { saves_->save(false, false); };
    events.selectionSynced = [this] { masterVersions_->refreshMasterVersionButtonStates(); };
    events.optionsChanged = [this] { masterVersions_->refreshMasterVersionButtonStates(); };
    events.selectionMoved = [this] { masterVersions_->scheduleBackgroundMasterVersionRender(); };
    events.selectionSettled = [this](const Uuid& id) {
        masterVersions_->enqueueBackgroundMasterVersions(id);
    };
    events.chosenSongAwaitsMaster = [this] { masterSelectedTrack(); };
    events.trackReleased = [this](const Uuid& id) { masterVersions_->cancelBackgroundMasterVersions(id); };
    // The two checks go in as callbacks rather than values, so the selection gets the answer as it
    // stands when it asks, not as it stood at launch.
    selection_ = std::make_unique<StudioSelection>(
        StudioSelection::Dependencies{
            .store = store_,
            .runtime = runtime_,
            .player = player_,
            .feed = *playbackFeed_,
            .controls = *controls_,
            .text = text_,
            .isSourceAudioAvailable = [this](const Uuid& id) { return saves_->isSourceAudioAvailable(id); },
            .isForegroundRenderRunning = [this](const Uuid& id) { return isForegroundRenderRunning(id); },
        },
        std::move(events));
}

}  // namespace zantoro
