#include "studio/playback/live_waveform_refresh.h"

#include "studio/mastering/mastering_control_rules.h"

namespace zantoro {

LiveWaveformRefresh::LiveWaveformRefresh(Runtime& runtime, Host& host,
                                         Published<RealtimeMasteredPreviews>& previews, ExactRender render,
                                         PrepareExactRender prepare)
    : runtime_(runtime),
      host_(host),
      previews_(previews),
      render_(std::move(render)),
      prepare_(std::move(prepare)),
      exactStartTask_(runtime.scheduler),
      prewarmTask_(runtime.scheduler) {}

LiveWaveformRefresh::~LiveWaveformRefresh() {
    lifetime_.invalidate();
    if (exactRender_) exactRender_->cancel();
}

void LiveWaveformRefresh::store(const std::vector<RealtimeMasteredPreviewWrite>& writes) {
    if (!storesAnyRealtimeMasteredPreview(previews_.get(), writes)) return;
    previews_.mutate(
        [&](RealtimeMasteredPreviews& cache) { storeRealtimeMasteredPreviews(cache, cacheClock_, writes); });
}

void LiveWaveformRefresh::dropTrack(const Uuid& trackID) {
    const auto& cache = previews_.get();
    const bool holdsTrack = std::any_of(cache.begin(), cache.end(), [&](const auto& entry) {
        return !keepsRealtimeMasteredPreview(entry, trackID);
    });
    if (!holdsTrack) return;
    previews_.mutate([&](RealtimeMasteredPreviews& all) {
        std::erase_if(all, [&](const auto& entry) { return !keepsRealtimeMasteredPreview(entry, trackID); });
    });
}

void LiveWaveformRefresh::cancelExactRender() {
    if (exactRender_) exactRender_->cancel();
    exactRender_.reset();
}

void LiveWaveformRefresh::cancel() {
    ++generation_;
    exactStartTask_.cancel();
    cancelExactRender();
    exactRenderInFlight_ = false;
    pendingExactRefresh_ = false;
}

void LiveWaveformRefresh::refresh(bool refreshExact) {
    const MasterTrack* track = host_.selectedTrack();
    if (!host_.isMasteredPreview() || !track || host_.isRenderedMasterResident(*track)) {
        cancel();
        return;
    }
    const Uuid trackID = track->id;
    std::optional<StableLiveWaveformSource> source =
        stableLiveWaveformSource(*track, host_.audioReference(trackID), host_.masteredClip(trackID));
    if (!source) {
        cancel();
        return;
    }
    prepareExactRender(source->exactClip);
    const MasteringOptions options = host_.publishedOptions();
    if (const RealtimeMasteredPreview* hit =
            cachedRealtimeMasteredPreview(previews_.get(), trackID, options)) {
        const bool isExact = hit->isExact;
        host_.applyLoudnessMatchGain();
        if (refreshExact && !isExact) scheduleExactRender(trackID, *source);
        return;
    }
    if (host_.isMasterHydrating(trackID) && !refreshExact) {
        cancel();  // the master is still loading; nothing is approximated
        return;
    }
    std::optional<RealtimeMasteredPreviewWrite> approximation =
        liveWaveformApproximation(trackID, *source, options);
    if (!approximation) {
        if (refreshExact)
            scheduleExactRender(trackID, *source);
        else
            cancel();
        return;
    }
    store({std::move(*approximation)});
    host_.applyLoudnessMatchGain();
    if (refreshExact) scheduleExactRender(trackID, *source);
}

void LiveWaveformRefresh::scheduleExactRender(const Uuid& trackID, const StableLiveWaveformSource& source) {
    if (!source.exactClip) {
        cancel();
        return;
    }
    if (exactRenderInFlight_) {
        pendingExactRefresh_ = true;
        return;
    }
    ++generation_;
    exactStartTask_.cancel();
    cancelExactRender();
    exactRenderInFlight_ = false;
    pendingExactRefresh_ = false;

    const bool playing = host_.isPlaying();
    ExactRequest request{trackID,
                         source.exactClip,
                         source.baselineOptions,
                         host_.publishedOptions(),
                         generation_,
                         playing ? WorkPriority::utility : WorkPriority::userInitiated};
    exactStartTask_.schedule(playing ? kExactStartWhilePlaying : kExactStartWhilePaused,
                             [this, request = std::move(request)] { startExactRender(request); });
}

void LiveWaveformRefresh::prepareExactRender(const Float32AudioClipPtr& clip) {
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

bool LiveWaveformRefresh::stillWanted(const ExactRequest& request) const {
    const MasterTrack* track = host_.selectedTrack();
    return track && track->id == request.trackID && host_.isMasteredPreview() &&
           host_.publishedOptions() == request.options && generation_ == request.generation;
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
            std::optional<PreviewDSPWaveform> result;
            try {
                result = render(*request.clip, request.options, request.baselineOptions,
                                request.options.loudness, token.probe());
            } catch (...) {
                // Cancelled or failed: the approximation stays on screen.
            }
            executor->post([request, token, life, self, result = std::move(result)]() mutable {
                if (life.isAlive()) self->applyExactRender(request, std::move(result), token.isCancelled());
            });
        },
        "exact live waveform");
}

void LiveWaveformRefresh::applyExactRender(const ExactRequest& request,
                                           std::optional<PreviewDSPWaveform> result, bool wasCancelled) {
    if (generation_ == request.generation) {
        exactRender_.reset();
        exactRenderInFlight_ = false;  // a newer render keeps its own flag
    }
    if (!wasCancelled && result && stillWanted(request)) {
        store({{request.trackID, request.options, std::move(result->waveformValues),
                std::move(result->rmsWaveformValues), result->integratedLufs, true}});
        host_.applyLoudnessMatchGain();
    }
    if (generation_ == request.generation && pendingExactRefresh_) {
        pendingExactRefresh_ = false;
        refresh(true);
    }
}

void LiveWaveformRefresh::schedulePrewarm() {
    const MasterTrack* track = host_.selectedTrack();
    if (!track) {
        prewarmTask_.cancel();
        return;
    }
    prewarmTask_.schedule(kPrewarmDelay, [this, id = track->id] { prewarm(id); });
}

void LiveWaveformRefresh::prewarm(const Uuid& trackID) {
    prewarmTask_.cancel();
    const MasterTrack* track = host_.selectedTrack();
    if (!track || track->id != trackID || isBusy(track->stage) || host_.isExportFlowActive()) return;

    const PersistedAudioReference* reference = host_.audioReference(trackID);
    const Float32AudioClipPtr clip = host_.masteredClip(trackID);
    const MasteringOptions& published = host_.publishedOptions();
    std::vector<RealtimeMasteredPreviewWrite> writes;
    for (DynamicsStyle version : {DynamicsStyle::moreDynamic, DynamicsStyle::neutral, DynamicsStyle::punchier,
                                  DynamicsStyle::denser}) {
        std::optional<LiveWaveformApproximationSource> source =
            liveWaveformApproximationSource(*track, version, reference, clip);
        if (!source) continue;
        const MasteringOptions options =
            prewarmOptions(*track, version, source->baselineOptions, &published, reference);
        auto rows = prewarmWrites(trackID, *source, options, previews_.get());
        writes.insert(writes.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
    }
    store(writes);
}

}  // namespace zantoro
