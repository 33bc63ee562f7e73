#pragma once

#include <map>
#include <optional>
#include <vector>

#include "audio/float32_audio_clip.h"
#include "model/master_track.h"
#include "model/mastering_options.h"
#include "studio/library/persisted_audio_reference.h"
#include "studio/playback/realtime_mastered_preview_cache.h"

namespace zantoro {

// Where the live mastered waveform starts from. Pure functions over the track, what its stored audio
// reference says about its master versions, and its resident master clip.

// What the live refresh bends: the rendered master's curves and loudness, the options it was rendered
// with, and the complete resident master for the exact render.
struct StableLiveWaveformSource {
    std::vector<double> peakValues;
    std::vector<double> rmsValues;
    double integratedLufs = 0;
    std::optional<MasteringOptions> baselineOptions;
    Float32AudioClipPtr exactClip;
};

// What the prewarm bends for one master version.
struct LiveWaveformApproximationSource {
    std::vector<double> peakValues;
    std::vector<double> rmsValues;
    double integratedLufs = 0;
    MasteringOptions baselineOptions;
};

// None without a rendered master and its options, or without a peak curve.
std::optional<StableLiveWaveformSource> stableLiveWaveformSource(const MasterTrack& track,
                                                                 const PersistedAudioReference* reference,
                                                                 const Float32AudioClipPtr& masteredClip);

// The rendered state of one master version; none when that version has no rendered options or no curve.
std::optional<LiveWaveformApproximationSource> liveWaveformApproximationSource(
    const MasterTrack& track, DynamicsStyle version, const PersistedAudioReference* reference,
    const Float32AudioClipPtr& masteredClip);

// The options version `version` would be previewed with: the published options when the track is selected
// on that version (`publishedOptionsOfSelection`), else the track's options for that version, else the
// reference's options when they are of that version, else `fallback`; always of that version.
MasteringOptions prewarmOptions(const MasterTrack& track, DynamicsStyle version,
                                const MasteringOptions& fallback,
                                const MasteringOptions* publishedOptionsOfSelection,
                                const PersistedAudioReference* reference);

// The approximation of one live refresh: the source curves bent to `options`, reporting `options.loudness`.
std::optional<RealtimeMasteredPreviewWrite> liveWaveformApproximation(const Uuid& trackID,
                                                                      const StableLiveWaveformSource& source,
                                                                      const MasteringOptions& options);

// The prewarm's writes for one version: an approximation for each loudness target around `options.loudness`
// that `cache` does not hold yet.
std::vector<RealtimeMasteredPreviewWrite> prewarmWrites(const Uuid& trackID,
                                                        const LiveWaveformApproximationSource& source,
                                                        const MasteringOptions& options,
                                                        const RealtimeMasteredPreviews& cache);

}  // namespace zantoro
