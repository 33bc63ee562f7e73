#include "studio/core/mastering_studio_view_model.h"
#include "studio/core/view_model_live_controls.h"
#include "studio/export/export_flow.h"
#include "studio/library/waveform_display.h"

namespace zantoro {

bool MasteringStudioViewModel::canExportSelectedTrack() const {
    return canExportTrack(selectedTrack(), exportFlow_->isExportFlowActive().get());
}

bool MasteringStudioViewModel::isRenderedMasterCurrent(const MasterTrack& track) const {
    return store_.isRenderedMasterCurrent(track);
}

bool MasteringStudioViewModel::isRenderedMasterResident(const MasterTrack& track) const {
    return store_.isRenderedMasterResident(track);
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
    if (const Float32AudioClip* clip = StudioStore::completeClipIn(masters, track.id))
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
        const Float32AudioClip* clip = evenAWindow
                                           ? StudioStore::anyClipIn(model.originalClips, track->id)
                                           : StudioStore::completeClipIn(model.originalClips, track->id);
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
            if (StudioStore::completeClipIn(masteredClips, track->id)) return false;
        } else if (selectedPreviewClip()) {
            return false;
        }
        return hasHydrationTask(track->id);
    }
    if (!track->waveformValues.empty() || StudioStore::completeClipIn(originalClips, track->id)) return false;
    return hasHydrationTask(track->id);
}

PlaybackProcessingMode MasteringStudioViewModel::selectedTrackPlaybackProcessingMode() const {
    return playbackFeed_->selectedTrackPlaybackProcessingMode();
}

PlaybackProcessingMode MasteringStudioViewModel::playbackProcessingMode(PreviewSource source,
                                                                        const MasterTrack& track) const {
    return playbackFeed_->playbackProcessingMode(source, track);
}

float MasteringStudioViewModel::loudnessMatchGain() const {
    return playbackFeed_->loudnessMatchGain();
}

float MasteringStudioViewModel::loudnessMatchGain(PreviewSource source, const MasterTrack& track) const {
    return playbackFeed_->loudnessMatchGain(source, track);
}

std::optional<double> MasteringStudioViewModel::masteredLoudness(const MasterTrack& track) const {
    return playbackFeed_->masteredLoudness(track);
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
