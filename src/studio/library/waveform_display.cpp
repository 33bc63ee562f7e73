/*
 * Turns stored waveform overviews and a rendered clip's measurements into the levels and gains
 * that drawing and playback work with. The vector and WaveformOverview overloads forward to one
 * template per calculation, so both kinds of data follow the same rules. The functions share no
 * state. masteredClipLevels picks each figure separately, so one result can mix clip and track
 * values.
 */
#include "studio/library/waveform_display.h"

#include <algorithm>
#include <cmath>

namespace zantoro {

namespace {

template <class Levels>
bool usable(const Levels& values) {
    const size_t n = values.size();
    // A short array passes even when it is silent; the audibility tests start at 128 values.
    if (n < 128) return n > 0;
    size_t audible = 0;
    size_t first = 0;
    size_t last = 0;
    for (size_t i = 0; i < n; ++i) {
        const double magnitude = std::fabs(values[i]);
        if (!std::isfinite(magnitude) || magnitude <= 1e-4) continue;
        if (audible == 0) first = i;
        last = i;
        ++audible;
    }
    if (audible == 0) return false;
    const double count = static_cast<double>(n);
    // With 200 values this takes at least 24 audible ones spanning at least 50 positions. A single
    // burst of 40 adjacent values passes the first test and fails the second.
    return static_cast<double>(audible) / count >= 0.12 &&
           static_cast<double>(last - first + 1) / count >= 0.25;
}

template <class Levels>
double rms(const Levels& values, double fallbackDb) {
    double sum = 0;
    size_t count = 0;
    for (double value : values) {
        if (!std::isfinite(value) || value <= 0) continue;
        sum += value * value;
        ++count;
    }
    if (count > 0) return std::sqrt(sum / static_cast<double>(count));
    if (!std::isfinite(fallbackDb)) return std::pow(10.0, (-12.0 - 6.0) / 20.0);
    // A fallback of -14 gives 10^(-20/20) = 0.1.
    return std::pow(10.0, (fallbackDb - 6.0) / 20.0);
}

}  // namespace

bool isUsableWaveform(const std::vector<double>& values) {
    return usable(values);
}

bool isUsableWaveform(const WaveformOverview& values) {
    return usable(values);
}

double rmsLevel(const std::vector<double>& values, double fallbackDb) {
    return rms(values, fallbackDb);
}

double rmsLevel(const WaveformOverview& values, double fallbackDb) {
    return rms(values, fallbackDb);
}

MasteredClipLevels masteredClipLevels(const MasterTrack& track, const Float32AudioClip* completeMaster) {
    // An incomplete clip counts as no clip, so its partial figures are not used.
    const Float32AudioClip* clip = completeMaster && completeMaster->isComplete() ? completeMaster : nullptr;
    const double loudness =
        clip && std::isfinite(clip->integratedLufs()) ? clip->integratedLufs() : track.metrics.masteredLufs;
    double peak;
    if (clip && std::isfinite(clip->samplePeakDbFS())) {
        peak = clip->samplePeakDbFS();
    } else {
        double largest = 0;
        bool finite = true;
        for (double value : track.masteredWaveformValues) {
            if (!std::isfinite(value)) {
                finite = false;
                break;
            }
            largest = std::max(largest, std::fabs(value));
        }
        // A largest value of 0.5 gives about -6.02 dB. The stored peak stands in for an empty or
        // silent overview, where the logarithm has no finite result, and for one with a non-finite
        // value.
        peak = finite && largest > 0 ? 20.0 * std::log10(largest) : track.metrics.truePeak;
    }
    const double rms = clip && std::isfinite(clip->rms())
                           ? clip->rms()
                           : rmsLevel(track.masteredRMSWaveformValues, loudness);
    // The floor keeps the RMS above zero for a silent clip.
    return {std::max(rms, 1e-6), peak, loudness};
}

float loudnessMatchGain(double originalLufs, double masteredLufs, bool playingMaster) {
    const double current = playingMaster ? masteredLufs : originalLufs;
    // With the original at -20 and the master at -10, the master gets -10 dB, a gain of about
    // 0.316, and the original gets 0.
    const double difference = std::min(0.0, std::min(masteredLufs, originalLufs) - current);
    // An infinite difference, as from a loudness of minus infinity, would otherwise end up as the
    // full 48 dB cut.
    if (!std::isfinite(difference) || difference >= -0.05) return 1.0f;
    return static_cast<float>(std::pow(10.0, std::max(difference, -48.0) / 20.0));
}

float clampedPlaybackGain(float gain) {
    if (!std::isfinite(gain)) return 1.0f;
    return std::clamp(gain, 0.0f, 1.0f);
}

}  // namespace zantoro
