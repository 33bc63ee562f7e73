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
// place on the timeline). The loudness reported is the one passed in, else what the DSP plays
// (previewDSPLoudness).
// Throws CancellationError (isCancelled is asked before and after the display copy, every 16384 frames
// and before measuring), the display copy's errors, and "Zantoro.Render" 1 or 2.
PreviewDSPWaveform renderPreviewDSPWaveform(const Float32AudioClip& clip, const MasteringOptions& options,
                                            const std::optional<MasteringOptions>& baselineOptions,
                                            std::optional<double> loudness,
                                            const CancellationProbe& isCancelled = {});

// The integrated loudness of what the realtime DSP plays from `clip` with these options: the figure the
// loudness match needs once the controls moved, when neither the controls' target (a ceiling may hold the
// chain below it) nor the clip's own figure is what is heard. The DSP runs at the clip's own rate (the
// display copy keeps peaks, not loudness): over the whole of a short clip, else over excerpts spread over
// it, each after a lead-in the chain settles on; the excerpts' change of loudness through the chain is
// added to the clip's own figure. Throws CancellationError.
double previewDSPLoudness(const Float32AudioClip& clip, const MasteringOptions& options,
                          const std::optional<MasteringOptions>& baselineOptions,
                          const CancellationProbe& isCancelled = {});

}  // namespace zantoro
