#include "app/view_model_shell_model.h"

#include <algorithm>
#include <cmath>

#include "studio/core/mastering_studio_view_model.h"
#include "studio/library/playback_window.h"

namespace zantoro {

// The transport keys and the transport bar share these operations. Audio that is not resident yet is
// loaded through the view model's playback preparation; playback starts when it lands.
void ViewModelShellModel::togglePlayback() {
    AudioPreviewEngine& player = viewModel_.player();
    // Playing, or a play request still waiting for its audio: the press stops, and no load in flight
    // starts playback again when it lands.
    if (player.isPlaying() || viewModel_.store().isPreparingSelectedTrackPlayback()) {
        viewModel_.playbackFeed().stopPlayback(/*returnToStart=*/true);
        return;
    }
    switch (viewModel_.playbackFeed().prepareSelectedTrackForPlayback()) {
        case PlaybackPreparationResult::loading:
            return;
        case PlaybackPreparationResult::unavailable:
            viewModel_.alerts().showBanner(viewModel_.selection().playbackUnavailableBanner());
            return;
        case PlaybackPreparationResult::ready:
            if (player.isPlaying()) return;
            viewModel_.playbackFeed().startPlayer();
            return;
    }
}

void ViewModelShellModel::skipPlayback(double seconds) {
    AudioPreviewEngine& player = viewModel_.player();
    double duration = player.duration();
    if (const MasterTrack* track = viewModel_.store().selectedTrack())
        duration = std::max(duration, track->duration);
    const double position = player.playbackState().playbackSnapshot().position;
    double target = position + seconds;
    if (!(target > 0)) target = 0;
    if (!(duration > 0)) duration = 0;
    viewModel_.playbackFeed().seekPlayback(std::min(target, duration));
}

void ViewModelShellModel::toggleLoop() {
    if (!viewModel_.store().selectedPreviewClip()) {
        viewModel_.alerts().showBanner(
            BannerMessage{Uuid::random(), text_("banner.chooseSongBeforeLoop"), "repeat.circle.fill"});
        return;
    }
    viewModel_.playbackFeed().toggleLoop();
}

void ViewModelShellModel::seekPlayback(double seconds) {
    viewModel_.playbackFeed().seekPlayback(std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0);
}

bool ViewModelShellModel::isExportPresented() const {
    return viewModel_.exportFlow().exportPresentation().get().has_value();
}

bool ViewModelShellModel::isExportWorking() const {
    // From the chosen destination until the file is written; choosing a format or a folder loses nothing.
    const auto& presentation = viewModel_.exportFlow().exportPresentation().get();
    return presentation && !presentation->isComplete && presentation->destinationURL.has_value();
}

std::optional<UserFacingError> ViewModelShellModel::presentedError() const {
    return viewModel_.store().presentedError.get();
}

void ViewModelShellModel::clearPresentedError() {
    viewModel_.store().presentedError = std::nullopt;
}

void ViewModelShellModel::flushPendingChanges() {
    viewModel_.flushPendingChanges();
}

void ViewModelShellModel::stopPlayback() {
    viewModel_.player().stop();
}

}  // namespace zantoro
