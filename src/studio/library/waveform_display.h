#pragma once

#include <optional>
#include <vector>

#include "audio/float32_audio_clip.h"
#include "model/master_track.h"
#include "model/waveform_overview.h"

namespace zantoro {

// Whether a stored overview is worth drawing. Fewer than 128 values: any non-empty array. Longer: at
// least one audible point (finite, magnitude above 1e-4), audible points at least 12 % of the values, and
// the stretch from the first to the last audible point at least 25 % of the array.
bool isUsableWaveform(const std::vector<double>& values);
bool isUsableWaveform(const WaveformOverview& values);

// Linear RMS of the finite positive values (zeros left out); without any, 10^((fallbackDb - 6) / 20),
// and 10^(-18/20) when the fallback itself is not finite.
double rmsLevel(const std::vector<double>& values, double fallbackDb);
double rmsLevel(const WaveformOverview& values, double fallbackDb);

// The measurements of a rendered master the live chain starts from.
struct MasteredClipLevels {
    double sourceRMS = 0;
    double sourcePeakDbFS = 0;
    double sourceIntegratedLufs = 0;

    bool operator==(const MasteredClipLevels&) const = default;
};
// From the complete resident master when there is one (each figure only when finite), else from the
// track's stored figures and overviews.
MasteredClipLevels masteredClipLevels(const MasterTrack& track, const Float32AudioClip* completeMaster);

// The loudness-match gain: the louder of original and master is brought down to the quieter one, the
// quieter plays at 1. Differences within 0.05 LU play at 1; the cut is limited to 48 dB. Never NaN.
float loudnessMatchGain(double originalLufs, double masteredLufs, bool playingMaster);

// A gain as the player takes it: 0...1, and 1 for anything not finite.
float clampedPlaybackGain(float gain);

}  // namespace zantoro
