// The playback feed (studio/playback/playback_feed.h) wired to the units around it: what it announces
// reaches the renders, the versions, the saves and the controls. The binding calls the feed itself.

#include "localization/app_localization.h"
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
    events.previewAudioArrived = [this] { scheduleWaveformApproximationPrewarm(); };
    events.previewAudioDropped = [this] { controls_->liveWaveform().cancel(); };
    return events;
}

BannerMessage MasteringStudioViewModel::playbackUnavailableBanner() const {
    const MasterTrack* track = selectedTrack();
    const bool masterOnItsWay = track && previewSource.get() == PreviewSource::mastered &&
                                !track->hasMasteredAudio && track->hasOriginalAudio &&
                                (isBusy(*track) || isForegroundRenderRunning(track->id));
    if (masterOnItsWay)
        return BannerMessage{Uuid::random(),
                             AppLocalization::substitute(text_("banner.masteringBeforePlayback"),
                                                         {{"original", text_("previewSource.original")}}),
                             "hourglass"};
    return BannerMessage{Uuid::random(), text_("banner.chooseAudioForPlayback"), "play.slash.fill"};
}

}  // namespace zantoro
