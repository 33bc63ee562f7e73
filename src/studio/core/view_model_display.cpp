#include "studio/core/mastering_studio_view_model.h"
#include "studio/core/view_model_live_controls.h"
#include "studio/core/waveform_display.h"
#include "studio/export/export_flow.h"

namespace zantoro {

namespace {

const Float32AudioClip* completeIn(const ClipMap& clips, const Uuid& id) {
    auto it = clips.find(id);
    return it != clips.end() && it->second && it->second->isComplete() ? it->second.get() : nullptr;
}

const Float32AudioClip* anyIn(const ClipMap& clips, const Uuid& id) {
    auto it = clips.find(id);
    return it != clips.end() ? it->second.get() : nullptr;
}

}  // namespace

bool MasteringStudioViewModel::canExportSelectedTrack() const {
    return canExportTrack(selectedTrack(), isExportFlowActive.get());
}

bool MasteringStudioViewModel::isRenderedMasterCurrent(const MasterTrack& track) const {
    return track.hasMasteredAudio && track.lastRenderedOptions && *track.lastRenderedOptions == options.get();
}

bool MasteringStudioViewModel::isRenderedMasterResident(const MasterTrack& track) const {
    return isRenderedMasterCurrent(track) && masteredClips.count(track.id);
}

Float32AudioClipPtr MasteringStudioViewModel::selectedPreviewClip() const {
    return store_.selectedPreviewClip();
}

std::optional<DynamicsStyle> MasteringStudioViewModel::currentMasterVersion(const Uuid& id) const {
    return store_.currentMasterVersion(id);
}

namespace {

// The version's stored overview, the track's own overview for its current version, then a complete
// resident master.
std::vector<double> versionOverview(const MasterTrack& track, DynamicsStyle version,
                                    const AudioReferenceMap& references, const ClipMap& masters, bool rms) {
    if (auto reference = references.find(track.id); reference != references.end()) {
        const auto& map = rms ? reference->second.masteredVersionRMSWaveformValues
                              : reference->second.masteredVersionWaveformValues;
        if (auto it = map.find(version); it != map.end() && isUsableWaveform(it->second))
            return it->second.toDoubles();
    }
    const auto& own = rms ? track.masteredRMSWaveformValues : track.masteredWaveformValues;
    if (version == track.options.dynamics && isUsableWaveform(own)) return own.toDoubles();
    if (const Float32AudioClip* clip = completeIn(masters, track.id))
        return rms ? clip->rmsWaveformValues() : clip->waveformValues();
    return {};
}

}  // namespace

std::vector<double> MasteringStudioViewModel::masteredWaveformValues(const MasterTrack& track,
                                                                     DynamicsStyle version) const {
    return versionOverview(track, version, audioReferences, masteredClips, false);
}

std::vector<double> MasteringStudioViewModel::masteredRMSWaveformValues(const MasterTrack& track,
                                                                        DynamicsStyle version) const {
    return versionOverview(track, version, audioReferences, masteredClips, true);
}

namespace {

struct OverviewFields {
    const WaveformOverview& (*original)(const MasterTrack&);
    const WaveformOverview& (*mastered)(const MasterTrack&);
    const std::vector<double>& (*clip)(const Float32AudioClip&);
    const std::vector<double>& (*preview)(const RealtimeMasteredPreview&);
};

const OverviewFields kPeakFields{
    [](const MasterTrack& t) -> const WaveformOverview& { return t.waveformValues; },
    [](const MasterTrack& t) -> const WaveformOverview& { return t.masteredWaveformValues; },
    [](const Float32AudioClip& c) -> const std::vector<double>& { return c.waveformValues(); },
    [](const RealtimeMasteredPreview& p) -> const std::vector<double>& { return p.values; }};
const OverviewFields kRMSFields{
    [](const MasterTrack& t) -> const WaveformOverview& { return t.rmsWaveformValues; },
    [](const MasterTrack& t) -> const WaveformOverview& { return t.masteredRMSWaveformValues; },
    [](const Float32AudioClip& c) -> const std::vector<double>& { return c.rmsWaveformValues(); },
    [](const RealtimeMasteredPreview& p) -> const std::vector<double>& { return p.rmsValues; }};

}  // namespace

namespace {

// The deck's curve for the selected track, with the fallbacks that keep something drawable on screen.
std::vector<double> displayChain(const MasteringStudioViewModel& model, const OverviewFields& fields,
                                 bool rms) {
    const MasterTrack* track = model.selectedTrack();
    if (!track) return {};
    auto originalFallback = [&](bool evenAWindow) -> std::vector<double> {
        if (!fields.original(*track).empty()) return fields.original(*track).toDoubles();
        const Float32AudioClip* clip =
            evenAWindow ? anyIn(model.originalClips, track->id) : completeIn(model.originalClips, track->id);
        return clip ? fields.clip(*clip) : std::vector<double>{};
    };
    if (model.previewSource.get() == PreviewSource::original) return originalFallback(false);
    const MasteringOptions& options = model.options.get();
    if (model.isRenderedMasterCurrent(*track)) {
        auto values = rms ? model.masteredRMSWaveformValues(*track, options.dynamics)
                          : model.masteredWaveformValues(*track, options.dynamics);
        if (!values.empty()) return values;
        return originalFallback(false);
    }
    // The controls differ from the rendered master: the live curve, else the last rendered one.
    if (const auto* exact = model.cachedRealtimeMasteredPreview(track->id, options))
        return fields.preview(*exact);
    if (const auto* latest = model.latestRealtimeMasteredPreview(track->id, options.dynamics))
        return fields.preview(*latest);
    if (!fields.mastered(*track).empty()) return fields.mastered(*track).toDoubles();
    return originalFallback(true);
}

}  // namespace

std::vector<double> MasteringStudioViewModel::waveformDisplayValues() const {
    return displayChain(*this, kPeakFields, false);
}

std::vector<double> MasteringStudioViewModel::rmsWaveformDisplayValues() const {
    return displayChain(*this, kRMSFields, true);
}

bool MasteringStudioViewModel::isWaveformLoading() const {
    const MasterTrack* track = selectedTrack();
    if (!track) return false;
    if (previewSource.get() == PreviewSource::mastered) {
        const bool hasValues = !masteredWaveformValues(*track, options.get().dynamics).empty();
        if (hasValues) return false;
        if (isRenderedMasterCurrent(*track)) {
            if (completeIn(masteredClips, track->id)) return false;
        } else if (selectedPreviewClip()) {
            return false;
        }
        return hasHydrationTask(track->id);
    }
    if (!track->waveformValues.empty() || completeIn(originalClips, track->id)) return false;
    return hasHydrationTask(track->id);
}

PlaybackProcessingMode MasteringStudioViewModel::selectedTrackPlaybackProcessingMode() const {
    const MasterTrack* track = selectedTrack();
    return track ? playbackProcessingMode(previewSource.get(), *track) : PlaybackProcessingMode::bypass();
}

PlaybackProcessingMode MasteringStudioViewModel::playbackProcessingMode(PreviewSource source,
                                                                        const MasterTrack& track) const {
    if (source != PreviewSource::mastered || !track.hasMasteredAudio || !track.lastRenderedOptions ||
        *track.lastRenderedOptions == options.get())
        return PlaybackProcessingMode::bypass();
    const MasteredClipLevels levels = masteredClipLevelsOf(track);
    return PlaybackProcessingMode::live(options.get(), track.lastRenderedOptions, levels.sourceRMS,
                                        levels.sourcePeakDbFS, levels.sourceIntegratedLufs);
}

MasteredClipLevels MasteringStudioViewModel::masteredClipLevelsOf(const MasterTrack& track) const {
    return masteredClipLevels(track, completeIn(masteredClips, track.id));
}

float MasteringStudioViewModel::loudnessMatchGain() const {
    const MasterTrack* track = selectedTrack();
    return track ? loudnessMatchGain(previewSource.get(), *track) : 1.0f;
}

float MasteringStudioViewModel::loudnessMatchGain(PreviewSource source, const MasterTrack& track) const {
    if (!loudnessMatchEnabled.get()) return 1.0f;
    const Float32AudioClip* original = completeIn(originalClips, track.id);
    const double originalLufs = original ? original->integratedLufs() : track.metrics.originalLufs;
    const std::optional<double> masterLufs = masteredLoudness(track);
    if (!masterLufs) return 1.0f;
    return zantoro::loudnessMatchGain(originalLufs, *masterLufs, source == PreviewSource::mastered);
}

std::optional<double> MasteringStudioViewModel::masteredLoudness(const MasterTrack& track) const {
    if (isRenderedMasterResident(track)) {
        const Float32AudioClip* clip = completeIn(masteredClips, track.id);
        return clip ? clip->integratedLufs() : track.metrics.masteredLufs;
    }
    if (const auto* cached = cachedRealtimeMasteredPreview(track.id, options.get()))
        return cached->integratedLufs;
    if (track.lastRenderedOptions && *track.lastRenderedOptions == options.get())
        if (const Float32AudioClip* clip = anyIn(masteredClips, track.id)) return clip->integratedLufs();
    return options.get().loudness;
}

const RealtimeMasteredPreview* MasteringStudioViewModel::cachedRealtimeMasteredPreview(
    const Uuid& trackID, const MasteringOptions& options) const {
    return zantoro::cachedRealtimeMasteredPreview(realtimeMasteredPreviews.get(), trackID, options);
}

const RealtimeMasteredPreview* MasteringStudioViewModel::latestRealtimeMasteredPreview(
    const Uuid& trackID, DynamicsStyle dynamics) const {
    // Newest counted back from the cache's own clock, so the order holds when the sequence wraps.
    return zantoro::latestRealtimeMasteredPreview(realtimeMasteredPreviews.get(), trackID, dynamics,
                                                  liveControls().waveform.cacheClock());
}

}  // namespace zantoro
