#pragma once

#include <optional>
#include <vector>

#include "audio/float32_audio_clip.h"
#include "model/mastering_options.h"

namespace zantoro {

inline constexpr const char* kRenderErrorDomain = "Zantoro.Render";

struct PreviewDSPWaveform {
    std::vector<double> waveformValues;
    std::vector<double> rmsWaveformValues;
    double integratedLufs = -120;

    bool operator==(const PreviewDSPWaveform&) const = default;
};

// The mastered waveform as the realtime DSP would make it: a private DSP runs over the clip's decimated
// display copy, and the result is measured into 2048 peak and RMS values (cropped to a window clip's
// place on the timeline). The loudness reported is the one passed in, else the clip's own.
// Throws CancellationError (isCancelled is asked before and after the display copy, every 16384 frames
// and before measuring), the display copy's errors, and "Zantoro.Render" 1 or 2.
PreviewDSPWaveform renderPreviewDSPWaveform(const Float32AudioClip& clip, const MasteringOptions& options,
                                            const std::optional<MasteringOptions>& baselineOptions,
                                            std::optional<double> loudness,
                                            const CancellationProbe& isCancelled = {});

}  // namespace zantoro
