#pragma once

#include <chrono>
#include <functional>

#include "preview/audio_preview_engine.h"
#include "runtime/debounced_task.h"
#include "runtime/runtime.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// Keeps a moving mastering control audible and visible without rebuilding the preview on every step: at
// most one preview reload per 1/30 s (a trailing reload catches the last change), at most one exact
// waveform request per 0.22 s while the control moves, and one more reload with an exact waveform 90 ms
// after the changes stop. Main thread.
class MasteringControlPreview {
public:
    struct Dependencies {
        Runtime runtime;
        // What the preview follows: the selected song, its controls and its resident master.
        const StudioStore& store;
        // Whether it plays, and which buffer it holds.
        AudioPreviewEngine& player;
    };
    // Wired once by the owner; an unset one is ignored.
    struct Events {
        // The preview is to be reloaded keeping its position (`refreshExactWaveform`: with an exact
        // waveform; `resumePlayback`: playing).
        std::function<void(bool resumePlayback, bool refreshExactWaveform)> reloadWanted;
    };

    static constexpr double kUpdateInterval = 1.0 / 30.0;  // seconds
    static constexpr double kExactRefinementInterval = 0.22;
    static constexpr std::chrono::milliseconds kSettledDelay{90};

    MasteringControlPreview(Dependencies dependencies, Events events);

    // One change of the controls while the master is previewed; `resumePlayback` is whether the player
    // plays now.
    void scheduleUpdate(bool resumePlayback);
    // One throttled update (forced exact when the user lets go of the control).
    void performUpdate(bool forceExactRefresh);
    // Whether this update may ask for an exact waveform (at most one per 0.22 s of uptime).
    bool claimExactRefinement(double now);
    void scheduleSettledReload();
    // The end of a gesture: a waiting update runs now with an exact waveform, then `flushWriteBack` (the
    // pending live-options write-back), then the settled reload restarts. Only while the master is previewed.
    void commit(const std::function<void()>& flushWriteBack);
    // Drops the waiting update and settled reload (selection left, preview stopped).
    void cancel();

    bool isUpdateWaiting() const { return updateTask_.isPending(); }
    bool isSettledReloadWaiting() const { return settledTask_.isPending(); }
    bool isResumePending() const { return pendingResumePlayback_; }

private:
    double uptime() const;
    bool showsLiveMaster() const;
    // The player holds the selected song's resident master, with a buffer: the preview can follow the
    // controls in place.
    bool playerHoldsResidentMaster() const;
    void reload(bool resumePlayback, bool refreshExactWaveform);

    Runtime runtime_;
    const StudioStore& store_;
    AudioPreviewEngine& player_;
    Events events_;
    DebouncedTask updateTask_;
    DebouncedTask settledTask_;
    double lastUpdateTime_ = 0;
    double lastExactRefinementTime_ = 0;
    bool pendingResumePlayback_ = false;
};

}  // namespace zantoro
