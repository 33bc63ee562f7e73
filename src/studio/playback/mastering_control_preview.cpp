/*
 * Turns a stream of control changes into reload requests, using two timers on one scheduler. Each
 * change either reloads at once or goes through the throttled performUpdate, and both paths rearm
 * the settled timer. The wish to resume playback collects in pendingResumePlayback_ until
 * performUpdate consumes it. The reloading itself is left to the reloadWanted event.
 */
#include "studio/playback/mastering_control_preview.h"

#include <cmath>

namespace zantoro {

// Both tasks take their scheduler from the runtime_ member, so runtime_ must stay declared before
// them.
MasteringControlPreview::MasteringControlPreview(Dependencies dependencies, Events events)
    : runtime_(dependencies.runtime),
      store_(dependencies.store),
      player_(dependencies.player),
      events_(std::move(events)),
      updateTask_(runtime_.scheduler),
      settledTask_(runtime_.scheduler) {}

double MasteringControlPreview::uptime() const {
    return std::chrono::duration<double>(runtime_.clock.now().time_since_epoch()).count();
}

bool MasteringControlPreview::showsLiveMaster() const {
    const MasterTrack* track = store_.selectedTrack();
    return store_.previewSource.get() == PreviewSource::mastered && track &&
           !store_.isRenderedMasterCurrent(*track);
}

bool MasteringControlPreview::playerHoldsResidentMaster() const {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return false;
    auto it = store_.masteredClips.find(track->id);
    // Comparing ids rejects a player still loaded with a clip other than the store's current one.
    return it != store_.masteredClips.end() && it->second && store_.loadedPreviewClipID == it->second->id() &&
           player_.playbackState().hasBuffer();
}

void MasteringControlPreview::reload(bool resumePlayback, bool refreshExactWaveform) {
    if (events_.reloadWanted) events_.reloadWanted(resumePlayback, refreshExactWaveform);
}

void MasteringControlPreview::scheduleUpdate(bool resumePlayback) {
    if (!(showsLiveMaster() && playerHoldsResidentMaster())) {
        // Nothing to follow in place: reload now, without an exact waveform.
        updateTask_.cancel();
        pendingResumePlayback_ = false;
        reload(resumePlayback, false);
        scheduleSettledReload();
        return;
    }
    // Sticky: a later change passing false does not erase an earlier true.
    pendingResumePlayback_ = pendingResumePlayback_ || resumePlayback;
    // With the last update at 10.000 s and a change at 10.010 s, about 23.3 ms remain, rounded up
    // to a 24 ms wait.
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
    const bool resume = pendingResumePlayback_ || player_.isPlaying();
    pendingResumePlayback_ = false;
    const double now = uptime();
    lastUpdateTime_ = now;
    // A forced refresh short-circuits the claim, so lastExactRefinementTime_ stays unchanged.
    const bool refreshExact = forceExactRefresh || claimExactRefinement(now);
    reload(resume, refreshExact);
}

// Asking has a side effect: a granted claim starts the next interval. After a grant at 5.00 s,
// 5.10 s is refused and 5.25 s granted.
bool MasteringControlPreview::claimExactRefinement(double now) {
    if (!showsLiveMaster()) return false;
    if (now - lastExactRefinementTime_ < kExactRefinementInterval) return false;
    lastExactRefinementTime_ = now;
    return true;
}

void MasteringControlPreview::scheduleSettledReload() {
    // Cancelled before the check, so no earlier reload survives once the live master is no longer
    // shown.
    settledTask_.cancel();
    if (!showsLiveMaster()) return;
    settledTask_.schedule(kSettledDelay, [this] { reload(player_.isPlaying(), true); });
}

void MasteringControlPreview::commit(const std::function<void()>& flushWriteBack) {
    if (store_.previewSource.get() != PreviewSource::mastered) return;
    if (updateTask_.isPending() || pendingResumePlayback_) performUpdate(true);
    if (flushWriteBack) flushWriteBack();
    // Runs last, so showsLiveMaster is judged after the write-back.
    scheduleSettledReload();
}

void MasteringControlPreview::cancel() {
    updateTask_.cancel();
    settledTask_.cancel();
    pendingResumePlayback_ = false;
}

}  // namespace zantoro
