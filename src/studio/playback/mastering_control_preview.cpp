#include "studio/playback/mastering_control_preview.h"

#include <cmath>

namespace zantoro {

MasteringControlPreview::MasteringControlPreview(Runtime& runtime, Host& host)
    : runtime_(runtime), host_(host), updateTask_(runtime.scheduler), settledTask_(runtime.scheduler) {}

double MasteringControlPreview::uptime() const {
    return std::chrono::duration<double>(runtime_.clock.now().time_since_epoch()).count();
}

bool MasteringControlPreview::showsLiveMaster() const {
    return host_.isMasteredPreview() && host_.hasSelectedTrack() && !host_.isRenderedMasterCurrent();
}

void MasteringControlPreview::scheduleUpdate(bool resumePlayback) {
    if (!(showsLiveMaster() && host_.playerHoldsResidentMaster())) {
        // Nothing to follow in place: reload now, without an exact waveform.
        updateTask_.cancel();
        pendingResumePlayback_ = false;
        host_.reloadPreview(resumePlayback, false);
        scheduleSettledReload();
        return;
    }
    pendingResumePlayback_ = pendingResumePlayback_ || resumePlayback;
    const double remaining = lastUpdateTime_ + kUpdateInterval - uptime();
    if (remaining <= 0) {
        performUpdate(false);
    } else {
        // A waiting update stays: it uses the controls as they are when it fires.
        const double milliseconds = std::max(1.0, std::ceil(remaining * 1000.0));
        updateTask_.scheduleIfIdle(std::chrono::milliseconds(static_cast<int64_t>(milliseconds)),
                                   [this] { performUpdate(false); });
    }
    scheduleSettledReload();
}

void MasteringControlPreview::performUpdate(bool forceExactRefresh) {
    updateTask_.cancel();
    const bool resume = pendingResumePlayback_ || host_.isPlaying();
    pendingResumePlayback_ = false;
    const double now = uptime();
    lastUpdateTime_ = now;
    const bool refreshExact = forceExactRefresh || claimExactRefinement(now);
    host_.reloadPreview(resume, refreshExact);
}

bool MasteringControlPreview::claimExactRefinement(double now) {
    if (!showsLiveMaster()) return false;
    if (now - lastExactRefinementTime_ < kExactRefinementInterval) return false;
    lastExactRefinementTime_ = now;
    return true;
}

void MasteringControlPreview::scheduleSettledReload() {
    settledTask_.cancel();
    if (!showsLiveMaster()) return;
    settledTask_.schedule(kSettledDelay, [this] { host_.reloadPreview(host_.isPlaying(), true); });
}

void MasteringControlPreview::commit(const std::function<void()>& flushWriteBack) {
    if (!host_.isMasteredPreview()) return;
    if (updateTask_.isPending() || pendingResumePlayback_) performUpdate(true);
    if (flushWriteBack) flushWriteBack();
    scheduleSettledReload();
}

void MasteringControlPreview::cancel() {
    updateTask_.cancel();
    settledTask_.cancel();
    pendingResumePlayback_ = false;
}

}  // namespace zantoro
