#pragma once

#include <optional>
#include <string>

#include "preview/preview_loop_range.h"

namespace zantoro {

// --- Level meters -------------------------------------------------------------------------------------

// "%.1f" above -89.8 dBFS, else "-inf" (also for a value that is not finite).
std::string meterReadout(double dbfs);
// Filled part of the bar: -60 dBFS and below empty, 0 dBFS and above full.
double meterFraction(double dbfs);
// Width of the coloured bar in a track of `width`: a signal above -89.8 dBFS always shows a 2 pt sliver.
double meterBarWidth(double dbfs, double width);
std::string meterAccessibilityText(const PlaybackLevelMeters& meters);

// --- Transport bar ------------------------------------------------------------------------------------

// The player's and the view model's state that the bar shows.
struct TransportState {
    bool isPlaying = false;
    bool isLooping = false;
    std::string playbackProgressText = "0%";
    std::optional<double> returnTargetTime;  // seconds
    bool isPreparingPlayback = false;
    bool isLoopDisabled = true;
    bool operator==(const TransportState&) const = default;
};

enum class TransportButtonKind { returnToStart, back, playPause, forward, loop };

struct TransportButtonPresentation {
    std::string systemImage;
    bool prominent = false;
    bool isActive = false;
    bool isLoading = false;
    bool isDisabled = false;
    std::string helpKey;   // looked up with helpArguments
    std::string helpTime;  // the "time" argument, when the help text has one
    bool isEnabled() const { return !isLoading && !isDisabled; }
    std::string helpText() const;
    bool operator==(const TransportButtonPresentation&) const = default;
};

TransportButtonPresentation transportButton(TransportButtonKind kind, const TransportState& state);
// "transport.loading", "transport.playing" or "transport.paused".
std::string transportStatusKey(const TransportState& state);

// --- Hero card ----------------------------------------------------------------------------------------

enum class SampleFormatKind { float32, float64, int16, int32, other };
// "44.1 kHz / 32-bit float", "48 kHz / 16-bit", "800 Hz / PCM".
std::string audioFormatSummary(double sampleRate, SampleFormatKind format, int bitsPerChannel);
// The file type, then " • " and the playback format when there is one.
std::string formatFactText(const std::string& fileTypeLabel,
                           const std::optional<std::string>& playbackFormat);

}  // namespace zantoro
