/*
 * Keeps a mastered waveform on screen while the controls change. A refresh resolves the selected
 * track's source curves, shows a cached or freshly approximated curve at once, and may then arm a
 * delayed exact render. That render runs on the worker pool and comes back through the executor,
 * where it is stored only if the selection, options and generation still match. The generation
 * counter ties these steps together: cancelling or scheduling anew raises it, which makes older
 * results stale. Prewarming fills the same cache from its own timer.
 */
#include "studio/playback/live_waveform_refresh.h"

#include "studio/mastering/mastering_control_rules.h"

namespace zantoro {

// previews_ refers to a member of the store, so store_ has to stay declared before it in the
// class, and the store must outlive this object.
LiveWaveformRefresh::LiveWaveformRefresh(Dependencies dependencies, Events events)
    : runtime_(dependencies.runtime),
      store_(dependencies.store),
      player_(dependencies.player),
      isMasterHydrating_(std::move(dependencies.isMasterHydrating)),
      isExportFlowActive_(std::move(dependencies.isExportFlowActive)),
      events_(std::move(events)),
      previews_(store_.realtimeMasteredPreviews),
      render_(std::move(dependencies.render)),
      prepare_(std::move(dependencies.prepare)),
      exactStartTask_(runtime_.scheduler),
      prewarmTask_(runtime_.scheduler) {}

LiveWaveformRefresh::~LiveWaveformRefresh() {
    // Invalidated first, so a result already posted to the executor finds the guard dead and
    // leaves the raw self pointer alone. The cancel then asks a render still running to stop
    // early.
    lifetime_.invalidate();
    if (exactRender_) exactRender_->cancel();
}

bool LiveWaveformRefresh::isMasteredPreview() const {
    return store_.previewSource.get() == PreviewSource::mastered;
}

const PersistedAudioReference* LiveWaveformRefresh::audioReference(const Uuid& trackID) const {
    auto it = store_.audioReferences.find(trackID);
    return it == store_.audioReferences.end() ? nullptr : &it->second;
}

Float32AudioClipPtr LiveWaveformRefresh::masteredClip(const Uuid& trackID) const {
    auto it = store_.masteredClips.find(trackID);
    return it == store_.masteredClips.end() ? nullptr : it->second;
}

void LiveWaveformRefresh::showCurve() {
    if (events_.curveShown) events_.curveShown();
}

void LiveWaveformRefresh::store(const std::vector<RealtimeMasteredPreviewWrite>& writes) {
    // Checked before mutate, so that writes which would store nothing do not publish a change to
    // observers.
    if (!storesAnyRealtimeMasteredPreview(previews_.get(), writes)) return;
    previews_.mutate(
        [&](RealtimeMasteredPreviews& cache) { storeRealtimeMasteredPreviews(cache, cacheClock_, writes); });
}

void LiveWaveformRefresh::dropTrack(const Uuid& trackID) {
    const auto& cache = previews_.get();
    // The same predicate that erases below is tried first, because a mutate that removes nothing
    // would still go through the published value.
    const bool holdsTrack = std::any_of(cache.begin(), cache.end(), [&](const auto& entry) {
        return !keepsRealtimeMasteredPreview(entry, trackID);
    });
    if (!holdsTrack) return;
    previews_.mutate([&](RealtimeMasteredPreviews& all) {
        std::erase_if(all, [&](const auto& entry) { return !keepsRealtimeMasteredPreview(entry, trackID); });
    });
}

// Leaves exactRenderInFlight_ as it is; the callers set the flag to suit what they do next.
void LiveWaveformRefresh::cancelExactRender() {
    if (exactRender_) exactRender_->cancel();
    exactRender_.reset();
}

void LiveWaveformRefresh::cancel() {
    // Raising the generation also covers a render that has finished but waits on the executor: a
    // result of generation 4 arriving at 5 stores nothing and touches no flags.
    ++generation_;
    exactStartTask_.cancel();
    cancelExactRender();
    exactRenderInFlight_ = false;
    pendingExactRefresh_ = false;
}

void LiveWaveformRefresh::refresh(bool refreshExact) {
    const MasterTrack* track = store_.selectedTrack();
    if (!isMasteredPreview() || !track || store_.isRenderedMasterResident(*track)) {
        cancel();
        return;
    }
    const Uuid trackID = track->id;
    std::optional<StableLiveWaveformSource> source =
        stableLiveWaveformSource(*track, audioReference(trackID), masteredClip(trackID));
    if (!source) {
        cancel();
        return;
    }
    // Done before the cache lookup, so the input is being made even when a cached curve ends this
    // call early. A null clip is ignored there.
    prepareExactRender(source->exactClip);
    const MasteringOptions options = store_.options.get();
    if (const RealtimeMasteredPreview* hit =
            cachedRealtimeMasteredPreview(previews_.get(), trackID, options)) {
        // The hit points into the published cache, so the flag is read before showCurve runs an
        // outside callback that could change that cache.
        const bool isExact = hit->isExact;
        showCurve();
        // An exact hit needs no further render. A render already armed or running is left alone
        // here; stillWanted drops it if the options have moved on.
        if (refreshExact && !isExact) scheduleExactRender(trackID, *source);
        return;
    }
    if ((isMasterHydrating_ && isMasterHydrating_(trackID)) && !refreshExact) {
        cancel();  // the master is still loading; nothing is approximated
        return;
    }
    std::optional<RealtimeMasteredPreviewWrite> approximation =
        liveWaveformApproximation(trackID, *source, options);
    if (!approximation) {
        // Without an approximation only the exact render can produce a curve, so it is still
        // scheduled when asked for.
        if (refreshExact)
            scheduleExactRender(trackID, *source);
        else
            cancel();
        return;
    }
    // Stored before the callback, so whoever reacts to curveShown already finds the new curve in
    // the cache.
    store({std::move(*approximation)});
    showCurve();
    if (refreshExact) scheduleExactRender(trackID, *source);
}

void LiveWaveformRefresh::scheduleExactRender(const Uuid& trackID, const StableLiveWaveformSource& source) {
    // Only a complete resident master can be rendered exactly; otherwise the approximation just
    // stored remains the result.
    if (!source.exactClip) {
        cancel();
        return;
    }
    // One render runs at a time. Several requests during it collapse into this one flag, and
    // applyExactRender answers them with a single refresh using the options current by then.
    if (exactRenderInFlight_) {
        pendingExactRefresh_ = true;
        return;
    }
    // Each call drops the previous start and waits anew: with calls 20 ms apart while paused, the
    // render starts 35 ms after the last one.
    ++generation_;
    exactStartTask_.cancel();
    cancelExactRender();
    exactRenderInFlight_ = false;
    pendingExactRefresh_ = false;

    // Read once so that delay and priority agree: 180 ms at utility priority while playing, 35 ms
    // at the user's priority otherwise.
    const bool playing = isPlaying();
    ExactRequest request{trackID,
                         source.exactClip,
                         source.baselineOptions,
                         store_.options.get(),
                         generation_,
                         playing ? WorkPriority::utility : WorkPriority::userInitiated};
    exactStartTask_.schedule(playing ? kExactStartWhilePlaying : kExactStartWhilePaused,
                             [this, request = std::move(request)] { startExactRender(request); });
}

void LiveWaveformRefresh::prepareExactRender(const Float32AudioClipPtr& clip) {
    // Held weakly so the clip is not kept in memory. Once it is freed the lock gives null, which
    // cannot equal the non-null clip, so a new clip at the same address is still prepared.
    if (!prepare_ || !clip || preparedClip_.lock() == clip) return;
    preparedClip_ = clip;
    // At the user's priority even while playing (like the streaming reads): at utility priority on a busy
    // machine it can still be running when the render starts after its delay, which then makes it again.
    runtime_.pool.submit(
        WorkPriority::userInitiated,
        [prepare = prepare_, clip] {
            try {
                prepare(*clip);
            } catch (...) {
                // The exact render makes the input itself and reports what failed.
            }
        },
        "exact live waveform input");
}

// Asked when the delay ends and again when the result arrives. Options are compared as well as the
// generation, since the controls can move without a new render having been scheduled.
bool LiveWaveformRefresh::stillWanted(const ExactRequest& request) const {
    const MasterTrack* track = store_.selectedTrack();
    return track && track->id == request.trackID && isMasteredPreview() &&
           store_.options.get() == request.options && generation_ == request.generation;
}

void LiveWaveformRefresh::startExactRender(ExactRequest request) {
    if (!stillWanted(request)) return;
    cancelExactRender();
    exactRenderInFlight_ = true;
    pendingExactRefresh_ = false;
    exactRender_.emplace();
    const CancellationToken token = exactRender_->token();

    runtime_.pool.submit(
        request.priority,
        [render = render_, request, token, executor = &runtime_.executor, life = lifetime_.lifetime(),
         self = this] {
            // Stays empty when the render throws. It is posted back even so, because
            // applyExactRender has to clear the in-flight flag.
            std::optional<PreviewDSPWaveform> result;
            try {
                // The loudness reported is what the chain plays, measured: the controls' target is not
                // what is heard once a ceiling holds the chain below it.
                result = render(*request.clip, request.options, request.baselineOptions, std::nullopt,
                                token.probe());
            } catch (...) {
                // Cancelled or failed: the approximation stays on screen.
            }
            executor->post([request, token, life, self, result = std::move(result)]() mutable {
                // The token is read here on the executor, so a cancel that came after the render
                // finished still counts.
                if (life.isAlive()) self->applyExactRender(request, std::move(result), token.isCancelled());
            });
        },
        "exact live waveform");
}

void LiveWaveformRefresh::applyExactRender(const ExactRequest& request,
                                           std::optional<PreviewDSPWaveform> result, bool wasCancelled) {
    // Cleared before the refresh below, because scheduleExactRender would otherwise see a render
    // in flight and only set the pending flag again.
    if (generation_ == request.generation) {
        exactRender_.reset();
        exactRenderInFlight_ = false;  // a newer render keeps its own flag
    }
    if (!wasCancelled && result && stillWanted(request)) {
        store({{request.trackID, request.options, std::move(result->waveformValues),
                std::move(result->rmsWaveformValues), result->integratedLufs, true}});
        showCurve();
    }
    // The generation is compared again because the callback in showCurve could have cancelled or
    // rescheduled. If the options have not changed, the refresh finds the exact curve just stored
    // and stops there.
    if (generation_ == request.generation && pendingExactRefresh_) {
        pendingExactRefresh_ = false;
        refresh(true);
    }
}

void LiveWaveformRefresh::schedulePrewarm() {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) {
        prewarmTask_.cancel();
        return;
    }
    // Captures the id and not the track pointer, which may no longer be valid after the delay;
    // prewarm looks the track up again and compares.
    prewarmTask_.schedule(kPrewarmDelay, [this, id = track->id] { prewarm(id); });
}

void LiveWaveformRefresh::prewarm(const Uuid& trackID) {
    // A direct call also takes the place of a waiting timer, so the same work is not done twice.
    prewarmTask_.cancel();
    const MasterTrack* track = store_.selectedTrack();
    if (!track || track->id != trackID || isBusy(track->stage) ||
        (isExportFlowActive_ && isExportFlowActive_()))
        return;

    const PersistedAudioReference* reference = audioReference(trackID);
    const Float32AudioClipPtr clip = masteredClip(trackID);
    const MasteringOptions& published = store_.options.get();
    std::vector<RealtimeMasteredPreviewWrite> writes;
    for (DynamicsStyle version : {DynamicsStyle::moreDynamic, DynamicsStyle::neutral, DynamicsStyle::punchier,
                                  DynamicsStyle::denser}) {
        std::optional<LiveWaveformApproximationSource> source =
            liveWaveformApproximationSource(*track, version, reference, clip);
        // A version without rendered options or a peak curve is skipped; the other versions still
        // get their rows.
        if (!source) continue;
        const MasteringOptions options =
            prewarmOptions(*track, version, source->baselineOptions, &published, reference);
        // The cache does not change while rows are gathered, so each version is checked against
        // the same contents.
        auto rows = prewarmWrites(trackID, *source, options, previews_.get());
        writes.insert(writes.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
    }
    store(writes);
}

}  // namespace zantoro
