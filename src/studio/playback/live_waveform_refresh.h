#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "audio/float32_audio_clip.h"
#include "model/master_track.h"
#include "preview/audio_preview_engine.h"
#include "preview/preview_dsp_waveform.h"
#include "runtime/cancellation.h"
#include "runtime/debounced_task.h"
#include "runtime/published.h"
#include "runtime/runtime.h"
#include "studio/library/persisted_audio_reference.h"
#include "studio/playback/live_waveform_sources.h"
#include "studio/playback/realtime_mastered_preview_cache.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// The live mastered waveform while the controls move: an approximation at once on every refresh, an exact
// render through the live DSP chain when the controls rest (one at a time, stale results dropped by
// generation), and a prewarm of approximations for nearby loudness targets. Owns the preview cache's
// sequence clock and stores into the view model's published cache. Main thread.
class LiveWaveformRefresh {
public:
    // The exact render (renderPreviewDSPWaveform in the application); runs on the worker pool.
    using ExactRender = std::function<PreviewDSPWaveform(
        const Float32AudioClip& clip, const MasteringOptions& options,
        const std::optional<MasteringOptions>& baselineOptions, std::optional<double> loudness,
        const CancellationProbe& isCancelled)>;

    // Makes what the exact render reads before it can start (in the application: the clip's decimated display
    // copy, which takes several times longer to make than the render itself); runs on the worker pool.
    using PrepareExactRender = std::function<void(const Float32AudioClip& clip)>;

    struct Dependencies {
        Runtime runtime;
        // The selected song, its controls, references and resident master; the curves go into its cache of
        // live previews.
        StudioStore& store;
        // Whether it plays (a render then waits longer, at a lower priority).
        const AudioPreviewEngine& player;
        // The song's master is still being read (nothing is approximated meanwhile). Unset: never.
        std::function<bool(const Uuid&)> isMasterHydrating;
        // An export runs (no prewarm meanwhile). Unset: never.
        std::function<bool()> isExportFlowActive;
        ExactRender render = renderPreviewDSPWaveform;
        // Without it the exact render makes its input itself, after its delay.
        PrepareExactRender prepare;
    };
    // Wired once by the owner; an unset one is ignored.
    struct Events {
        // A live curve of the controls is on screen: the player's loudness-match gain follows it.
        std::function<void()> curveShown;
    };

    static constexpr std::chrono::milliseconds kExactStartWhilePlaying{180};
    static constexpr std::chrono::milliseconds kExactStartWhilePaused{35};
    static constexpr std::chrono::milliseconds kPrewarmDelay{700};

    LiveWaveformRefresh(Dependencies dependencies, Events events);
    ~LiveWaveformRefresh();
    LiveWaveformRefresh(const LiveWaveformRefresh&) = delete;
    LiveWaveformRefresh& operator=(const LiveWaveformRefresh&) = delete;

    // The preview reload's call, after the player has its clip.
    void refresh(bool refreshExact);
    // Back to idle from any state; a render still running finds a newer generation and stores nothing.
    void cancel();

    // Restarts the 700 ms wait of the prewarm for the selected track (none selected: nothing waits).
    void schedulePrewarm();
    void cancelPrewarm() { prewarmTask_.cancel(); }
    // The prewarm itself: approximations of every master version for the loudness targets around its
    // options, stored in one change. Does nothing unless `trackID` is selected, idle and no export runs.
    void prewarm(const Uuid& trackID);

    // Stores rows into the published cache as one change (nothing published when nothing is stored).
    void store(const std::vector<RealtimeMasteredPreviewWrite>& writes);
    // Drops a track's entries (a new master was stored, or its resources were released).
    void dropTrack(const Uuid& trackID);

    uint64_t cacheClock() const { return cacheClock_; }
    uint64_t generation() const { return generation_; }
    bool isExactRenderDelayed() const { return exactStartTask_.isPending(); }
    bool isExactRenderInFlight() const { return exactRenderInFlight_; }
    bool isExactRefreshPending() const { return pendingExactRefresh_; }
    bool isPrewarmPending() const { return prewarmTask_.isPending(); }

private:
    struct ExactRequest {
        Uuid trackID;
        Float32AudioClipPtr clip;
        std::optional<MasteringOptions> baselineOptions;
        MasteringOptions options;
        uint64_t generation = 0;
        WorkPriority priority = WorkPriority::userInitiated;
    };

    void scheduleExactRender(const Uuid& trackID, const StableLiveWaveformSource& source);
    // Once per master clip, as soon as a live curve of it is asked for: the exact render's input is made
    // during the exact render's delay instead of after it.
    void prepareExactRender(const Float32AudioClipPtr& clip);
    void startExactRender(ExactRequest request);
    void applyExactRender(const ExactRequest& request, std::optional<PreviewDSPWaveform> result,
                          bool wasCancelled);
    bool stillWanted(const ExactRequest& request) const;
    void cancelExactRender();

    bool isMasteredPreview() const;
    bool isPlaying() const { return player_.isPlaying(); }
    const PersistedAudioReference* audioReference(const Uuid& trackID) const;
    Float32AudioClipPtr masteredClip(const Uuid& trackID) const;
    void showCurve();

    Runtime runtime_;
    StudioStore& store_;
    const AudioPreviewEngine& player_;
    std::function<bool(const Uuid&)> isMasterHydrating_;
    std::function<bool()> isExportFlowActive_;
    Events events_;
    Published<RealtimeMasteredPreviews>& previews_;
    ExactRender render_;
    PrepareExactRender prepare_;
    std::weak_ptr<const Float32AudioClip> preparedClip_;

    uint64_t cacheClock_ = 0;
    uint64_t generation_ = 0;
    bool exactRenderInFlight_ = false;
    bool pendingExactRefresh_ = false;
    DebouncedTask exactStartTask_;
    std::optional<CancellationSource> exactRender_;
    DebouncedTask prewarmTask_;

    // Last: results coming back from the pool check it before touching anything.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
