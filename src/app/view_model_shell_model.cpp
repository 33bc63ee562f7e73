#include "app/view_model_shell_model.h"

#include <algorithm>
#include <cmath>

#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

// The transport keys drive the player directly; the view model's window loading follows the player's
// own requests.
void ViewModelShellModel::togglePlayback() {
    AudioPreviewEngine& player = viewModel_.player();
    if (player.isPlaying()) {
        player.pause(/*returnToStart=*/true);
        return;
    }
    if (viewModel_.isPreparingSelectedTrackPlayback()) return;
    if (!viewModel_.selectedPreviewClip()) {
        viewModel_.showBanner(
            BannerMessage{Uuid::random(), text_("banner.chooseAudioForPlayback"), "play.slash.fill"});
        return;
    }
    player.playbackState().setTransientMute(false);
    player.play();
}

void ViewModelShellModel::skipPlayback(double seconds) {
    AudioPreviewEngine& player = viewModel_.player();
    double duration = player.duration();
    if (const MasterTrack* track = viewModel_.selectedTrack()) duration = std::max(duration, track->duration);
    const double position = player.playbackState().playbackSnapshot().position;
    double target = position + seconds;
    if (!(target > 0)) target = 0;
    if (!(duration > 0)) duration = 0;
    player.seek(std::min(target, duration));
}

void ViewModelShellModel::toggleLoop() {
    if (!viewModel_.selectedPreviewClip()) {
        viewModel_.showBanner(
            BannerMessage{Uuid::random(), text_("banner.chooseSongBeforeLoop"), "repeat.circle.fill"});
        return;
    }
    viewModel_.player().toggleLooping();
}

void ViewModelShellModel::seekPlayback(double seconds) {
    viewModel_.player().seek(std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0);
}

bool ViewModelShellModel::isExportPresented() const {
    return viewModel_.exportPresentation.get().has_value();
}

std::optional<UserFacingError> ViewModelShellModel::presentedError() const {
    return viewModel_.presentedError.get();
}

void ViewModelShellModel::clearPresentedError() {
    viewModel_.presentedError = std::nullopt;
}

void ViewModelShellModel::flushPendingChanges() {
    viewModel_.flushPendingChanges();
}

void ViewModelShellModel::stopPlayback() {
    viewModel_.player().stop();
}

}  // namespace zantoro
