/*
 * Works out which curves, loudness and baseline options a live waveform starts from, and bends
 * them to other options. There are two routes: the live refresh takes the last rendered version
 * and makes one approximation, while the prewarm takes a given version, chooses its options and
 * makes one approximation per loudness target. Both look for curves in the stored reference first,
 * then on the track, then in the resident clip. The functions keep no state and report a missing
 * source or approximation as an empty optional.
 */
#include "studio/playback/live_waveform_sources.h"

#include <cmath>

#include "audio/mastered_waveform_approximation.h"
#include "studio/library/waveform_display.h"

namespace zantoro {

namespace {

// Null stands for a missing map as well as a missing version. The pointer leads into the map, so
// it is good only while the map is left unchanged.
const WaveformOverview* versionCurve(const std::map<DynamicsStyle, WaveformOverview>* curves,
                                     DynamicsStyle version) {
    if (!curves) return nullptr;
    auto it = curves->find(version);
    return it == curves->end() ? nullptr : &it->second;
}

// A clip still being filled counts as no clip, so its partial curves and loudness are not used.
const Float32AudioClip* completeClip(const Float32AudioClipPtr& clip) {
    return clip && clip->isComplete() ? clip.get() : nullptr;
}

}  // namespace

std::optional<StableLiveWaveformSource> stableLiveWaveformSource(const MasterTrack& track,
                                                                 const PersistedAudioReference* reference,
                                                                 const Float32AudioClipPtr& masteredClip) {
    if (!track.hasMasteredAudio || !track.lastRenderedOptions) return std::nullopt;
    // The version that was rendered decides, not the one now selected in track.options, because
    // the curves must belong to the baseline options returned with them.
    const DynamicsStyle version = track.lastRenderedOptions->dynamics;
    const Float32AudioClip* clip = completeClip(masteredClip);

    // Takes the first non-empty curve in order; the member pointer lets peak and RMS share that
    // order. An empty stored curve falls through to the track's, and an empty result means that no
    // place had one.
    auto pick = [&](const std::map<DynamicsStyle, WaveformOverview>* versionCurves,
                    const WaveformOverview& trackCurve,
                    const std::vector<double>& (Float32AudioClip::*clipCurve)()
                        const) -> std::vector<double> {
        const WaveformOverview* stored = versionCurve(versionCurves, version);
        if (stored && !stored->empty()) return stored->toDoubles();
        if (!trackCurve.empty()) return trackCurve.toDoubles();
        if (clip) return (clip->*clipCurve)();
        return {};
    };
    std::vector<double> peak = pick(reference ? &reference->masteredVersionWaveformValues : nullptr,
                                    track.masteredWaveformValues, &Float32AudioClip::waveformValues);
    if (peak.empty()) return std::nullopt;

    StableLiveWaveformSource source;
    source.peakValues = std::move(peak);
    // Looked up separately from the peak, so the two may come from different places, such as a
    // stored peak curve with the clip's RMS. Unlike the peak, RMS may stay empty.
    source.rmsValues = pick(reference ? &reference->masteredVersionRMSWaveformValues : nullptr,
                            track.masteredRMSWaveformValues, &Float32AudioClip::rmsWaveformValues);
    source.integratedLufs = clip ? clip->integratedLufs() : track.metrics.masteredLufs;
    // A clip's measurement can be non-finite, and passing that on would spoil the loudness
    // arithmetic; the track's metric replaces it.
    if (!std::isfinite(source.integratedLufs)) source.integratedLufs = track.metrics.masteredLufs;
    source.baselineOptions = track.lastRenderedOptions;
    // The shared pointer is handed on, not the raw one, so a queued render keeps the audio alive.
    // Left null for an incomplete clip, which makes scheduleExactRender cancel.
    if (clip) source.exactClip = masteredClip;
    return source;
}

std::optional<LiveWaveformApproximationSource> liveWaveformApproximationSource(
    const MasterTrack& track, DynamicsStyle version, const PersistedAudioReference* reference,
    const Float32AudioClipPtr& masteredClip) {
    std::optional<MasteringOptions> baseline;
    // The version's own entry wins, then the track's last render, then the reference's. The last
    // two count only if they are of this version: a track last rendered as denser gives no
    // baseline for neutral.
    if (reference) {
        auto it = reference->lastRenderedVersionOptions.find(version);
        if (it != reference->lastRenderedVersionOptions.end()) baseline = it->second;
    }
    if (!baseline && track.lastRenderedOptions && track.lastRenderedOptions->dynamics == version)
        baseline = track.lastRenderedOptions;
    if (!baseline && reference && reference->lastRenderedOptions &&
        reference->lastRenderedOptions->dynamics == version)
        baseline = reference->lastRenderedOptions;
    if (!baseline) return std::nullopt;

    // The clip holds the audio of one version, taken to be the one in the reference's options. For
    // other versions, or without a reference, it supplies neither curve nor loudness.
    const Float32AudioClip* clip =
        reference && reference->options.dynamics == version ? completeClip(masteredClip) : nullptr;
    const bool isTrackVersion = track.options.dynamics == version;

    // None: std::nullopt (an empty curve found stays an empty curve).
    auto pick = [&](const std::map<DynamicsStyle, WaveformOverview>* versionCurves,
                    const WaveformOverview& trackCurve,
                    const std::vector<double>& (Float32AudioClip::*clipCurve)()
                        const) -> std::optional<std::vector<double>> {
        const WaveformOverview* stored = versionCurve(versionCurves, version);
        if (stored && isUsableWaveform(*stored)) return stored->toDoubles();
        // The track keeps a single curve, so it may serve only the version the track is set to;
        // otherwise one version would be shown with the shape of another.
        if (isTrackVersion && isUsableWaveform(trackCurve)) return trackCurve.toDoubles();
        if (clip) return (clip->*clipCurve)();
        return std::nullopt;
    };
    std::optional<std::vector<double>> peak =
        pick(reference ? &reference->masteredVersionWaveformValues : nullptr, track.masteredWaveformValues,
             &Float32AudioClip::waveformValues);
    if (!peak || peak->empty()) return std::nullopt;
    std::optional<std::vector<double>> rms =
        pick(reference ? &reference->masteredVersionRMSWaveformValues : nullptr,
             track.masteredRMSWaveformValues, &Float32AudioClip::rmsWaveformValues);

    LiveWaveformApproximationSource source;
    // Without an RMS curve the peak curve is copied in its place. This has to come before the next
    // line, which moves the peak away.
    source.rmsValues = rms ? std::move(*rms) : *peak;
    source.peakValues = std::move(*peak);
    // When no finite measurement exists, the loudness the baseline asked for is used: a baseline
    // set to -14 is taken to play at -14.
    source.integratedLufs =
        clip && std::isfinite(clip->integratedLufs()) ? clip->integratedLufs() : baseline->loudness;
    source.baselineOptions = *baseline;
    return source;
}

MasteringOptions prewarmOptions(const MasterTrack& track, DynamicsStyle version,
                                const MasteringOptions& fallback,
                                const MasteringOptions* publishedOptionsOfSelection,
                                const PersistedAudioReference* reference) {
    MasteringOptions options = fallback;
    // What the user has set now comes before anything stored, so the prewarmed rows match what a
    // refresh will look up.
    if (publishedOptionsOfSelection && publishedOptionsOfSelection->dynamics == version) {
        options = *publishedOptionsOfSelection;
    } else if (auto it = track.masterVersionOptions.find(version); it != track.masterVersionOptions.end()) {
        options = it->second;
    } else if (reference && reference->options.dynamics == version) {
        options = reference->options;
    }
    // Needed for the stored version options and the fallback, whose dynamics are not checked
    // above. The options are part of the cache lookup, so a wrong version here would file the
    // curve under the wrong key.
    options.dynamics = version;
    return options;
}

std::optional<RealtimeMasteredPreviewWrite> liveWaveformApproximation(const Uuid& trackID,
                                                                      const StableLiveWaveformSource& source,
                                                                      const MasteringOptions& options) {
    // options.loudness is the target and source.integratedLufs the level the source curves have
    // now. The closing false marks the row as not exact, so a later refresh that hits it can still
    // schedule the exact render.
    auto approximation =
        approximateMasteredWaveform(source.peakValues, source.rmsValues, options, source.baselineOptions,
                                    options.loudness, source.integratedLufs);
    if (!approximation) return std::nullopt;
    return RealtimeMasteredPreviewWrite{trackID,
                                        options,
                                        std::move(approximation->values),
                                        std::move(approximation->rmsValues),
                                        approximation->loudness,
                                        false};
}

std::vector<RealtimeMasteredPreviewWrite> prewarmWrites(const Uuid& trackID,
                                                        const LiveWaveformApproximationSource& source,
                                                        const MasteringOptions& options,
                                                        const RealtimeMasteredPreviews& cache) {
    std::vector<RealtimeMasteredPreviewWrite> writes;
    for (double target : loudnessPrewarmTargets(options.loudness)) {
        MasteringOptions targetOptions = options;
        targetOptions.loudness = target;
        // Any cached row counts, exact or approximate, so a prewarm does not replace an exact
        // curve with an approximation.
        if (cachedRealtimeMasteredPreview(cache, trackID, targetOptions)) continue;
        auto approximation =
            approximateMasteredWaveform(source.peakValues, source.rmsValues, targetOptions,
                                        source.baselineOptions, target, source.integratedLufs);
        // One target that cannot be approximated does not stop the remaining ones.
        if (!approximation) continue;
        // Keyed by targetOptions, whose loudness is the target, so moving the control to that
        // value finds the row. The loudness reported is the target itself, where the live refresh
        // reports the approximation's own figure.
        writes.push_back({trackID, targetOptions, std::move(approximation->values),
                          std::move(approximation->rmsValues), target, false});
    }
    return writes;
}

}  // namespace zantoro
