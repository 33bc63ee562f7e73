// The playback feed (studio/playback/playback_feed.h) wired to the units around it: what it announces
// reaches the renders, the versions, the saves and the controls. The binding calls the feed itself.

#include "studio/core/mastering_studio_view_model.h"
#include "studio/playback/playback_feed.h"

namespace zantoro {

PlaybackFeed::Events MasteringStudioViewModel::playbackFeedEvents() {
    PlaybackFeed::Events events;
    events.notice = [this](BannerMessage message) { alerts_->showBanner(std::move(message)); };
    events.problem = [this](UserFacingError error) { alerts_->present(std::move(error)); };
    events.sourceReadyForMastering = [this](const Uuid&) { masterSelectedTrack(); };
    events.masterMissing = [this](const Uuid&) { masterSelectedTrack(); };
    events.sourceRead = [this](const Uuid& id, const Float32AudioClipPtr& source) {
        masterVersions_->enqueueBackgroundMasterVersions(id, source);
    };
    events.masterRestored = [this](const Uuid& id) { masterVersions_->enqueueBackgroundMasterVersions(id); };
    events.libraryChanged = [this] { saves_->save(false, false); };
    events.storedVersionsChanged = [this] { masterVersions_->refreshMasterVersionButtonStates(); };
    events.previewLoaded = [this](bool exact) { controls_->liveWaveform().refresh(exact); };
    events.previewAudioArrived = [this] { controls_->liveWaveform().schedulePrewarm(); };
    events.previewAudioDropped = [this] { controls_->liveWaveform().cancel(); };
    events.versionSwitchUndone = [this](const Uuid& id, DynamicsStyle version) {
        undoVersionSwitch(id, version);
    };
    return events;
}

}  // namespace zantoro
