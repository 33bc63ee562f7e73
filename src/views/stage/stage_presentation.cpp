/*
 * Turns playback state and audio facts into the texts, icon names and bar sizes that the stage
 * shows, without touching a widget. The functions keep no state: the same input leads to the same
 * choice of text key, icon or width. The meter functions share one silence limit, so number, bar
 * and spoken text agree on what counts as silent. transportButton and transportStatusKey both read
 * a TransportState and both let preparing win over playing.
 */
#include "views/stage/stage_presentation.h"

#include <algorithm>
#include <cmath>

#include "model/display_formatting.h"
#include "platform/number_format.h"
#include "views/view_text.h"

namespace zantoro {

namespace {
// Lower than the bar's own scale, which starts at -60, so a quiet signal between the two still has
// a number and a sliver of bar.
constexpr double kSilenceFloor = -89.8;
}

std::string meterReadout(double dbfs) {
    // The limit itself counts as silent: exactly -89.8 gives "-inf".
    if (std::isfinite(dbfs) && dbfs > kSilenceFloor) return formatNumber(dbfs, 1);
    return "-inf";
}

// Linear in decibels: -30 gives 0.5 and +3 is clamped to 1. Infinity and NaN are caught first and
// give 0.
double meterFraction(double dbfs) {
    if (!std::isfinite(dbfs) || dbfs <= -60) return 0;
    return (std::min(dbfs, 0.0) + 60) / 60;
}

// At a width of 158, -30 dBFS gives 79, while -70 has a fraction of 0 and is raised to 2.
double meterBarWidth(double dbfs, double width) {
    const double sliver = dbfs > kSilenceFloor ? 2 : 0;  // false for NaN
    return std::max(width * meterFraction(dbfs), sliver);
}

std::string meterAccessibilityText(const PlaybackLevelMeters& meters) {
    return viewText("meters.levelAccessibility",
                    {{"peak", meterReadout(meters.peakDbFS)}, {"rms", meterReadout(meters.rmsDbFS)}});
}

// A default presentation has no key and so gives an empty text.
std::string TransportButtonPresentation::helpText() const {
    if (helpKey.empty()) return {};
    if (helpTime.empty()) return viewText(helpKey);
    return viewText(helpKey, {{"time", helpTime}});
}

// Each case sets only what differs from the defaults.
TransportButtonPresentation transportButton(TransportButtonKind kind, const TransportState& state) {
    TransportButtonPresentation b;
    switch (kind) {
        case TransportButtonKind::returnToStart:
            b.systemImage = "backward.end.fill";
            b.isDisabled = state.isPreparingPlayback;
            b.helpKey = state.isLooping ? "transport.goToLoopStart" : "transport.goToStart";
            break;
        case TransportButtonKind::back:
            b.systemImage = "gobackward";
            b.isDisabled = state.isPreparingPlayback;
            b.helpKey = "transport.back3";
            break;
        case TransportButtonKind::playPause:
            b.systemImage = state.isPlaying ? "stop.fill" : "play.fill";
            b.prominent = true;
            b.isLoading = state.isPreparingPlayback;
            // Tested first, because loading outranks the playing flag in the help text.
            if (state.isPreparingPlayback) {
                b.helpKey = "transport.loadingTrack";
            } else if (!state.isPlaying) {
                b.helpKey = "transport.play";
            } else if (!state.returnTargetTime) {
                b.helpKey = "transport.stop";
            } else {
                b.helpKey = state.isLooping ? "transport.stopReturnLoopStart" : "transport.stopReturnTo";
                // The branch above has taken the case without a return time, so there is a value
                // to format here.
                b.helpTime = formatDuration(*state.returnTargetTime);
            }
            break;
        case TransportButtonKind::forward:
            b.systemImage = "goforward";
            b.isDisabled = state.isPreparingPlayback;
            b.helpKey = "transport.forward3";
            break;
        case TransportButtonKind::loop:
            b.systemImage = "repeat";
            b.isActive = state.isLooping;
            // Unlike the seek buttons, the loop button does not depend on preparation, only on its
            // own flag.
            b.isDisabled = state.isLoopDisabled;
            b.helpKey = "transport.loop";
            break;
    }
    return b;
}

std::string transportStatusKey(const TransportState& state) {
    if (state.isPreparingPlayback) return "transport.loading";
    if (state.isPlaying) return "transport.playing";
    return "transport.paused";
}

std::string audioFormatSummary(double sampleRate, SampleFormatKind format, int bitsPerChannel) {
    std::string rate;
    if (sampleRate >= 1000) {
        const double k = sampleRate / 1000;
        const double n = std::round(k);  // halves away from zero
        // Close to a whole number the decimal is dropped: 48000 gives "48 kHz" and 44020 gives "44
        // kHz", while 44100 is 0.1 away and gives "44.1 kHz".
        if (std::fabs(k - n) < 0.05)
            rate = formatInteger(roundToInt64(n).value_or(0)) + " kHz";
        else
            rate = formatNumber(k, 1) + " kHz";
    } else {
        // NaN fails the comparison above and ends up here; like a negative rate, it is shown as 0
        // Hz.
        const double r = std::isnan(sampleRate) ? 0 : std::max(sampleRate, 0.0);
        rate = formatInteger(roundToInt64(r).value_or(0)) + " Hz";
    }
    std::string depth;
    switch (format) {
        case SampleFormatKind::float32:
            depth = "32-bit float";
            break;
        case SampleFormatKind::float64:
            depth = "64-bit float";
            break;
        case SampleFormatKind::int16:
            depth = "16-bit";
            break;
        case SampleFormatKind::int32:
            depth = "32-bit";
            break;
        case SampleFormatKind::other:
            // Only this case reads bitsPerChannel: 24 gives "24-bit", and 0 means that no depth is
            // known.
            depth = bitsPerChannel != 0 ? formatInteger(bitsPerChannel) + "-bit" : "PCM";
            break;
    }
    return rate + " / " + depth;
}

std::string formatFactText(const std::string& fileTypeLabel,
                           const std::optional<std::string>& playbackFormat) {
    // A format that is present but empty is treated as absent, so no bullet is left dangling.
    if (playbackFormat && !playbackFormat->empty()) return fileTypeLabel + " \u2022 " + *playbackFormat;
    return fileTypeLabel;
}

}  // namespace zantoro
