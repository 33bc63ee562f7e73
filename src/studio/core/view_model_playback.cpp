// The view model's transport and loading operations, as the views and the other features call them. The
// playback feed (studio/playback/playback_feed.h) owns the streaming behind them; the pending play
// request stays here, with the rest of the published state.

#include "localization/app_localization.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/playback/playback_feed.h"

namespace zantoro {

PlaybackFeed::Events MasteringStudioViewModel::playbackFeedEvents() {
    PlaybackFeed::Events events;
    events.notice = [this](BannerMessage message) { showBanner(std::move(message)); };
    events.problem = [this](UserFacingError error) { presentedError = std::move(error); };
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

bool MasteringStudioViewModel::isPreparingSelectedTrackPlayback() const {
    return store_.isPreparingSelectedTrackPlayback();
}

void MasteringStudioViewModel::clearPreparingPlayback(std::optional<Uuid> id) {
    store_.clearPreparingPlayback(id);
}

bool MasteringStudioViewModel::playbackWindowNeedsHydration(PreviewSource source, double time) const {
    return playbackFeed_->playbackWindowNeedsHydration(source, time);
}

void MasteringStudioViewModel::seekToReturnTarget(double time) {
    playbackFeed_->seekToReturnTarget(time);
}

PlaybackPreparationResult MasteringStudioViewModel::prepareSelectedTrackForPlayback() {
    return playbackFeed_->prepareSelectedTrackForPlayback();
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

void MasteringStudioViewModel::seekPlayback(double time) {
    playbackFeed_->seekPlayback(time);
}

void MasteringStudioViewModel::seekPlaybackToFraction(double fraction) {
    playbackFeed_->seekPlaybackToFraction(fraction);
}

void MasteringStudioViewModel::setLoopRange(std::optional<PreviewLoopRange> range, bool isLooping,
                                            bool startPlayback) {
    playbackFeed_->setLoopRange(range, isLooping, startPlayback);
}

void MasteringStudioViewModel::setPreviewSource(PreviewSource source) {
    playbackFeed_->setPreviewSource(source);
}

void MasteringStudioViewModel::prefetchPlaybackWindow(std::optional<double> fraction) {
    playbackFeed_->prefetchPlaybackWindow(fraction);
}

bool MasteringStudioViewModel::beginAudioHydrationIfNeeded(const MasterTrack& track, bool playWhenReady) {
    return playbackFeed_->beginAudioHydrationIfNeeded(track, playWhenReady);
}

bool MasteringStudioViewModel::startPrioritizedMasterRestore(const Uuid& id, bool playWhenReady) {
    return playbackFeed_->startPrioritizedMasterRestore(id, playWhenReady);
}

Task<bool> MasteringStudioViewModel::awaitSourceAudio(Uuid id) {
    return playbackFeed_->awaitSourceAudio(id);
}

void MasteringStudioViewModel::masterSelectedTrackAfterSourceLoads(const Uuid& id) {
    playbackFeed_->masterSelectedTrackAfterSourceLoads(id);
}

void MasteringStudioViewModel::masterVersionAudioChanged(const Uuid& id,
                                                         std::optional<DynamicsStyle> version) {
    playbackFeed_->masterVersionAudioChanged(id, version);
}

}  // namespace zantoro
